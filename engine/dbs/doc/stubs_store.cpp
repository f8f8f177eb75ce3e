#include "engine/dbs/doc/document.hpp"

// Placeholder bodies, replaced as the pipeline's steps are built.

namespace engine::doc {

namespace {
Error pending(const char* what) {
    return Error::make(ErrorKind::Unimplemented, what);
}
}  // namespace

Status Document::store_record(const Context&, const Options&, const StatementView&) {
    return pending("storing records");
}

Status Document::purge(const Context&, const Options&) {
    return pending("purging records");
}

Status Document::edges(const Context&, const Options&) {
    return pending("graph edges");
}

}  // namespace engine::doc
