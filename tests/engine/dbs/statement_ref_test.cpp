// The reference a view keeps to the statement that drives record iteration: each of its ten
// kinds dumps as the kind's name around the statement's own record, whether the view was made
// from the statement itself or from the statement union that holds it.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "engine/dbs/statement_view.hpp"
#include "engine/err/dump.hpp"
#include "engine/sql/dump/dump_sql.hpp"

namespace statement_ref_test {
namespace {

using namespace engine::sql;
using engine::dbs::StatementView;
using engine::dump::to_dump;

// The view made from the statement's own type, for the alternatives that have one.
std::string own_view_dump(const Statement& stm) {
    return std::visit(
        []<typename S>(const S& s) -> std::string {
            using Own = StatementView (*)(const S&);
            if constexpr (requires { static_cast<Own>(&StatementView::of); })
                return to_dump(static_cast<Own>(&StatementView::of)(s).ref);
            return "(no view of its own)";
        },
        stm.v);
}

TEST(StatementRefDump, EachKindNamesItsStatement) {
    LiveStatement live;
    live.expr = Fields{{Field{Field::All{}}}, false};
    live.what = Value(Table{"person"});
    SelectStatement select;
    select.only = true;
    CreateStatement create;
    create.parallel = true;
    InsertStatement insert;
    insert.ignore = true;
    struct Case {
        Statement stm;
        const char* name;
        std::string want;  // the whole dump, where the test spells it out
    };
    const std::vector<Case> cases = {
        {Statement(live), "Live",
         "Live(LiveStatement { id: Uuid(00000000-0000-0000-0000-000000000000), node: "
         "Uuid(00000000-0000-0000-0000-000000000000), expr: Fields([All], false), what: "
         "Table(Table(\"person\")), cond: None, fetch: None, auth: None, session: None })"},
        {Statement(ShowStatement{Table{"t"}, ShowSince{ShowSince::Versionstamp{42}}, 10}), "Show",
         "Show(ShowStatement { table: Some(Table(\"t\")), since: Versionstamp(42), limit: "
         "Some(10) })"},
        {Statement(select), "Select", ""},
        {Statement(create), "Create", ""},
        {Statement(UpsertStatement{}), "Upsert", ""},
        {Statement(UpdateStatement{}), "Update", ""},
        {Statement(RelateStatement{}), "Relate", ""},
        {Statement(DeleteStatement{}), "Delete", ""},
        {Statement(insert), "Insert", ""},
        {Statement(AccessStatement{}), "Access", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Around the statement's own dump, which names its type: Select(SelectStatement { ...
        const std::string inner = std::visit([](const auto& s) { return to_dump(s); }, c.stm.v);
        const std::string want = c.want.empty() ? std::string(c.name) + "(" + inner + ")" : c.want;
        EXPECT_EQ(to_dump(StatementView::of(c.stm).ref), want);
        EXPECT_EQ(own_view_dump(c.stm), want);
        EXPECT_TRUE(inner.starts_with(c.name == std::string("Access")
                                          ? "Grant(AccessStatement"
                                          : std::string(c.name) + "Statement {"))
            << inner;
    }
    // The multi-line form indents the statement inside its kind.
    const ShowStatement show{std::nullopt, ShowSince{ShowSince::Versionstamp{1}}, std::nullopt};
    EXPECT_EQ(to_dump(StatementView::of(show).ref, true),
              "Show(\n"
              "    ShowStatement {\n"
              "        table: None,\n"
              "        since: Versionstamp(\n"
              "            1,\n"
              "        ),\n"
              "        limit: None,\n"
              "    },\n"
              ")");
}

}  // namespace
}  // namespace statement_ref_test
