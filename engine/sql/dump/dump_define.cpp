// Dumps of DEFINE of every kind but ACCESS (dump_access.cpp), what only definitions hold
// (views, references, index and analyzer parameters, configurations, API endpoints) and REMOVE.
#include <array>
#include <string_view>
#include <type_traits>
#include <variant>

#include "engine/sql/dump/dump_sql.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::sql {

using dump::RecordDump;
using dump::Sink;
using dump::TupleDump;

namespace {

// The DEFINE and REMOVE tables cannot be merged or copied from one another, since their orders
// differ: position 4 is Param here but Access in kRemoveNames.
constexpr std::array<std::string_view, 14> kDefineNames = {
    "Namespace", "Database", "Function", "Analyzer", "Param",  "Table",  "Event",
    "Field",     "Index",    "User",     "Model",    "Access", "Config", "Api"};
// RemoveStatement uses these names twice, for the outer tuple and inside the name of the record,
// so a name out of place gives a wrong label at both levels. Position 5, for example, gives Param
// around RemoveParamStatement.
constexpr std::array<std::string_view, 12> kRemoveNames = {
    "Namespace", "Database", "Function", "Analyzer", "Access", "Param",
    "Table",     "Event",    "Field",    "Index",    "User",   "Model"};
constexpr std::array<std::string_view, 4> kBaseNames = {"Root", "Ns", "Db", "Sc"};
constexpr std::array<std::string_view, 6> kIndexNames = {"Idx",   "Uniq", "Search",
                                                         "MTree", "Hnsw", "Count"};
// These two are picked by fixed positions in the Scoring dump and not by the variant's index, so
// swapping them here swaps the labels.
constexpr std::array<std::string_view, 2> kScoringNames = {"Bm", "Vs"};
constexpr std::array<std::string_view, 5> kVectorTypeNames = {"F64", "F32", "I64", "I32", "I16"};
constexpr std::array<std::string_view, 4> kTokenizerNames = {"Blank", "Camel", "Class", "Punct"};
constexpr std::array<std::string_view, 7> kFilterNames = {
    "Ascii", "EdgeNgram", "Lowercase", "Ngram", "Snowball", "Uppercase", "Mapper"};
// As with the other sized tables, forgetting a name when the size grows still compiles and leaves
// an empty name at the end.
constexpr std::array<std::string_view, 18> kLanguageNames = {
    "Arabic",   "Danish",  "Dutch",     "English", "Finnish",   "French",
    "German",   "Greek",   "Hungarian", "Italian", "Norwegian", "Portuguese",
    "Romanian", "Russian", "Spanish",   "Swedish", "Tamil",     "Turkish"};
constexpr std::array<std::string_view, 5> kDeleteStrategyNames = {"Reject", "Ignore", "Cascade",
                                                                  "Unset", "Custom"};
// The words match those kept for ConfigKind in dump_access.cpp, but this table follows the
// alternatives of ConfigInner, so each has to be kept in step with its own type.
constexpr std::array<std::string_view, 2> kConfigNames = {"GraphQL", "Api"};
constexpr std::array<std::string_view, 4> kSelectionNames = {"None", "Auto", "Include", "Exclude"};
constexpr std::array<std::string_view, 6> kMethodNames = {"Delete", "Get", "Patch",
                                                          "Post",   "Put", "Trace"};

// Every REMOVE record: the name, then whichever of the level, the table and the version the
// kind has, then IF EXISTS and, for what can be expunged, EXPUNGE.
template <typename R>
bool remove_record(Sink& s, std::string_view kind, const R& r) {
    // The full name is put together at run time, so Field becomes RemoveFieldStatement. It is kept
    // in a local declared before the record, so the text outlives the record that is built from
    // it.
    const std::string name = "Remove" + std::string(kind) + "Statement";
    RecordDump d(s, name);
    // A field's name is not a plain identifier and is dumped by its own type, as in
    // DefineFieldStatement. The choice has to be made at compile time so that the wrapper is not
    // built from it.
    if constexpr (std::is_same_v<R, RemoveFieldStatement>)
        d.field("name", r.name);
    else
        d.field("name", IdentDump{r.name});
    // Each test asks at compile time whether this statement type has the member, and one without
    // it gets no entry at all. The price is that a member renamed in the syntax tree drops out of
    // the dump without a build error, so rename it here too.
    if constexpr (requires { r.base; }) d.field("base", r.base);
    if constexpr (requires { r.what; }) d.field("what", IdentDump{r.what});
    if constexpr (requires { r.version; }) d.field("version", r.version);
    // This one is not tested: a REMOVE statement without if_exists does not compile here, which
    // makes the flag a requirement for new kinds.
    d.field("if_exists", r.if_exists);
    if constexpr (requires { r.expunge; }) d.field("expunge", r.expunge);
    return d.finish();
}

// Wraps a REMOVE statement as a value, because field takes something to dump and not a call to
// remove_record. The kind travels along since the statement itself does not carry its name.
template <typename R>
struct RemoveRecord {
    std::string_view kind;
    // This is a reference to the alternative inside the variant, so the wrapper must not outlive
    // the visit that creates it.
    const R& r;
};
// Field can find this overload through the namespace of its argument, so it has to stay in the
// same namespace as RemoveRecord.
template <typename R>
bool debug_fmt(Sink& s, RemoveRecord<R> r) {
    return remove_record(s, r.kind, r.r);
}

// The table or function selection of a GraphQL configuration.
template <typename C>
bool selection(Sink& s, const C& c) {
    // The lambda expects tables or functions in whatever it is given, so alternatives without
    // either have to be written by name alone.
    return dump::variant_tuple(s, c.v, kSelectionNames, [](TupleDump& t, const auto& alt) {
        // Tables are dumped by their own type, while function names are plain text and take the
        // identifier form. The member decides, which lets one helper serve both configurations.
        if constexpr (requires { alt.tables; })
            t.field(alt.tables);
        else
            t.field(as<IdentDump>(alt.functions));
    });
}

}  // namespace

bool debug_fmt(Sink& s, const RemoveStatement& r) {
    // A visit is used here because the REMOVE types have no overloads of their own: they share one
    // template that must be told the kind. A variant left without a value makes std::visit throw
    // before the index is used.
    return std::visit(
        [&](const auto& alt) {
            const std::string_view kind = kRemoveNames[r.v.index()];
            // With the variant at position 8 the kind is Field, giving a tuple named Field around
            // a record named RemoveFieldStatement.
            return TupleDump(s, kind)
                .field(RemoveRecord<std::remove_cvref_t<decltype(alt)>>{kind, alt})
                .finish();
        },
        r.v);
}

bool debug_fmt(Sink& s, const Base& b) {
    // Sc is the only base that carries a name, so only it adds a field; the others are complete as
    // their table entry.
    return dump::variant_tuple(
        s, b.v, kBaseNames, [](TupleDump& t, const Base::Sc& sc) { t.field(IdentDump{sc.name}); });
}

bool debug_fmt(Sink& s, const UserDuration& d) {
    return RecordDump(s, "UserDuration")
        .field("token", d.token)
        .field("session", d.session)
        .finish();
}

bool debug_fmt(Sink& s, const DefineStatement& d) {
    // The alternatives bring their own overloads. The one for ACCESS is in dump_access.cpp, so its
    // layout is changed there.
    return dump::variant_members(s, d.v, kDefineNames);
}

// The password hash and the generated key stay out.
bool debug_fmt(Sink& s, const DefineUserStatement& d) {
    // Nothing reaches the dump unless it is named in this chain, so another secret member stays
    // out by not being added. The closing call tells the reader that the record is partial.
    return RecordDump(s, "DefineUserStatement")
        .field("name", IdentDump{d.name})
        .field("base", d.base)
        .field("roles", as<IdentDump>(d.roles))
        .field("duration", d.duration)
        .field("comment", as<StrandDump>(d.comment))
        .field("if_not_exists", d.if_not_exists)
        .field("overwrite", d.overwrite)
        .finish_non_exhaustive();
}

bool debug_fmt(Sink& s, const DefineNamespaceStatement& d) {
    return RecordDump(s, "DefineNamespaceStatement")
        .field("id", d.id)
        .field("name", IdentDump{d.name})
        .field("comment", as<StrandDump>(d.comment))
        .field("if_not_exists", d.if_not_exists)
        .field("overwrite", d.overwrite)
        .finish();
}

bool debug_fmt(Sink& s, const DefineDatabaseStatement& d) {
    return RecordDump(s, "DefineDatabaseStatement")
        .field("id", d.id)
        .field("name", IdentDump{d.name})
        .field("comment", as<StrandDump>(d.comment))
        .field("changefeed", d.changefeed)
        .field("if_not_exists", d.if_not_exists)
        .field("overwrite", d.overwrite)
        .finish();
}

bool debug_fmt(Sink& s, const DefineFunctionStatement& d) {
    // The auth limit is dumped by the AuthLimit overload in dump_access.cpp, which shows a level
    // and a role. It comes last, after the two flags and the return kind.
    return RecordDump(s, "DefineFunctionStatement")
        .field("name", IdentDump{d.name})
        .field("args", d.args)
        .field("block", d.block)
        .field("comment", as<StrandDump>(d.comment))
        .field("permissions", d.permissions)
        .field("if_not_exists", d.if_not_exists)
        .field("overwrite", d.overwrite)
        .field("returns", d.returns)
        .field("auth_limit", d.auth_limit)
        .finish();
}

bool debug_fmt(Sink& s, const DefineParamStatement& d) {
    return RecordDump(s, "DefineParamStatement")
        .field("name", IdentDump{d.name})
        .field("value", d.value)
        .field("comment", as<StrandDump>(d.comment))
        .field("permissions", d.permissions)
        .field("if_not_exists", d.if_not_exists)
        .field("overwrite", d.overwrite)
        .finish();
}

bool debug_fmt(Sink& s, const DefineModelStatement& d) {
    // hash and version are passed as they are, without the identifier form that name gets.
    return RecordDump(s, "DefineModelStatement")
        .field("hash", d.hash)
        .field("name", IdentDump{d.name})
        .field("version", d.version)
        .field("comment", as<StrandDump>(d.comment))
        .field("permissions", d.permissions)
        .field("if_not_exists", d.if_not_exists)
        .field("overwrite", d.overwrite)
        .finish();
}

bool debug_fmt(Sink& s, Tokenizer t) {
    return dump::unit_name(s, kTokenizerNames, t);
}

bool debug_fmt(Sink& s, Language l) {
    return dump::unit_name(s, kLanguageNames, l);
}

bool debug_fmt(Sink& s, const Filter& f) {
    return dump::variant_tuple(s, f.v, kFilterNames, [](TupleDump& t, const auto& alt) {
        using A = std::remove_cvref_t<decltype(alt)>;
        // Snowball and Mapper are picked by type, and anything else with members must have both
        // min and max. A filter with bounds 2 and 4 writes 2 and then 4, with no labels, so the
        // order carries the meaning. A new filter with other members needs its own branch.
        if constexpr (std::is_same_v<A, Filter::Snowball>)
            t.field(alt.language);
        else if constexpr (std::is_same_v<A, Filter::Mapper>)
            t.field(alt.path);
        else
            t.field(alt.min).field(alt.max);
    });
}

bool debug_fmt(Sink& s, const DefineAnalyzerStatement& d) {
    // The function name takes the identifier form through as, while tokenizers and filters are
    // dumped by the overloads above.
    return RecordDump(s, "DefineAnalyzerStatement")
        .field("name", IdentDump{d.name})
        .field("function", as<IdentDump>(d.function))
        .field("tokenizers", d.tokenizers)
        .field("filters", d.filters)
        .field("comment", as<StrandDump>(d.comment))
        .field("if_not_exists", d.if_not_exists)
        .field("overwrite", d.overwrite)
        .finish();
}

bool debug_fmt(Sink& s, const View& v) {
    // A view keeps only these four parts of a SELECT, and it appears inside a table's record under
    // view.
    return RecordDump(s, "View")
        .field("expr", v.expr)
        .field("what", v.what)
        .field("cond", v.cond)
        .field("group", v.group)
        .finish();
}

// The cache stamps are bare UUIDs.
bool debug_fmt(Sink& s, const DefineTableStatement& d) {
    // kind stands between the two flags, unlike in the other definitions that have a kind, so take
    // care when copying a chain from one to another.
    return RecordDump(s, "DefineTableStatement")
        .field("id", d.id)
        .field("name", IdentDump{d.name})
        .field("drop", d.drop)
        .field("full", d.full)
        .field("view", d.view)
        .field("permissions", d.permissions)
        .field("changefeed", d.changefeed)
        .field("comment", as<StrandDump>(d.comment))
        .field("if_not_exists", d.if_not_exists)
        .field("kind", d.kind)
        .field("overwrite", d.overwrite)
        .field("cache_fields_ts", BareUuid{d.cache_fields_ts})
        .field("cache_events_ts", BareUuid{d.cache_events_ts})
        .field("cache_tables_ts", BareUuid{d.cache_tables_ts})
        .field("cache_indexes_ts", BareUuid{d.cache_indexes_ts})
        .finish();
}

bool debug_fmt(Sink& s, const DefineEventStatement& d) {
    return RecordDump(s, "DefineEventStatement")
        .field("name", IdentDump{d.name})
        .field("what", IdentDump{d.what})
        .field("when", d.when)
        .field("then", d.then)
        .field("comment", as<StrandDump>(d.comment))
        .field("if_not_exists", d.if_not_exists)
        .field("overwrite", d.overwrite)
        .field("auth_limit", d.auth_limit)
        .finish();
}

bool debug_fmt(Sink& s, const ReferenceDeleteStrategy& r) {
    // Custom is the one strategy with a value of its own, which is why the lambda takes no other
    // type.
    return dump::variant_tuple(
        s, r.v, kDeleteStrategyNames,
        [](TupleDump& t, const ReferenceDeleteStrategy::Custom& c) { t.field(c.value); });
}

bool debug_fmt(Sink& s, const Reference& r) {
    return RecordDump(s, "Reference").field("on_delete", r.on_delete).finish();
}

bool debug_fmt(Sink& s, const DefineFieldStatement& d) {
    // The name is a path into the record and is dumped by its own type, while the table in what is
    // a plain identifier. default_ has its underscore because default is a keyword, and the dump
    // leaves it off. default_always is a separate entry, so the default's value and whether it
    // always applies are read from two places.
    return RecordDump(s, "DefineFieldStatement")
        .field("name", d.name)
        .field("what", IdentDump{d.what})
        .field("flex", d.flex)
        .field("kind", d.kind)
        .field("readonly", d.readonly)
        .field("value", d.value)
        .field("assert", d.assert)
        .field("default", d.default_)
        .field("permissions", d.permissions)
        .field("comment", as<StrandDump>(d.comment))
        .field("if_not_exists", d.if_not_exists)
        .field("overwrite", d.overwrite)
        .field("reference", d.reference)
        .field("default_always", d.default_always)
        .field("auth_limit", d.auth_limit)
        .finish();
}

bool debug_fmt(Sink& s, VectorType t) {
    return dump::unit_name(s, kVectorTypeNames, t);
}

// BM25 holds named parameters, so it takes the record form.
bool debug_fmt(Sink& s, const Scoring& sc) {
    // get_if returns null when the variant holds something else, so this doubles as the test for
    // the alternative. With k1 at 1.2 and b at 0.75 the result is a record named Bm with those two
    // labelled fields.
    if (const auto* bm = std::get_if<Scoring::Bm>(&sc.v))
        return RecordDump(s, kScoringNames[0]).field("k1", bm->k1).field("b", bm->b).finish();
    // Reached for anything that is not Bm, and written as a bare name. A third scoring would also
    // be shown as Vs until it gets a test of its own.
    return s.write_str(kScoringNames[1]);
}

bool debug_fmt(Sink& s, const SearchParams& p) {
    // Only az is an identifier. The order settings and the cache settings come in the same
    // sequence of doc ids, doc lengths, postings and terms, which makes the pairs easy to match.
    return RecordDump(s, "SearchParams")
        .field("az", IdentDump{p.az})
        .field("hl", p.hl)
        .field("sc", p.sc)
        .field("doc_ids_order", p.doc_ids_order)
        .field("doc_lengths_order", p.doc_lengths_order)
        .field("postings_order", p.postings_order)
        .field("terms_order", p.terms_order)
        .field("doc_ids_cache", p.doc_ids_cache)
        .field("doc_lengths_cache", p.doc_lengths_cache)
        .field("postings_cache", p.postings_cache)
        .field("terms_cache", p.terms_cache)
        .finish();
}

bool debug_fmt(Sink& s, const MTreeParams& p) {
    // The first three entries are the same as for HnswParams, and the vector type is written by
    // name through the overload above.
    return RecordDump(s, "MTreeParams")
        .field("dimension", p.dimension)
        .field("distance", p.distance)
        .field("vector_type", p.vector_type)
        .field("capacity", p.capacity)
        .field("doc_ids_order", p.doc_ids_order)
        .field("doc_ids_cache", p.doc_ids_cache)
        .field("mtree_cache", p.mtree_cache)
        .finish();
}

bool debug_fmt(Sink& s, const HnswParams& p) {
    return RecordDump(s, "HnswParams")
        .field("dimension", p.dimension)
        .field("distance", p.distance)
        .field("vector_type", p.vector_type)
        .field("m", p.m)
        .field("m0", p.m0)
        .field("ef_construction", p.ef_construction)
        .field("extend_candidates", p.extend_candidates)
        .field("keep_pruned_connections", p.keep_pruned_connections)
        .field("ml", p.ml)
        .finish();
}

bool debug_fmt(Sink& s, const Index& i) {
    // The parameter records above supply the members of the Search, MTree and Hnsw alternatives,
    // so this adds only the choice of name.
    return dump::variant_members(s, i.v, kIndexNames);
}

bool debug_fmt(Sink& s, const DefineIndexStatement& d) {
    // The index kind is nested as a value of its own under index, so its parameters do not mix
    // with the flags of the definition.
    return RecordDump(s, "DefineIndexStatement")
        .field("name", IdentDump{d.name})
        .field("what", IdentDump{d.what})
        .field("cols", d.cols)
        .field("index", d.index)
        .field("comment", as<StrandDump>(d.comment))
        .field("if_not_exists", d.if_not_exists)
        .field("overwrite", d.overwrite)
        .field("concurrently", d.concurrently)
        .field("defer", d.defer)
        .finish();
}

bool debug_fmt(Sink& s, const TableConfig& c) {
    // Here the name is not wrapped, so it takes the form of its stored type and not the identifier
    // form used for the names of definitions.
    return RecordDump(s, "TableConfig").field("name", c.name).finish();
}

bool debug_fmt(Sink& s, const TablesConfig& c) {
    // TablesConfig and FunctionsConfig differ only in the member their lists use, and selection
    // sorts that out at compile time.
    return selection(s, c);
}

bool debug_fmt(Sink& s, const FunctionsConfig& c) {
    return selection(s, c);
}

bool debug_fmt(Sink& s, const GraphQLConfig& c) {
    return RecordDump(s, "GraphQLConfig")
        .field("tables", c.tables)
        .field("functions", c.functions)
        .finish();
}

bool debug_fmt(Sink& s, const RequestMiddleware& m) {
    return TupleDump(s, "RequestMiddleware").field(m.items).finish();
}

bool debug_fmt(Sink& s, const ApiConfig& c) {
    return RecordDump(s, "ApiConfig")
        .field("middleware", c.middleware)
        .field("permissions", c.permissions)
        .finish();
}

bool debug_fmt(Sink& s, const ConfigInner& c) {
    return dump::variant_members(s, c.v, kConfigNames);
}

bool debug_fmt(Sink& s, const DefineConfigStatement& d) {
    return RecordDump(s, "DefineConfigStatement")
        .field("inner", d.inner)
        .field("if_not_exists", d.if_not_exists)
        .field("overwrite", d.overwrite)
        .finish();
}

bool debug_fmt(Sink& s, Method m) {
    return dump::unit_name(s, kMethodNames, m);
}

bool debug_fmt(Sink& s, const ApiAction& a) {
    // The methods are written by name through the overload above. config belongs to this action
    // alone, apart from the one on the whole definition.
    return RecordDump(s, "ApiAction")
        .field("methods", a.methods)
        .field("action", a.action)
        .field("config", a.config)
        .finish();
}

// The two flags come first, as the definition declares them.
bool debug_fmt(Sink& s, const DefineApiStatement& d) {
    // Each action brings its own config inside actions, so the entry at the end is the one for the
    // endpoint as a whole. fallback is written even when the definition has none.
    return RecordDump(s, "DefineApiStatement")
        .field("if_not_exists", d.if_not_exists)
        .field("overwrite", d.overwrite)
        .field("path", d.path)
        .field("actions", d.actions)
        .field("fallback", d.fallback)
        .field("config", d.config)
        .finish();
}

}  // namespace engine::sql
