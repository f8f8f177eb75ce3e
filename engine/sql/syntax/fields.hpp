/*
 * Turns a syntax node into a tuple of references to its members, so that generic code can walk it
 * without knowing its type. The QVR_FIELDS entries at the end specialise kFieldCount with each
 * type's member count; kHasFields tests that count, and fields_of uses it to pick the structured
 * binding of the right width. The binding takes the members in declaration order and std::tie
 * passes them on without copying. kWalkedAsEmpty marks the types whose contents a walk leaves out.
 * When a member is added to or removed from a listed type, its count here must change with it.
 */
#pragma once
// The fields of every record type of the syntax tree, in declaration order: `fields_of(node)`
// gives a tuple of references to them. Equality, ordering and hashing walk the tree through
// these lists, so each type is described once; a list whose count disagrees with its type fails
// to compile, and a type added to the tree without a list fails where it is first walked.
//
// Tagged unions (a struct whose one member `v` is a std::variant) and empty structs need no
// list. Heavy: include from .cpp files only.

#include <cstddef>
#include <tuple>
#include <type_traits>

#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::sql {

// The number of fields of a record type; 0 for a type without a list.
template <typename T>
inline constexpr size_t kFieldCount = 0;

// const is stripped because the counts are registered for the plain type; a const node would
// otherwise find the primary template's 0 and be rejected by fields_of.
template <typename T>
inline constexpr bool kHasFields = kFieldCount<std::remove_const_t<T>> != 0;

// Types that equality, ordering, hashing and keys take as empty: BREAK and CONTINUE carry only
// what their reading found around them, which is no part of what they say (their stored form
// keeps it).
template <typename T>
inline constexpr bool kWalkedAsEmpty = std::is_empty_v<T>;
// BreakStatement has a member, so std::is_empty_v alone would give false. With this
// specialisation, two BREAKs that differ only in that member count as the same to a walk.
template <>
inline constexpr bool kWalkedAsEmpty<BreakStatement> = true;
// The same exception for CONTINUE. Neither statement has a QVR_FIELDS entry, so fields_of does not
// accept them and a walker has to ask kWalkedAsEmpty first.
template <>
inline constexpr bool kWalkedAsEmpty<ContinueStatement> = true;

// References to the fields of `t`, const when `t` is.
template <typename T>
requires kHasFields<T>
constexpr auto fields_of(T& t) {
    // N is at least 1 here, since the requires clause turns away types without a count.
    constexpr size_t N = kFieldCount<std::remove_const_t<T>>;
    // if constexpr instantiates only the branch for this N. That is essential, because a
    // structured binding must name exactly as many members as the type has, and every other branch
    // would fail to compile.
    if constexpr (N == 1) {
        // auto& binds to the caller's node and not to a copy, so the tuple's references stay valid
        // for as long as that node lives. Binding by value would leave them pointing at a local.
        auto& [m0] = t;
        return std::tie(m0);
    } else if constexpr (N == 2) {
        // Permission::Specific has one member and takes the branch above; ChangeFeed has two, so
        // m0 is `expiry` and m1 is `store_diff`.
        auto& [m0, m1] = t;
        return std::tie(m0, m1);
    } else if constexpr (N == 3) {
        auto& [m0, m1, m2] = t;
        return std::tie(m0, m1, m2);
    } else if constexpr (N == 4) {
        auto& [m0, m1, m2, m3] = t;
        return std::tie(m0, m1, m2, m3);
    } else if constexpr (N == 5) {
        auto& [m0, m1, m2, m3, m4] = t;
        return std::tie(m0, m1, m2, m3, m4);
    } else if constexpr (N == 6) {
        auto& [m0, m1, m2, m3, m4, m5] = t;
        return std::tie(m0, m1, m2, m3, m4, m5);
    } else if constexpr (N == 7) {
        auto& [m0, m1, m2, m3, m4, m5, m6] = t;
        return std::tie(m0, m1, m2, m3, m4, m5, m6);
    } else if constexpr (N == 8) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7] = t;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7);
    } else if constexpr (N == 9) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8] = t;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8);
    } else if constexpr (N == 10) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9] = t;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9);
    } else if constexpr (N == 11) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10] = t;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10);
    } else if constexpr (N == 12) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11] = t;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11);
    } else if constexpr (N == 13) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12] = t;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12);
    } else if constexpr (N == 14) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13] = t;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13);
    } else if constexpr (N == 15) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14] = t;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14);
    } else if constexpr (N == 16) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15] = t;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15);
    } else if constexpr (N == 17) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16] = t;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16);
    } else if constexpr (N == 18) {
        // The largest count registered below is 17, so the branches from here to 20 leave room for
        // types to grow.
        auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17] = t;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                        m17);
    } else if constexpr (N == 19) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17,
               m18] = t;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                        m17, m18);
    } else if constexpr (N == 20) {
        auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18,
               m19] = t;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                        m17, m18, m19);
    } else {
        // Reached only when N is above 20, as 0 is already excluded. The condition depends on N,
        // so it is checked only when such a type is instantiated. A larger record needs a further
        // branch above and a higher limit here.
        static_assert(N <= 20, "fields_of takes records of at most 20 fields");
    }
}

// Each use defines one explicit specialisation, so listing a type twice is a redefinition error. A
// type whose name contains a comma, such as a template with two arguments, would be split into
// extra macro arguments.
#define QVR_FIELDS(T, N) \
    template <>          \
    inline constexpr size_t kFieldCount<T> = N

QVR_FIELDS(Bytes, 1);
// The count is of members, not of elements: Array has its one `items` and Object its one
// `entries`, however many values they hold.
QVR_FIELDS(Array, 1);
QVR_FIELDS(Object, 1);
QVR_FIELDS(Thing, 2);
QVR_FIELDS(IdRange, 2);
QVR_FIELDS(Range, 2);
QVR_FIELDS(Param, 1);
QVR_FIELDS(Table, 1);
QVR_FIELDS(Idiom, 1);
QVR_FIELDS(Query, 1);
QVR_FIELDS(Refs, 1);
QVR_FIELDS(RefsEntry, 2);
QVR_FIELDS(Operation::Add, 2);
QVR_FIELDS(Operation::Remove, 1);
QVR_FIELDS(Operation::Replace, 2);
QVR_FIELDS(Operation::Change, 2);
QVR_FIELDS(Operation::Copy, 2);
QVR_FIELDS(Operation::Move, 2);
QVR_FIELDS(Operation::Test, 2);
// Alternatives are listed under their union's name, because short names recur: GraphSubject::Table
// is a different type from the Table above, and Range also appears under Recurse and Mock.
QVR_FIELDS(GraphSubject::Table, 1);
QVR_FIELDS(GraphSubject::Range, 2);
QVR_FIELDS(GraphSubjects, 1);
QVR_FIELDS(Field::Single, 2);
QVR_FIELDS(Fields, 2);
QVR_FIELDS(Cond, 1);
QVR_FIELDS(Split, 1);
QVR_FIELDS(Splits, 1);
QVR_FIELDS(Group, 1);
QVR_FIELDS(Groups, 1);
QVR_FIELDS(Order, 4);
QVR_FIELDS(OrderList, 1);
QVR_FIELDS(Limit, 1);
QVR_FIELDS(Start, 1);
QVR_FIELDS(Graph, 10);
QVR_FIELDS(Recurse::Fixed, 1);
QVR_FIELDS(Recurse::Range, 2);
QVR_FIELDS(RecurseInstruction::Path, 1);
QVR_FIELDS(RecurseInstruction::Collect, 1);
QVR_FIELDS(RecurseInstruction::Shortest, 2);
QVR_FIELDS(DestructurePart::All, 1);
QVR_FIELDS(DestructurePart::Field, 1);
QVR_FIELDS(DestructurePart::Aliased, 2);
QVR_FIELDS(DestructurePart::Destructure, 2);
QVR_FIELDS(Part::Field, 1);
QVR_FIELDS(Part::Index, 1);
QVR_FIELDS(Part::Where, 1);
QVR_FIELDS(Part::Value, 1);
QVR_FIELDS(Part::Start, 1);
QVR_FIELDS(Part::Method, 2);
QVR_FIELDS(Part::Destructure, 1);
QVR_FIELDS(Part::Recurse, 3);
QVR_FIELDS(Mock::Count, 2);
QVR_FIELDS(Mock::Range, 3);
QVR_FIELDS(Cast, 2);
// Only data members count. Block declares constructors and assignments, yet its single member
// `entries` makes it 1.
QVR_FIELDS(Block, 1);
QVR_FIELDS(Edges, 3);
QVR_FIELDS(Future, 1);
QVR_FIELDS(Script, 1);
QVR_FIELDS(Function::Normal, 2);
QVR_FIELDS(Function::Custom, 2);
QVR_FIELDS(Function::Script, 2);
QVR_FIELDS(Function::Anonymous, 3);
QVR_FIELDS(Expression::Unary, 2);
QVR_FIELDS(Expression::Binary, 3);
QVR_FIELDS(Model, 3);
QVR_FIELDS(Closure, 3);
QVR_FIELDS(Literal::String, 1);
QVR_FIELDS(Literal::Number, 1);
QVR_FIELDS(Literal::Duration, 1);
QVR_FIELDS(Literal::Array, 1);
QVR_FIELDS(Literal::Object, 1);
QVR_FIELDS(Literal::DiscriminatedObject, 2);
QVR_FIELDS(Literal::Bool, 1);
QVR_FIELDS(Kind::Record, 1);
QVR_FIELDS(Kind::Geometry, 1);
// The member is a pointer-like holder of the inner kind, so the walk receives the holder and has
// to follow it to reach the kind itself.
QVR_FIELDS(Kind::Option, 1);
QVR_FIELDS(Kind::Either, 1);
QVR_FIELDS(Kind::Set, 2);
QVR_FIELDS(Kind::Array, 2);
QVR_FIELDS(Kind::Function, 2);
QVR_FIELDS(Kind::References, 2);
QVR_FIELDS(Operator::Matches, 1);
QVR_FIELDS(Operator::Knn, 2);
QVR_FIELDS(Operator::Ann, 2);
// Minkowski is the only distance with data, its `order`. The other measures are empty structs and
// need no entry.
QVR_FIELDS(Distance::Minkowski, 1);
QVR_FIELDS(Values, 1);
QVR_FIELDS(Idioms, 1);
QVR_FIELDS(Tables, 1);
QVR_FIELDS(With::Index, 1);
// Nine of the ten Data alternatives are listed; EmptyExpression has no members.
QVR_FIELDS(Data::SetExpression, 1);
QVR_FIELDS(Data::UnsetExpression, 1);
QVR_FIELDS(Data::PatchExpression, 1);
QVR_FIELDS(Data::MergeExpression, 1);
QVR_FIELDS(Data::ReplaceExpression, 1);
QVR_FIELDS(Data::ContentExpression, 1);
QVR_FIELDS(Data::SingleExpression, 1);
// One member, `rows`, although it nests vectors of pairs; the nesting is left to whatever walks
// the vector.
QVR_FIELDS(Data::ValuesExpression, 1);
QVR_FIELDS(Data::UpdateExpression, 1);
QVR_FIELDS(Timeout, 1);
QVR_FIELDS(Explain, 1);
QVR_FIELDS(Version, 1);
QVR_FIELDS(Fetch, 1);
QVR_FIELDS(Fetchs, 1);
QVR_FIELDS(Base::Sc, 1);
QVR_FIELDS(Permission::Specific, 1);
// All four members have the type Permission. Swapping two of them would still compile with the
// count 4, but it would change the order in which they are compared and hashed.
QVR_FIELDS(Permissions, 4);
QVR_FIELDS(ChangeFeed, 2);
// `from`, `to` and `enforced`. Relation is itself an alternative of TableType, so the union's walk
// arrives at this entry.
QVR_FIELDS(Relation, 3);
// No and Root are empty; the three deeper levels add one name each: `ns`, then `db`, then `id`.
QVR_FIELDS(Level::Namespace, 1);
QVR_FIELDS(Level::Database, 2);
QVR_FIELDS(Level::Record, 3);
QVR_FIELDS(ResourceKind::Config, 1);
// These entries nest: Auth holds an Actor, Actor a Resource, and Resource a ResourceKind and a
// Level. A walk from Auth therefore needs every one of them to be described.
QVR_FIELDS(Resource, 3);
QVR_FIELDS(Actor, 2);
QVR_FIELDS(Auth, 1);
QVR_FIELDS(AuthLimit, 2);
QVR_FIELDS(Subject::Record, 1);
QVR_FIELDS(Subject::User, 1);
QVR_FIELDS(AccessStatementGrant, 3);
QVR_FIELDS(AccessStatementShow, 4);
QVR_FIELDS(AccessStatementRevoke, 4);
QVR_FIELDS(AccessStatementPurge, 5);
QVR_FIELDS(AlterTableStatement, 8);
QVR_FIELDS(SetStatement, 3);
QVR_FIELDS(IfelseStatement, 2);
QVR_FIELDS(ForeachStatement, 3);
QVR_FIELDS(OutputStatement, 2);
QVR_FIELDS(ThrowStatement, 1);
QVR_FIELDS(SleepStatement, 1);
QVR_FIELDS(UseStatement, 2);
QVR_FIELDS(OptionStatement, 2);
QVR_FIELDS(KillStatement, 1);
QVR_FIELDS(LiveStatement, 8);
QVR_FIELDS(ShowSince::Timestamp, 1);
QVR_FIELDS(ShowSince::Versionstamp, 1);
QVR_FIELDS(ShowStatement, 3);
QVR_FIELDS(InfoStatement::Root, 1);
QVR_FIELDS(InfoStatement::Ns, 1);
QVR_FIELDS(InfoStatement::Db, 2);
QVR_FIELDS(InfoStatement::Tb, 3);
QVR_FIELDS(InfoStatement::User, 3);
QVR_FIELDS(InfoStatement::Index, 3);
QVR_FIELDS(AnalyzeStatement::Idx, 2);
QVR_FIELDS(CreateStatement, 7);
QVR_FIELDS(UserDuration, 2);
QVR_FIELDS(DefineUserStatement, 10);
QVR_FIELDS(JwtAccessVerifyKey, 2);
QVR_FIELDS(JwtAccessVerifyJwks, 1);
QVR_FIELDS(JwtAccessIssue, 2);
QVR_FIELDS(JwtAccess, 2);
QVR_FIELDS(BearerAccess, 3);
QVR_FIELDS(RecordAccess, 4);
QVR_FIELDS(AccessDuration, 3);
QVR_FIELDS(DefineAccessStatement, 8);
QVR_FIELDS(TableConfig, 1);
QVR_FIELDS(TablesConfig::Include, 1);
QVR_FIELDS(TablesConfig::Exclude, 1);
QVR_FIELDS(FunctionsConfig::Include, 1);
QVR_FIELDS(FunctionsConfig::Exclude, 1);
QVR_FIELDS(GraphQLConfig, 2);
QVR_FIELDS(RequestMiddleware, 1);
QVR_FIELDS(ApiConfig, 2);
QVR_FIELDS(DefineConfigStatement, 3);
// ApiAction and ApiConfig are also members of ApiDefinition, which compares through its own
// defaulted operator==.
QVR_FIELDS(ApiAction, 3);
QVR_FIELDS(DefineApiStatement, 6);
QVR_FIELDS(DefineNamespaceStatement, 5);
QVR_FIELDS(DefineDatabaseStatement, 6);
QVR_FIELDS(DefineFunctionStatement, 9);
QVR_FIELDS(DefineParamStatement, 6);
QVR_FIELDS(DefineModelStatement, 7);
QVR_FIELDS(Scoring::Bm, 2);
QVR_FIELDS(SearchParams, 11);
QVR_FIELDS(MTreeParams, 7);
QVR_FIELDS(HnswParams, 9);
QVR_FIELDS(DefineIndexStatement, 9);
QVR_FIELDS(Filter::EdgeNgram, 2);
QVR_FIELDS(Filter::Ngram, 2);
QVR_FIELDS(Filter::Snowball, 1);
QVR_FIELDS(Filter::Mapper, 1);
QVR_FIELDS(DefineAnalyzerStatement, 7);
QVR_FIELDS(View, 4);
QVR_FIELDS(DefineTableStatement, 15);
QVR_FIELDS(DefineEventStatement, 8);
QVR_FIELDS(ReferenceDeleteStrategy::Custom, 1);
QVR_FIELDS(Reference, 1);
// Among the 15 are the `name` and `kind` that coerce_field_type reads.
QVR_FIELDS(DefineFieldStatement, 15);
QVR_FIELDS(DeleteStatement, 8);
QVR_FIELDS(InsertStatement, 9);
QVR_FIELDS(RebuildIndexStatement, 3);
QVR_FIELDS(RelateStatement, 9);
QVR_FIELDS(RemoveNamespaceStatement, 3);
QVR_FIELDS(RemoveDatabaseStatement, 3);
QVR_FIELDS(RemoveFunctionStatement, 2);
QVR_FIELDS(RemoveAnalyzerStatement, 2);
QVR_FIELDS(RemoveAccessStatement, 3);
QVR_FIELDS(RemoveParamStatement, 2);
QVR_FIELDS(RemoveTableStatement, 3);
QVR_FIELDS(RemoveEventStatement, 3);
QVR_FIELDS(RemoveFieldStatement, 3);
QVR_FIELDS(RemoveIndexStatement, 3);
QVR_FIELDS(RemoveUserStatement, 3);
QVR_FIELDS(RemoveModelStatement, 3);
// The widest record in the list, three short of the limit in fields_of.
QVR_FIELDS(SelectStatement, 17);
QVR_FIELDS(UpdateStatement, 9);
QVR_FIELDS(UpsertStatement, 9);

#undef QVR_FIELDS

}  // namespace engine::sql
