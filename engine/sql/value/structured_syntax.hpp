#pragma once
// The structured forms of the syntax tree: idioms and their steps, expressions, function calls,
// subqueries, blocks, closures, futures, edges, mocks, constants, geometries, queries, every
// statement with its clauses, and every definition. Each type has one writer and one reader,
// `write_form` and `read_form`, generated from its description (structured_form.hpp) in one
// source file. Readers consume their node and fail with the engine error `Serialization`.
//
// A chain of syntax-tree nodes read from a client can be nested arbitrarily deep; what a read
// builds must stay cheap to copy, compare and destroy, so a reader refuses a chain of more than
// kMaxNesting nodes that no value interrupts ("structured form nested deeper than 1024 levels").
// Values themselves grow the stack instead and reset the count.

#include <cstdint>
#include <string_view>

#include "engine/err/result.hpp"
#include "engine/sql/syntax/syntax_types.hpp"
#include "engine/sql/value/structured.hpp"

namespace engine::sql {
struct Coord;
class Datetime;
struct Duration;
struct Geometry;
class Number;
struct Uuid;
class Value;
enum class ValueKind : uint8_t;
enum class Algorithm : uint8_t;
enum class BearerAccessSubject : uint8_t;
enum class BearerAccessType : uint8_t;
enum class Constant : uint8_t;
enum class Dir : uint8_t;
enum class Language : uint8_t;
enum class Method : uint8_t;
enum class Role : uint8_t;
enum class Tokenizer : uint8_t;
enum class VectorType : uint8_t;
}  // namespace engine::sql

// X(Type) for every type with a structured form of its own.
#define QVR_STRUCTURED_TYPES(X)                                                                                                                 \
    X(Number)                                                                                                                                   \
    X(Duration) X(Datetime) X(Uuid) X(Thing) X(Table) X(Param) X(Kind) X(Id) X(IdRange) X(                                                      \
        Geometry) X(Auth) X(Level) X(Role) X(Cast) X(Range) X(Model) X(Idiom) X(Part) X(Recurse)                                                \
        X(RecurseInstruction) X(DestructurePart) X(Graph) X(Dir) X(GraphSubject) X(                                                             \
            GraphSubjects) X(Field) X(Fields) X(Cond) X(Split) X(Splits) X(Group) X(Groups)                                                     \
            X(Order) X(OrderList) X(Ordering) X(Limit) X(Start) X(Closure) X(Edges) X(Future) X(                                                \
                Mock) X(Constant) X(Script) X(Function) X(Expression) X(Operator) X(Distance)                                                   \
                X(Subquery) X(Block) X(Entry) X(Query) X(Statement) X(Values) X(Idioms) X(                                                      \
                    Tables) X(With) X(Data) X(Output) X(Timeout) X(Explain) X(Version) X(Fetch)                                                 \
                    X(Fetchs) X(Base) X(Permission) X(Permissions) X(ChangeFeed) X(Relation) X(                                                 \
                        TableType) X(AuthLimit) X(Subject) X(SetStatement) X(IfelseStatement) X(ForeachStatement)                               \
                        X(OutputStatement) X(ThrowStatement) X(BreakStatement) X(ContinueStatement) X(                                          \
                            SleepStatement) X(UseStatement) X(OptionStatement) X(KillStatement) X(LiveStatement)                                \
                            X(ShowSince) X(ShowStatement) X(InfoStatement) X(AnalyzeStatement) X(                                               \
                                BeginStatement) X(CommitStatement) X(CancelStatement) X(CreateStatement)                                        \
                                X(DeleteStatement) X(InsertStatement) X(RelateStatement) X(SelectStatement) X(                                  \
                                    UpdateStatement) X(UpsertStatement) X(RebuildIndexStatement) X(RebuildStatement)                            \
                                    X(AlterTableStatement) X(AlterStatement) X(AccessStatementGrant) X(                                         \
                                        AccessStatementShow) X(AccessStatementRevoke) X(AccessStatementPurge)                                   \
                                        X(AccessStatement) X(RemoveStatement) X(RemoveNamespaceStatement) X(                                    \
                                            RemoveDatabaseStatement) X(RemoveFunctionStatement) X(RemoveAnalyzerStatement)                      \
                                            X(RemoveAccessStatement) X(RemoveParamStatement) X(RemoveTableStatement) X(RemoveEventStatement) X( \
                                                RemoveFieldStatement) X(RemoveIndexStatement)                                                   \
                                                X(RemoveUserStatement) X(RemoveModelStatement) X(                                               \
                                                    DefineStatement) X(DefineNamespaceStatement) X(DefineDatabaseStatement)                     \
                                                    X(DefineFunctionStatement) X(DefineParamStatement) X(DefineModelStatement) X(               \
                                                        DefineAnalyzerStatement) X(Tokenizer)                                                   \
                                                        X(Filter) X(Language) X(DefineTableStatement) X(View) X(DefineEventStatement) X(        \
                                                            DefineFieldStatement) X(Reference)                                                  \
                                                            X(ReferenceDeleteStrategy) X(DefineIndexStatement) X(                               \
                                                                Index) X(Scoring) X(SearchParams)                                               \
                                                                X(MTreeParams) X(HnswParams) X(VectorType) X(                                   \
                                                                    DefineUserStatement) X(UserDuration)                                        \
                                                                    X(DefineAccessStatement) X(AccessType) X(                                   \
                                                                        AccessDuration) X(RecordAccess) X(JwtAccess)                            \
                                                                        X(JwtAccessVerify) X(JwtAccessVerifyKey) X(                             \
                                                                            JwtAccessVerifyJwks) X(JwtAccessIssue)                              \
                                                                            X(Algorithm) X(BearerAccess) X(                                     \
                                                                                BearerAccessType) X(BearerAccessSubject)                        \
                                                                                X(DefineConfigStatement) X(                                     \
                                                                                    ConfigInner)                                                \
                                                                                    X(GraphQLConfig) X(                                         \
                                                                                        TablesConfig) X(TableConfig)                            \
                                                                                        X(FunctionsConfig) X(                                   \
                                                                                            DefineApiStatement)                                 \
                                                                                            X(ApiAction) X(                                     \
                                                                                                ApiConfig)                                      \
                                                                                                X(RequestMiddleware)                            \
                                                                                                    X(Method)

namespace engine::sql::structured {

#define QVR_STRUCTURED_DECLARE(T)                                       \
    Result<StructuredData> write_form(const T& x, bool human_readable); \
    Status read_form(StructuredData node, T& x, bool human_readable);
QVR_STRUCTURED_TYPES(QVR_STRUCTURED_DECLARE)
#undef QVR_STRUCTURED_DECLARE

// The payload of the Value variants whose members are syntax-tree nodes (Geometry, Idiom,
// Mock, Block, Edges, Future, Constant, Function, Subquery, Expression, Query, Closure), and
// the member read back from such a payload into a Value of kind `kind`. Other kinds are
// refused as having no member of that kind here.
Result<StructuredData> write_member(const Value& v, bool human_readable);
Result<Value> read_member(ValueKind kind, StructuredData payload, bool human_readable);
// A geometry's payload without its enum node: what the plain conversion of values gives.
StructuredData geometry_payload(const Geometry& g);

// A reader's result of type T, read from `node` through read_form.
template <typename T>
Result<T> read_as(StructuredData node, bool human_readable = false) {
    T out{};
    QVR_CHECK(read_form(std::move(node), out, human_readable));
    return out;
}

inline constexpr uint32_t kMaxNesting = 1024;

// Counts one level of a syntax-tree chain for as long as it lives.
class NestingScope {
  public:
    NestingScope() noexcept;
    ~NestingScope();
    NestingScope(const NestingScope&) = delete;
    NestingScope& operator=(const NestingScope&) = delete;
    bool ok() const noexcept { return ok_; }
    Error error() const;

  private:
    bool ok_;
};

// Starts a fresh count below a value, restoring the outer one when it ends.
class NestingReset {
  public:
    NestingReset() noexcept;
    ~NestingReset();
    NestingReset(const NestingReset&) = delete;
    NestingReset& operator=(const NestingReset&) = delete;

  private:
    uint32_t saved_;
};

}  // namespace engine::sql::structured
