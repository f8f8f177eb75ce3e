#include <array>
#include <string_view>

#include "engine/sql/dump/dump_sql.hpp"
#include "engine/sql/syntax/clauses.hpp"
#include "engine/sql/syntax/statements/select.hpp"

namespace engine::sql {

using dump::RecordDump;
using dump::Sink;
using dump::TupleDump;

namespace {
constexpr std::array<std::string_view, 2> kWithNames = {"NoIndex", "Index"};
}  // namespace

bool debug_fmt(Sink& s, const Values& v) {
    return TupleDump(s, "Values").field(v.items).finish();
}

bool debug_fmt(Sink& s, const Idioms& i) {
    return TupleDump(s, "Idioms").field(i.items).finish();
}

bool debug_fmt(Sink& s, const With& w) {
    return dump::variant_tuple(
        s, w.v, kWithNames, [](TupleDump& t, const With::Index& index) { t.field(index.names); });
}

bool debug_fmt(Sink& s, const Fetch& f) {
    return TupleDump(s, "Fetch").field(f.value).finish();
}

bool debug_fmt(Sink& s, const Fetchs& f) {
    return TupleDump(s, "Fetchs").field(f.items).finish();
}

bool debug_fmt(Sink& s, const Version& v) {
    return TupleDump(s, "Version").field(v.value).finish();
}

bool debug_fmt(Sink& s, const Timeout& t) {
    return TupleDump(s, "Timeout").field(t.duration).finish();
}

bool debug_fmt(Sink& s, const Explain& e) {
    return TupleDump(s, "Explain").field(e.full).finish();
}

bool debug_fmt(Sink& s, const SelectStatement& st) {
    return RecordDump(s, "SelectStatement")
        .field("expr", st.expr)
        .field("omit", st.omit)
        .field("only", st.only)
        .field("what", st.what)
        .field("with", st.with)
        .field("cond", st.cond)
        .field("split", st.split)
        .field("group", st.group)
        .field("order", st.order)
        .field("limit", st.limit)
        .field("start", st.start)
        .field("fetch", st.fetch)
        .field("version", st.version)
        .field("timeout", st.timeout)
        .field("parallel", st.parallel)
        .field("explain", st.explain)
        .field("tempfiles", st.tempfiles)
        .finish();
}

}  // namespace engine::sql
