/*
 * Checks who may run which statement and who skips the permission clauses. No statement is run: an
 * Ask holds the action, kind and base that a statement would put to the check, a Who holds an
 * identity and a selection, and options_for turns the Who into the sql::Options that is_allowed
 * and check_perms read. The tables cross the two and compare plain texts, where an empty text
 * stands for success. Other tests look inside a refusal at its fields and its dump, and at options
 * that were given no identity.
 */
#include "engine/iam/check.hpp"

#include <gtest/gtest.h>

#include "engine/iam/iam_error.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/syntax/clauses.hpp"
#include "tests/engine/iam/levels_test_util.hpp"

namespace engine::iam {
namespace {

using namespace test_levels;

using RK = ResourceKind;
using Roles = std::vector<Role>;

// The base decides where the asked resource sits. With n and d selected, a database base puts it
// at /ns:n/db:d/, while a root base puts it at / whatever is selected.
sql::Base on_root() {
    return sql::Base{sql::Base::Root{}};
}
sql::Base on_ns() {
    return sql::Base{sql::Base::Ns{}};
}
sql::Base on_db() {
    return sql::Base{sql::Base::Db{}};
}

// The statement's question: action, kind and base.
struct Ask {
    // A label for failure messages only; the check itself never sees it.
    const char* stmt;
    Action action;
    RK kind;
    sql::Base base;
};
const Ask kDefineTable{"DEFINE TABLE", Action::Edit, RK{RK::Table{}}, on_db()};
// The same question as kDefineTable under another label: the check cannot tell the two statements
// apart.
const Ask kRemoveTable{"REMOVE TABLE", Action::Edit, RK{RK::Table{}}, on_db()};
const Ask kDefineDb{"DEFINE DATABASE", Action::Edit, RK{RK::Database{}}, on_ns()};
const Ask kDefineNs{"DEFINE NAMESPACE", Action::Edit, RK{RK::Namespace{}}, on_root()};
const Ask kDefineUserDb{"DEFINE USER ON DATABASE", Action::Edit, RK{RK::Actor{}}, on_db()};
const Ask kDefineAccessNs{"DEFINE ACCESS ON NAMESPACE", Action::Edit, RK{RK::Actor{}}, on_ns()};
// A scope base fails with an authentication error, not with the usual refusal, even for a root
// owner.
const Ask kDefineUserSc{"DEFINE USER ON SCOPE", Action::Edit, RK{RK::Actor{}},
                        sql::Base{sql::Base::Sc{"s"}}};
const Ask kDefineConfig{"DEFINE CONFIG", Action::Edit, RK{RK::Config{ConfigKind::GraphQL}},
                        on_db()};
const Ask kDefineModel{"DEFINE MODEL", Action::Edit, RK{RK::Model{}}, on_db()};
const Ask kDefineApi{"DEFINE API", Action::Edit, RK{RK::Api{}}, on_db()};
const Ask kDefineFunction{"DEFINE FUNCTION", Action::Edit, RK{RK::Function{}}, on_db()};
const Ask kAccessGrant{"ACCESS GRANT", Action::Edit, RK{RK::Access{}}, on_db()};
const Ask kAccessShow{"ACCESS SHOW", Action::View, RK{RK::Access{}}, on_db()};
const Ask kInfoRoot{"INFO FOR ROOT", Action::View, RK{RK::Any{}}, on_root()};
const Ask kInfoNs{"INFO FOR NAMESPACE", Action::View, RK{RK::Any{}}, on_ns()};
const Ask kInfoDb{"INFO FOR DATABASE", Action::View, RK{RK::Any{}}, on_db()};
const Ask kInfoIndex{"INFO FOR INDEX", Action::View, RK{RK::Actor{}}, on_db()};
const Ask kShowChanges{"SHOW CHANGES", Action::View, RK{RK::Table{}}, on_db()};
// Edits a Table resource at root, so viewing rights do not suffice even though no table is named;
// the refusal shows it as /Table:"".
const Ask kSleep{"SLEEP", Action::Edit, RK{RK::Table{}}, on_root()};

// Level and roles belong to the identity, ns and db to the session's selection. The two are
// independent, so an owner of n/d can be working in n/e and has no rights there.
struct Who {
    Level level;
    Roles roles;
    std::optional<std::string> ns, db;
    // On unless a row says otherwise. Options themselves start with it off, which the test for
    // options without an identity relies on, so options_for has to set it each time.
    bool auth_enabled = true;
};

sql::Options options_for(const Who& w) {
    sql::Options opt;
    opt.set_ns(w.ns).set_db(w.db).set_auth_enabled(w.auth_enabled);
    // Anonymous rows also get the id "ann" and whatever roles they list. Only the level No makes
    // them anonymous.
    opt.set_auth(std::make_shared<const Auth>(Auth{make_actor("ann", w.roles, w.level)}));
    return opt;
}

// Empty, so that success and an error message can share one expected column and one comparison.
constexpr const char* kOk = "";
constexpr const char* kRefused = "IAM error: Not enough permissions to perform this action";

TEST(AuthorisationCheck, StatementsAgainstTheDefaultPolicy) {
    const Who anon_off{no(), {}, "n", "d", false};
    const Who anon_on{no(), {}, "n", "d", true};
    // Authentication is off here, so this identity would pass; when it fails, the missing
    // selection is the cause.
    const Who anon_no_ns{no(), {}, std::nullopt, std::nullopt, false};
    const Who ns_editor{ns("n"), {Role::Editor}, "n", "d"};
    const Who root_viewer{root(), {Role::Viewer}, "n", "d"};
    const Who root_editor{root(), {Role::Editor}, "n", "d"};
    const Who root_owner{root(), {Role::Owner}, "n", "d"};
    const Who root_no_roles{root(), {}, "n", "d"};
    const Who db_owner_elsewhere{db("n", "d"), {Role::Owner}, "n", "e"};
    const Who db_viewer{db("n", "d"), {Role::Viewer}, "n", "d"};
    const Who db_editor_viewer{db("n", "d"), {Role::Viewer, Role::Editor}, "n", "d"};
    const Who record_owner{rec("n", "d", "person:1"), {Role::Owner}, "n", "d"};
    const Who ns_only{root(), {Role::Owner}, "n", std::nullopt};
    // The namespace is checked before the database, so this one gets the namespace message
    // although a database is selected.
    const Who db_without_ns{root(), {Role::Owner}, std::nullopt, "d"};

    struct Case {
        // References to the named identities and asks. The next test builds its rows inline and
        // holds them by value.
        const Who& who;
        const Ask& ask;
        const char* want;  // kOk, or the error message
    };
    // A row passes when the level covers the resource and some role allows the action on that
    // kind. For example, ns_editor at /ns:n/ covers /ns:n/db:d/, so it may define a table there,
    // yet it may not define a user because Actor is no kind for editors. DEFINE NAMESPACE asks at
    // /, which lies above its level. db_owner_elsewhere has the right role, but its selection puts
    // the resource at /ns:n/db:e/, outside its level.
    const Case cases[] = {
        // With authentication off an anonymous identity passes; with it on, nothing.
        {anon_off, kDefineTable, kOk},
        {anon_off, kDefineUserDb, kOk},
        {anon_on, kDefineTable, kRefused},
        {anon_on, kInfoDb, kRefused},
        // A missing selection fails before the identity is looked at.
        {anon_no_ns, kDefineDb, "Specify a namespace to use"},
        {db_without_ns, kDefineTable, "Specify a namespace to use"},
        {ns_only, kDefineTable, "Specify a database to use"},
        {ns_only, kInfoNs, kOk},
        {root_owner, kDefineUserSc, "There was a problem with authentication"},
        {anon_off, kDefineUserSc, "There was a problem with authentication"},
        // Editors edit schema kinds at or below their level, not IAM kinds nor above it.
        {ns_editor, kDefineTable, kOk},
        {ns_editor, kDefineUserDb, kRefused},
        {ns_editor, kDefineNs, kRefused},
        {ns_editor, kDefineAccessNs, kRefused},
        {ns_editor, kInfoDb, kOk},
        {ns_editor, kInfoRoot, kRefused},
        {root_editor, kDefineFunction, kOk},
        {root_editor, kDefineConfig, kRefused},
        {root_editor, kDefineModel, kRefused},
        {root_editor, kDefineApi, kRefused},
        {root_editor, kAccessGrant, kRefused},
        {root_editor, kAccessShow, kOk},
        // Viewers view and never edit.
        {root_viewer, kInfoRoot, kOk},
        {root_viewer, kRemoveTable, kRefused},
        {root_viewer, kShowChanges, kOk},
        {root_viewer, kSleep, kRefused},
        // Owners edit everything at or below their level.
        {root_owner, kDefineConfig, kOk},
        {root_owner, kAccessGrant, kOk},
        {root_owner, kDefineNs, kOk},
        {root_owner, kSleep, kOk},
        {db_owner_elsewhere, kDefineTable, kRefused},
        // No roles, no rights; a record user gets nothing whatever its roles.
        {root_no_roles, kInfoRoot, kRefused},
        {record_owner, kInfoDb, kRefused},
        {record_owner, kDefineTable, kRefused},
        // INFO FOR INDEX views an Actor resource: any role at the database passes.
        {db_viewer, kInfoIndex, kOk},
        {db_viewer, kDefineTable, kRefused},
        {db_viewer, kInfoNs, kRefused},
        // Roles add up.
        {db_editor_viewer, kDefineTable, kOk},
        {db_editor_viewer, kDefineUserDb, kRefused},
    };
    for (const auto& c : cases) {
        const Status st = is_allowed(options_for(c.who), c.ask.action, c.ask.kind, c.ask.base);
        // Turns a passing status into the empty text that kOk stands for.
        const std::string got = st ? "" : st.error().message();
        EXPECT_EQ(got, c.want) << c.ask.stmt << " as "
                               << actor_text(options_for(c.who).auth()->actor) << " in "
                               << c.who.ns.value_or("-") << "/" << c.who.db.value_or("-");
    }
}

TEST(AuthorisationCheck, RefusalCarriesWhoWhatAndWhere) {
    struct Case {
        Who who;
        Ask ask;
        std::string actor, action, resource;
    };
    // The actor text is level, id and roles in the order given, but at No the id and roles vanish,
    // so an anonymous Owner reads just Actor::Anonymous. The resource follows the session's
    // selection and not the actor: the root editor stands at / while its refused config sits at
    // /ns:n/db:d/.
    const Case cases[] = {
        {{db("n", "d"), {Role::Editor, Role::Viewer}, "n", "d"},
         kDefineUserDb,
         "/ns:n/db:d/Actor::ann(Editor, Viewer)",
         "Edit",
         "/ns:n/db:d/Actor:\"\""},
        {{no(), {Role::Owner}, "n", "d"},
         kDefineTable,
         "Actor::Anonymous",
         "Edit",
         "/ns:n/db:d/Table:\"\""},
        {{root(), {Role::Viewer}, "n", "d"}, kSleep, "/Actor::ann(Viewer)", "Edit", "/Table:\"\""},
        {{ns("n"), {Role::Owner}, "n", "d"},
         kInfoRoot,
         "/ns:n/Actor::ann(Owner)",
         "View",
         "/Any:\"\""},
        {{root(), {Role::Editor}, "n", "d"},
         kDefineConfig,
         "/Actor::ann(Editor)",
         "Edit",
         "/ns:n/db:d/Config::GraphQL:\"\""},
    };
    for (const auto& c : cases) {
        const Status st = is_allowed(options_for(c.who), c.ask.action, c.ask.kind, c.ask.base);
        ASSERT_FALSE(st.has_value()) << c.ask.stmt;
        // The refusal must stay a typed error that callers can take apart, not just a message.
        // Both pointers are asserted before use, since either is null when the error is of another
        // type.
        const IamError* e = as_iam_error(st.error());
        ASSERT_NE(e, nullptr) << c.ask.stmt;
        const auto* n = std::get_if<IamError::NotAllowed>(&e->variant());
        ASSERT_NE(n, nullptr) << c.ask.stmt;
        EXPECT_EQ(n->actor, c.actor) << c.ask.stmt;
        EXPECT_EQ(n->action, c.action) << c.ask.stmt;
        EXPECT_EQ(n->resource, c.resource) << c.ask.stmt;
    }
}

TEST(AuthorisationCheck, OptionsWithoutIdentityActAnonymous) {
    sql::Options opt;
    opt.set_ns("n").set_db("d");
    EXPECT_TRUE(is_allowed(opt, Action::Edit, RK{RK::Table{}}, on_db()).has_value());
    // The same options and the same question as before, so this switch alone turns the pass into a
    // refusal.
    opt.set_auth_enabled(true);
    const Status st = is_allowed(opt, Action::Edit, RK{RK::Table{}}, on_db());
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), kRefused);
}

TEST(PermissionClauses, WhoBypassesThem) {
    struct Case {
        const char* name;
        Who who;
        bool perms;
        Action action;
        // "true" means that the permission clauses must be evaluated, "false" that they are
        // bypassed. Neither is a refusal.
        const char* want;  // "true", "false" or the error message
    };
    // The rows also fix the order of the steps. With perms off, or for an anonymous identity with
    // authentication off, the answer is "false" before the selection is looked at; is_allowed, in
    // contrast, fails on a missing namespace even for that identity. Next come the namespace and
    // the database, each with its own error. Only then do level and role count: a viewer of n/d
    // bypasses the clauses when viewing but not when editing, and a namespace editor of n gets no
    // bypass in m.
    const Case cases[] = {
        {"perms off, no selection",
         {root(), {Role::Owner}, std::nullopt, std::nullopt},
         false,
         Action::Edit,
         "false"},
        {"anonymous, auth off, no selection",
         {no(), {}, std::nullopt, std::nullopt, false},
         true,
         Action::View,
         "false"},
        {"anonymous, auth on", {no(), {}, "n", "d", true}, true, Action::View, "true"},
        {"root owner views", {root(), {Role::Owner}, "n", "d"}, true, Action::View, "false"},
        {"root owner edits", {root(), {Role::Owner}, "n", "d"}, true, Action::Edit, "false"},
        {"database viewer views",
         {db("n", "d"), {Role::Viewer}, "n", "d"},
         true,
         Action::View,
         "false"},
        {"database viewer edits",
         {db("n", "d"), {Role::Viewer}, "n", "d"},
         true,
         Action::Edit,
         "true"},
        {"database editor edits",
         {db("n", "d"), {Role::Editor}, "n", "d"},
         true,
         Action::Edit,
         "false"},
        {"namespace editor elsewhere",
         {ns("n"), {Role::Editor}, "m", "d"},
         true,
         Action::Edit,
         "true"},
        {"database owner of another database",
         {db("n", "d"), {Role::Owner}, "n", "e"},
         true,
         Action::View,
         "true"},
        {"no roles", {root(), {}, "n", "d"}, true, Action::View, "true"},
        {"record user",
         {rec("n", "d", "person:1"), {Role::Owner}, "n", "d"},
         true,
         Action::View,
         "true"},
        {"no namespace",
         {root(), {Role::Owner}, std::nullopt, "d"},
         true,
         Action::View,
         "Specify a namespace to use"},
        {"no database",
         {root(), {Role::Owner}, "n", std::nullopt},
         true,
         Action::View,
         "Specify a database to use"},
    };
    for (const auto& c : cases) {
        sql::Options opt = options_for(c.who).with_perms(c.perms);
        const Result<bool> r = check_perms(opt, c.action);
        // Folds three outcomes, bypass, no bypass and error, into one text for the table.
        const std::string got = r ? (*r ? "true" : "false") : r.error().message();
        EXPECT_EQ(got, c.want) << c.name;
    }
}

// A refused resource's text holds quotes of its own ("/Any:\"\""); the dump escapes them, so
// that the record keeps its shape.
TEST(AuthorisationCheck, RefusalDumpsEscapeTheirTexts) {
    // The raw strings need their own delimiter because the actor text contains a closing
    // parenthesis followed by a quote, which would end a plain raw string early.
    EXPECT_EQ(iam_error(IamError::NotAllowed{"/Actor::ann(Editor)", "Edit", "/Any:\"\""}).dump(),
              R"x(IamError(NotAllowed { actor: "/Actor::ann(Editor)", action: "Edit", )x"
              R"x(resource: "/Any:\"\"" }))x");
    // On the right, \n is a backslash and an n, inside a raw string: the line break in the role
    // must come out escaped.
    EXPECT_EQ(iam_error(IamError::InvalidRole{"a\nb"}).dump(), R"(IamError(InvalidRole("a\nb")))");
}

}  // namespace
}  // namespace engine::iam
