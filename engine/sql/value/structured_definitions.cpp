// The structured forms of the DEFINE statements and of what only definitions hold: analyzers
// and their filters, tables and views, fields and references, indexes and their parameters,
// users, access methods with their token settings, configurations and API endpoints.

#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/syntax/statements/define_access.hpp"
#include "engine/sql/syntax/statements/define_config.hpp"
#include "engine/sql/syntax/statements/define_database.hpp"
#include "engine/sql/syntax/statements/define_function.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"
#include "engine/sql/value/structured_form.hpp"

namespace engine::sql::structured {

namespace form {

using Comment = OptionOf<AsStrand>;
using Arguments = ListOf<PairOf<AsIdent, Auto>>;

// Each alternative is handed whole to its own description, so a table definition becomes the
// variant "Table" at index 5 wrapping the record "DefineTableStatement". The names must follow the
// order of the alternatives in v: the static_assert in Enum compares only the counts, so two
// swapped names would still build.
template <>
struct Form<DefineStatement>
    : Enum<"DefineStatement", N<"Namespace">, N<"Database">, N<"Function">, N<"Analyzer">,
           N<"Param">, N<"Table">, N<"Event">, N<"Field">, N<"Index">, N<"User">, N<"Model">,
           N<"Access">, N<"Config">, N<"Api">> {};

// Fields pair with the members from fields_of by position, not by name, and write_fields checks
// only that the counts agree. The comment goes through OptionOf, so it is written as none when
// unset, and a missing key reads back as none.
template <>
struct Form<DefineNamespaceStatement>
    : Record<"DefineNamespaceStatement", F<"id">, F<"name", AsIdent>, F<"comment", Comment>,
             F<"if_not_exists">, F<"overwrite">> {};

// The changefeed sits between comment and if_not_exists because the list has to follow the member
// order of the statement.
template <>
struct Form<DefineDatabaseStatement>
    : Record<"DefineDatabaseStatement", F<"id">, F<"name", AsIdent>, F<"comment", Comment>,
             F<"changefeed">, F<"if_not_exists">, F<"overwrite">> {};

// Each argument is a two-item tuple, its name as an Ident newtype and its second part written by
// type, so two arguments give a sequence of two tuples in declaration order.
template <>
struct Form<DefineFunctionStatement>
    : Record<"DefineFunctionStatement", F<"name", AsIdent>, F<"args", Arguments>, F<"block">,
             F<"comment", Comment>, F<"permissions">, F<"if_not_exists">, F<"overwrite">,
             F<"returns">, F<"auth_limit">> {};

template <>
struct Form<DefineParamStatement>
    : Record<"DefineParamStatement", F<"name", AsIdent>, F<"value">, F<"comment", Comment>,
             F<"permissions">, F<"if_not_exists">, F<"overwrite">> {};

// Here hash comes before name, unlike in the function and parameter records; the position picks
// the member, so the two cannot be swapped for uniformity.
template <>
struct Form<DefineModelStatement>
    : Record<"DefineModelStatement", F<"hash">, F<"name", AsIdent>, F<"version">,
             F<"comment", Comment>, F<"permissions">, F<"if_not_exists">, F<"overwrite">> {};

// ---- Analyzers ----

template <>
struct Form<DefineAnalyzerStatement>
    : Record<"DefineAnalyzerStatement", F<"name", AsIdent>, F<"function", OptionOf<AsIdent>>,
             F<"tokenizers">, F<"filters">, F<"comment", Comment>, F<"if_not_exists">,
             F<"overwrite">> {};

// The enumerator's value indexes the names: value 2 is written as "Class" with index 2, and
// reading casts the position back. An enumerator added to Tokenizer needs its name at the matching
// place.
template <>
struct Form<Tokenizer> : UnitEnum<"Tokenizer", "Blank", "Camel", "Class", "Punct"> {};

// Payload shape varies by alternative: U carries nothing, T lists the members as a tuple, and N1
// writes the single member without a tuple around it. An EdgeNgram holding 2 and 5 becomes index 1
// with the items 2 and 5, while a Snowball carries its one member directly.
template <>
struct Form<Filter> : Enum<"Filter", U<"Ascii">, T<"EdgeNgram", Auto, Auto>, U<"Lowercase">,
                           T<"Ngram", Auto, Auto>, N1<"Snowball">, U<"Uppercase">, N1<"Mapper">> {};

// Names are found by position, so "English" stands for value 3; inserting a language in the middle
// shifts the index written for those after it.
template <>
struct Form<Language>
    : UnitEnum<"Language", "Arabic", "Danish", "Dutch", "English", "Finnish", "French", "German",
               "Greek", "Hungarian", "Italian", "Norwegian", "Portuguese", "Romanian", "Russian",
               "Spanish", "Swedish", "Tamil", "Turkish"> {};

// ---- Tables, events and fields ----

template <>
struct Form<DefineTableStatement>
    : Record<"DefineTableStatement", F<"id">, F<"name", AsIdent>, F<"drop">, F<"full">, F<"view">,
             F<"permissions">, F<"changefeed">, F<"comment", Comment>, F<"if_not_exists">,
             F<"kind">, F<"overwrite">, F<"cache_fields_ts", BareUuid>,
             F<"cache_events_ts", BareUuid>, F<"cache_tables_ts", BareUuid>,
             F<"cache_indexes_ts", BareUuid>> {};

template <>
struct Form<View> : Record<"View", F<"expr">, F<"what">, F<"cond">, F<"group">> {};

// Both name and what are Ident newtypes, so a text holding NUL is refused for either; when and
// then are written by the types of their members.
template <>
struct Form<DefineEventStatement>
    : Record<"DefineEventStatement", F<"name", AsIdent>, F<"what", AsIdent>, F<"when">, F<"then">,
             F<"comment", Comment>, F<"if_not_exists">, F<"overwrite">, F<"auth_limit">> {};

// Unlike in the other definitions, name has no AsIdent: its form comes from the type of the
// member, while what is still an Ident newtype.
template <>
struct Form<DefineFieldStatement>
    : Record<"DefineFieldStatement", F<"name">, F<"what", AsIdent>, F<"flex">, F<"kind">,
             F<"readonly">, F<"value">, F<"assert">, F<"default">, F<"permissions">,
             F<"comment", Comment>, F<"if_not_exists">, F<"overwrite">, F<"reference">,
             F<"default_always">, F<"auth_limit">> {};

// The prefixed text is the record's written name, given both to the writer and to read_record, so
// editing it changes the structured form itself.
template <>
struct Form<Reference> : Record<"$nimbraldb::private::sql::Reference", F<"on_delete">> {};

// Only Custom, at index 4, has a payload, which is its one member; the other strategies are
// refused if they come with one.
template <>
struct Form<ReferenceDeleteStrategy>
    : Enum<"$nimbraldb::private::sql::ReferenceDeleteStrategy", U<"Reject">, U<"Ignore">,
           U<"Cascade">, U<"Unset">, N1<"Custom">> {};

// ---- Indexes ----

template <>
struct Form<DefineIndexStatement>
    : Record<"DefineIndexStatement", F<"name", AsIdent>, F<"what", AsIdent>, F<"cols">, F<"index">,
             F<"comment", Comment>, F<"if_not_exists">, F<"overwrite">, F<"concurrently">,
             F<"defer">> {};

// U fits the alternatives without settings, while N passes the whole alternative on to the
// description of its own type.
template <>
struct Form<Index>
    : Enum<"Index", U<"Idx">, U<"Uniq">, N<"Search">, N<"MTree">, N<"Hnsw">, U<"Count">> {};

// S puts k1 and b as named fields straight into the enum node, with no inner record name. When
// read, "Bm" needs those fields from a map or from record data, and the bare name alone is
// refused.
template <>
struct Form<Scoring> : Enum<"Scoring", S<"Bm", F<"k1">, F<"b">>, U<"Vs">> {};

// Only az is a name and becomes an Ident; the rest follow their member types. A member added to
// SearchParams without an entry here stops the build at the static_assert in write_fields.
template <>
struct Form<SearchParams>
    : Record<"SearchParams", F<"az", AsIdent>, F<"hl">, F<"sc">, F<"doc_ids_order">,
             F<"doc_lengths_order">, F<"postings_order">, F<"terms_order">, F<"doc_ids_cache">,
             F<"doc_lengths_cache">, F<"postings_cache">, F<"terms_cache">> {};

template <>
struct Form<MTreeParams>
    : Record<"MTreeParams", F<"dimension">, F<"distance">, F<"vector_type">, F<"capacity">,
             F<"doc_ids_order">, F<"doc_ids_cache">, F<"mtree_cache">> {};

template <>
struct Form<HnswParams>
    : Record<"HnswParams", F<"dimension">, F<"distance">, F<"vector_type">, F<"m">, F<"m0">,
             F<"ef_construction">, F<"extend_candidates">, F<"keep_pruned_connections">, F<"ml">> {
};

// The value is the position, from 0 for "F64" to 4 for "I16".
template <>
struct Form<VectorType> : UnitEnum<"VectorType", "F64", "F32", "I64", "I32", "I16"> {};

// ---- Users and access methods ----

template <>
struct Form<DefineUserStatement>
    : Record<"DefineUserStatement", F<"name", AsIdent>, F<"base">, F<"hash">, F<"code">,
             F<"roles", ListOf<AsIdent>>, F<"duration">, F<"comment", Comment>, F<"if_not_exists">,
             F<"overwrite">, F<"password", Skip>> {};

// Whether a key may be left out is not stated here: RecordMeta marks a field as required unless
// its member is a std::optional.
template <>
struct Form<UserDuration> : Record<"UserDuration", F<"token">, F<"session">> {};

template <>
struct Form<DefineAccessStatement>
    : Record<"DefineAccessStatement", F<"name", AsIdent>, F<"base">, F<"kind">, F<"authenticate">,
             F<"duration">, F<"comment", Comment>, F<"if_not_exists">, F<"overwrite">> {};

template <>
struct Form<AccessType> : Enum<"AccessType", N<"Record">, N<"Jwt">, N<"Bearer">> {};

// Described apart from UserDuration, although token and session occur in both, since the record
// name and the grant field differ.
template <>
struct Form<AccessDuration> : Record<"AccessDuration", F<"grant">, F<"token">, F<"session">> {};

template <>
struct Form<RecordAccess>
    : Record<"RecordAccess", F<"signup">, F<"signin">, F<"jwt">, F<"bearer">> {};

template <>
struct Form<JwtAccess> : Record<"JwtAccess", F<"verify">, F<"issue">> {};

// The variant name and the record name are separate layers: "Key" at index 0 wraps whatever the
// description of that alternative's type writes.
template <>
struct Form<JwtAccessVerify> : Enum<"JwtAccessVerify", N<"Key">, N<"Jwks">> {};

// Both members belong to the written form, key included. Leaving a member out takes the Skip
// codec, as on password in DefineUserStatement; such a member is neither written nor set by
// reading.
template <>
struct Form<JwtAccessVerifyKey> : Record<"JwtAccessVerifyKey", F<"alg">, F<"key">> {};

template <>
struct Form<JwtAccessVerifyJwks> : Record<"JwtAccessVerifyJwks", F<"url">> {};

// The fields equal those of JwtAccessVerifyKey, but the record name differs, so the two written
// nodes are not the same.
template <>
struct Form<JwtAccessIssue> : Record<"JwtAccessIssue", F<"alg">, F<"key">> {};

// Names are grouped by family, so "Hs256" is 4 and "Rs512" is 12. The index is written next to the
// name, and a name added inside a group would renumber all that follow.
template <>
struct Form<Algorithm> : UnitEnum<"Algorithm", "EdDSA", "Es256", "Es384", "Es512", "Hs256", "Hs384",
                                  "Hs512", "Ps256", "Ps384", "Ps512", "Rs256", "Rs384", "Rs512"> {};

template <>
struct Form<BearerAccess> : Record<"BearerAccess", F<"kind">, F<"subject">, F<"jwt">> {};

template <>
struct Form<BearerAccessType> : UnitEnum<"BearerAccessType", "Bearer", "Refresh"> {};

template <>
struct Form<BearerAccessSubject> : UnitEnum<"BearerAccessSubject", "Record", "User"> {};

// ---- Configurations and API endpoints ----

template <>
struct Form<DefineConfigStatement>
    : Record<"DefineConfigStatement", F<"inner">, F<"if_not_exists">, F<"overwrite">> {};

template <>
struct Form<ConfigInner> : Enum<"ConfigInner", N<"GraphQL">, N<"Api">> {};

template <>
struct Form<GraphQLConfig> : Record<"GraphQLConfig", F<"tables">, F<"functions">> {};

// The member of Include and Exclude is written by its type, in contrast to FunctionsConfig below,
// which names a codec for its lists.
template <>
struct Form<TablesConfig>
    : Enum<"TablesConfig", U<"None">, U<"Auto">, N1<"Include">, N1<"Exclude">> {};

// With no AsIdent, a std::string name is written as a plain string and not as an Ident newtype.
template <>
struct Form<TableConfig> : Record<"TableConfig", F<"name">> {};

// The codec is spelled out because Auto would write strings plainly. Include with the names a and
// b becomes index 2 over a sequence of two Ident newtypes.
template <>
struct Form<FunctionsConfig>
    : Enum<"FunctionsConfig", U<"None">, U<"Auto">, N1<"Include", ListOf<AsIdent>>,
           N1<"Exclude", ListOf<AsIdent>>> {};

// The two flags come first here, not last as in most definitions, since the entries follow the
// member order of the statement.
template <>
struct Form<DefineApiStatement> : Record<"DefineApiStatement", F<"if_not_exists">, F<"overwrite">,
                                         F<"path">, F<"actions">, F<"fallback">, F<"config">> {};

template <>
struct Form<ApiAction> : Record<"ApiAction", F<"methods">, F<"action">, F<"config">> {};

template <>
struct Form<ApiConfig> : Record<"ApiConfig", F<"middleware">, F<"permissions">> {};

// The single member is written inside a wrapper carrying the type's name. Reading removes one such
// wrapper if present and otherwise takes the node as the content itself.
template <>
struct Form<RequestMiddleware> : NewtypeStruct<"RequestMiddleware"> {};

template <>
struct Form<Method> : UnitEnum<"Method", "Delete", "Get", "Patch", "Post", "Put", "Trace"> {};

}  // namespace form

// These lines must follow the specialisations above, because each one instantiates its Form, and
// must stay outside namespace form, because the macro writes form::Form. They define write_form
// and read_form, through which Auto reaches a nested type, so a described type needs exactly one
// line: a second would define the functions twice. Both functions move to a larger stack when room
// runs out, and read_form also returns an error once its NestingScope is not ok.
QVR_STRUCTURED_FORM(DefineStatement)
QVR_STRUCTURED_FORM(DefineNamespaceStatement)
QVR_STRUCTURED_FORM(DefineDatabaseStatement)
QVR_STRUCTURED_FORM(DefineFunctionStatement)
QVR_STRUCTURED_FORM(DefineParamStatement)
QVR_STRUCTURED_FORM(DefineModelStatement)
QVR_STRUCTURED_FORM(DefineAnalyzerStatement)
QVR_STRUCTURED_FORM(Tokenizer)
QVR_STRUCTURED_FORM(Filter)
QVR_STRUCTURED_FORM(Language)
QVR_STRUCTURED_FORM(DefineTableStatement)
QVR_STRUCTURED_FORM(View)
QVR_STRUCTURED_FORM(DefineEventStatement)
QVR_STRUCTURED_FORM(DefineFieldStatement)
QVR_STRUCTURED_FORM(Reference)
QVR_STRUCTURED_FORM(ReferenceDeleteStrategy)
QVR_STRUCTURED_FORM(DefineIndexStatement)
QVR_STRUCTURED_FORM(Index)
QVR_STRUCTURED_FORM(Scoring)
QVR_STRUCTURED_FORM(SearchParams)
QVR_STRUCTURED_FORM(MTreeParams)
QVR_STRUCTURED_FORM(HnswParams)
QVR_STRUCTURED_FORM(VectorType)
QVR_STRUCTURED_FORM(DefineUserStatement)
QVR_STRUCTURED_FORM(UserDuration)
QVR_STRUCTURED_FORM(DefineAccessStatement)
QVR_STRUCTURED_FORM(AccessType)
QVR_STRUCTURED_FORM(AccessDuration)
QVR_STRUCTURED_FORM(RecordAccess)
QVR_STRUCTURED_FORM(JwtAccess)
QVR_STRUCTURED_FORM(JwtAccessVerify)
QVR_STRUCTURED_FORM(JwtAccessVerifyKey)
QVR_STRUCTURED_FORM(JwtAccessVerifyJwks)
QVR_STRUCTURED_FORM(JwtAccessIssue)
QVR_STRUCTURED_FORM(Algorithm)
QVR_STRUCTURED_FORM(BearerAccess)
QVR_STRUCTURED_FORM(BearerAccessType)
QVR_STRUCTURED_FORM(BearerAccessSubject)
QVR_STRUCTURED_FORM(DefineConfigStatement)
QVR_STRUCTURED_FORM(ConfigInner)
QVR_STRUCTURED_FORM(GraphQLConfig)
QVR_STRUCTURED_FORM(TablesConfig)
QVR_STRUCTURED_FORM(TableConfig)
QVR_STRUCTURED_FORM(FunctionsConfig)
QVR_STRUCTURED_FORM(DefineApiStatement)
QVR_STRUCTURED_FORM(ApiAction)
QVR_STRUCTURED_FORM(ApiConfig)
QVR_STRUCTURED_FORM(RequestMiddleware)
QVR_STRUCTURED_FORM(Method)

}  // namespace engine::sql::structured
