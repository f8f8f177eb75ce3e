#include "engine/dbs/doc/document.hpp"

// Index entries, table views, live-query notifications, events and change feeds are not
// maintained yet: their stages leave a record's table as it is.

namespace engine::doc {

Status Document::update_indexes(const Context&, const Options&, const StatementView&) {
    return {};
}
Status Document::update_views(const Context&, const Options&, const StatementView&) {
    return {};
}
Status Document::run_events(const Context&, const Options&, const StatementView&) {
    return {};
}
Status Document::write_changefeed(const Context&, const Options&, const StatementView&) {
    return {};
}

}  // namespace engine::doc
