// The structured forms of idioms and their steps, graph steps and the selection clauses they
// share with statements, expressions, operators, function calls, mocks, constants, closures,
// edges, futures, subqueries and blocks.

#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/value/structured_form.hpp"

namespace engine::sql::structured {

namespace form {

// ---- Idioms ----

template <>
struct Form<Idiom> : NewtypeStruct<"$nimbraldb::private::sql::Idiom"> {};

// A step is either a bare name, such as "Last" or "Doc", or a name with a payload. Field names go
// through AsIdent and method names through NulFree instead of the default form, which is where a
// step name can be refused. "Recurse" is a tuple of three, so its elements are told apart by
// position alone.
template <>
struct Form<Part> : Enum<"Part", U<"All">, U<"Flatten">, U<"Last">, U<"First">,
                         N1<"Field", AsIdent>, N1<"Index">, N1<"Where">, N<"Graph">, N1<"Value">,
                         N1<"Start">, TN<"Method", NulFree, Auto>, N1<"Destructure">, U<"Optional">,
                         TN<"Recurse", Auto, Auto, Auto>, U<"Doc">, U<"RepeatRecurse">> {};

// "Fixed" holds one value, while "Range" holds a tuple of two whose order tells the two ends
// apart.
template <>
struct Form<Recurse> : Enum<"Recurse", N1<"Fixed">, TN<"Range", Auto, Auto>> {};

// Payloads here are named fields rather than positions. "inclusive" appears in all three variants,
// and "Shortest" puts "expects" before it.
template <>
struct Form<RecurseInstruction>
    : Enum<"RecurseInstruction", S<"Path", F<"inclusive">>, S<"Collect", F<"inclusive">>,
           S<"Shortest", F<"expects">, F<"inclusive">>> {};

// "All" and "Field" hold an identifier alone. "Aliased" and "Destructure" pair the identifier with
// a second element, and the identifier must come first because the pair is positional.
template <>
struct Form<DestructurePart>
    : Enum<"DestructurePart", N1<"All", AsIdent>, N1<"Field", AsIdent>,
           TN<"Aliased", AsIdent, Auto>, TN<"Destructure", AsIdent, Auto>> {};

// ---- Graph steps and selection clauses ----

template <>
struct Form<Graph> : Record<"Graph", F<"dir">, F<"expr">, F<"what">, F<"cond">, F<"split">,
                            F<"group">, F<"order">, F<"limit">, F<"start">, F<"alias">> {};

// No direction has a payload, so the variant name is the whole content.
template <>
struct Form<Dir> : UnitEnum<"Dir", "In", "Out", "Both"> {};

// Adds a named wrapper around a single inner value; the subjects themselves take the form below.
template <>
struct Form<GraphSubjects> : NewtypeStruct<"GraphSubjects"> {};

// The two variants differ in shape: "Table" wraps one value directly, whereas "Range" needs a
// two-element tuple.
template <>
struct Form<GraphSubject> : Enum<"GraphSubject", N1<"Table">, TN<"Range", Auto, Auto>> {};

// "All" is bare; a single selected field spells out `expr` and `alias` by name, so those two do
// not depend on position.
template <>
struct Form<Field> : Enum<"Field", U<"All">, S<"Single", F<"expr">, F<"alias">>> {};

// Unlike the one-value wrappers below, this is a tuple struct of two unnamed elements; swapping
// them changes the meaning of the written data.
template <>
struct Form<Fields> : TupleStruct<"Fields", Auto, Auto> {};

// The clauses from here to `Start` are named wrappers around one value. The wrapper's name is part
// of the written form, so renaming a C++ type must not change the string.
template <>
struct Form<Cond> : NewtypeStruct<"Cond"> {};
template <>
struct Form<Split> : NewtypeStruct<"Split"> {};
template <>
struct Form<Splits> : NewtypeStruct<"Splits"> {};
template <>
struct Form<Group> : NewtypeStruct<"Group"> {};
template <>
struct Form<Groups> : NewtypeStruct<"Groups"> {};
template <>
struct Form<OrderList> : NewtypeStruct<"OrderList"> {};
template <>
struct Form<Limit> : NewtypeStruct<"Limit"> {};
template <>
struct Form<Start> : NewtypeStruct<"Start"> {};

// A record, so the sort settings are identified by field name rather than by position.
template <>
struct Form<Order> : Record<"Order", F<"value">, F<"collate">, F<"numeric">, F<"direction">> {};

// "Order" here is a variant name, while the "Order" above is the name of a record; the two sit at
// different levels of the tree.
template <>
struct Form<Ordering> : Enum<"Ordering", U<"Random">, N<"Order">> {};

// ---- Statement clauses ----

template <>
struct Form<Values> : NewtypeStruct<"Values"> {};
template <>
struct Form<Idioms> : NewtypeStruct<"Idioms"> {};
template <>
struct Form<Tables> : NewtypeStruct<"Tables"> {};
template <>
struct Form<Timeout> : NewtypeStruct<"Timeout"> {};
template <>
struct Form<Explain> : NewtypeStruct<"Explain"> {};
template <>
struct Form<Version> : NewtypeStruct<"Version"> {};
template <>
struct Form<Fetch> : NewtypeStruct<"Fetch"> {};
template <>
struct Form<Fetchs> : NewtypeStruct<"Fetchs"> {};

// "NoIndex" is bare, and "Index" carries one payload, the only data this clause can hold.
template <>
struct Form<With> : Enum<"With", U<"NoIndex">, N1<"Index">> {};

// "EmptyExpression" is the only variant without a payload; the other nine wrap exactly one value
// each.
template <>
struct Form<Data> : Enum<"Data", U<"EmptyExpression">, N1<"SetExpression">, N1<"UnsetExpression">,
                         N1<"PatchExpression">, N1<"MergeExpression">, N1<"ReplaceExpression">,
                         N1<"ContentExpression">, N1<"SingleExpression">, N1<"ValuesExpression">,
                         N1<"UpdateExpression">> {};

// "None" and "Null" are separate bare variants and must not be merged. Only "Fields" carries data.
template <>
struct Form<Output>
    : Enum<"Output", U<"None">, U<"Null">, U<"Diff">, U<"After">, U<"Before">, N<"Fields">> {};

// ---- Operators and distances ----

template <>
struct Form<Operator>
    : Enum<"Operator", U<"Neg">, U<"Not">, U<"Or">, U<"And">, U<"Tco">, U<"Nco">, U<"Add">,
           U<"Sub">, U<"Mul">, U<"Div">, U<"Pow">, U<"Inc">, U<"Dec">, U<"Ext">, U<"Equal">,
           U<"Exact">, U<"NotEqual">, U<"AllEqual">, U<"AnyEqual">, U<"Like">, U<"NotLike">,
           U<"AllLike">, U<"AnyLike">, N1<"Matches">, U<"LessThan">, U<"LessThanOrEqual">,
           U<"MoreThan">, U<"MoreThanOrEqual">, U<"Contain">, U<"NotContain">, U<"ContainAll">,
           U<"ContainAny">, U<"ContainNone">, U<"Inside">, U<"NotInside">, U<"AllInside">,
           U<"AnyInside">, U<"NoneInside">, U<"Outside">, U<"Intersects">, TN<"Knn", Auto, Auto>,
           TN<"Ann", Auto, Auto>, U<"Rem">> {};

// "Minkowski" is the one distance with a payload; the rest are fully given by their names.
template <>
struct Form<Distance> : Enum<"Distance", U<"Chebyshev">, U<"Cosine">, U<"Euclidean">, U<"Hamming">,
                             U<"Jaccard">, U<"Manhattan">, N1<"Minkowski">, U<"Pearson">> {};

// ---- Expression nodes ----

template <>
struct Form<Expression> : Enum<"$nimbraldb::private::sql::Expression", S<"Unary", F<"o">, F<"v">>,
                               S<"Binary", F<"l">, F<"o">, F<"r">>> {};

// Both variants are positional: "Count" has two elements and "Range" has three.
template <>
struct Form<Mock> : Enum<"$nimbraldb::private::sql::Mock", TN<"Count", Auto, Auto>,
                         TN<"Range", Auto, Auto, Auto>> {};

// Constants are kept by name with no payload, so the number or time that a constant stands for
// never enters the tree. Changing a spelling here changes the written data.
template <>
struct Form<Constant>
    : UnitEnum<"$nimbraldb::private::sql::Constant", "MathE", "MathFrac1Pi", "MathFrac1Sqrt2",
               "MathFrac2Pi", "MathFrac2SqrtPi", "MathFracPi2", "MathFracPi3", "MathFracPi4",
               "MathFracPi6", "MathFracPi8", "MathInf", "MathLn10", "MathLn2", "MathLog102",
               "MathLog10E", "MathLog210", "MathLog2E", "MathNegInf", "MathPi", "MathSqrt2",
               "MathTau", "TimeEpoch", "TimeMin", "TimeMax", "DurationMax"> {};

// The script text uses the NulFree form instead of the default one.
template <>
struct Form<Script> : NewtypeStruct<"Script", NulFree> {};

// "Anonymous" has three elements where the other variants have two, so a reader of tuples cannot
// treat the four alike.
template <>
struct Form<Function>
    : Enum<"$nimbraldb::private::sql::Function", TN<"Normal", Auto, Auto>, TN<"Custom", Auto, Auto>,
           TN<"Script", Auto, Auto>, TN<"Anonymous", Auto, Auto, Auto>> {};

// `args` names its form explicitly because each argument is a pair whose first half is an
// identifier. A closure with two arguments thus holds a list of two pairs, each with the
// identifier first.
template <>
struct Form<Closure> : Record<"$nimbraldb::private::sql::Closure",
                              F<"args", ListOf<PairOf<AsIdent, Auto>>>, F<"returns">, F<"body">> {};

template <>
struct Form<Edges> : Record<"$nimbraldb::private::sql::Edges", F<"dir">, F<"from">, F<"what">> {};

template <>
struct Form<Future> : NewtypeStruct<"$nimbraldb::private::sql::Future"> {};

template <>
struct Form<Block> : NewtypeStruct<"$nimbraldb::private::sql::Block"> {};

// Nineteen variants. Set, Throw, Break, Continue and Foreach exist here but not in `Subquery`
// below.
template <>
struct Form<Entry>
    : Enum<"Entry", N<"Value">, N<"Set">, N<"Ifelse">, N<"Select">, N<"Create">, N<"Update">,
           N<"Delete">, N<"Relate">, N<"Insert">, N<"Output">, N<"Define">, N<"Remove">, N<"Throw">,
           N<"Break">, N<"Continue">, N<"Foreach">, N<"Rebuild">, N<"Upsert">, N<"Alter">> {};

// Not a prefix of the `Entry` list: "Output" is third here but tenth there, so a position in one
// list cannot be used in the other.
template <>
struct Form<Subquery>
    : Enum<"$nimbraldb::private::sql::Subquery", N<"Value">, N<"Ifelse">, N<"Output">, N<"Select">,
           N<"Create">, N<"Update">, N<"Delete">, N<"Relate">, N<"Insert">, N<"Define">,
           N<"Remove">, N<"Rebuild">, N<"Upsert">, N<"Alter">> {};

}  // namespace form

// One line for each type given a form above, in the same order. The lines come after the
// specialisations because C++ requires an explicit specialisation to be declared before its first
// use; a new form needs both.
QVR_STRUCTURED_FORM(Idiom)
QVR_STRUCTURED_FORM(Part)
QVR_STRUCTURED_FORM(Recurse)
QVR_STRUCTURED_FORM(RecurseInstruction)
QVR_STRUCTURED_FORM(DestructurePart)
QVR_STRUCTURED_FORM(Graph)
QVR_STRUCTURED_FORM(Dir)
QVR_STRUCTURED_FORM(GraphSubjects)
QVR_STRUCTURED_FORM(GraphSubject)
QVR_STRUCTURED_FORM(Field)
QVR_STRUCTURED_FORM(Fields)
QVR_STRUCTURED_FORM(Cond)
QVR_STRUCTURED_FORM(Split)
QVR_STRUCTURED_FORM(Splits)
QVR_STRUCTURED_FORM(Group)
QVR_STRUCTURED_FORM(Groups)
QVR_STRUCTURED_FORM(OrderList)
QVR_STRUCTURED_FORM(Limit)
QVR_STRUCTURED_FORM(Start)
QVR_STRUCTURED_FORM(Order)
QVR_STRUCTURED_FORM(Ordering)
QVR_STRUCTURED_FORM(Values)
QVR_STRUCTURED_FORM(Idioms)
QVR_STRUCTURED_FORM(Tables)
QVR_STRUCTURED_FORM(Timeout)
QVR_STRUCTURED_FORM(Explain)
QVR_STRUCTURED_FORM(Version)
QVR_STRUCTURED_FORM(Fetch)
QVR_STRUCTURED_FORM(Fetchs)
QVR_STRUCTURED_FORM(With)
QVR_STRUCTURED_FORM(Data)
QVR_STRUCTURED_FORM(Output)
QVR_STRUCTURED_FORM(Operator)
QVR_STRUCTURED_FORM(Distance)
QVR_STRUCTURED_FORM(Expression)
QVR_STRUCTURED_FORM(Mock)
QVR_STRUCTURED_FORM(Constant)
QVR_STRUCTURED_FORM(Script)
QVR_STRUCTURED_FORM(Function)
QVR_STRUCTURED_FORM(Closure)
QVR_STRUCTURED_FORM(Edges)
QVR_STRUCTURED_FORM(Future)
QVR_STRUCTURED_FORM(Block)
QVR_STRUCTURED_FORM(Entry)
QVR_STRUCTURED_FORM(Subquery)

}  // namespace engine::sql::structured
