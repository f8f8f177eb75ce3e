/*
 * Answers four built-ins, chosen by name. Analysis builds an analyzer from its stored definition
 * on every call and needs no record. The other three find the executor planned for the current
 * record's table and take from it the match entry that a reference argument names. They then read
 * the index under the record's document id or, for an entry judged on the reader's view, terms
 * worked out from the current document. Highlighting and offsets share one collecting step, which
 * fills a sink that afterwards renders the value.
 */
#include "engine/dbs/search/search_functions.hpp"

#include "engine/dbs/planner.hpp"
#include "engine/dbs/planner/query_executor.hpp"
#include "engine/dbs/planner/statement_planner.hpp"
#include "engine/dbs/search/analyzer_call.hpp"
#include "engine/dbs/stm/schema_common.hpp"
#include "engine/idx/ft/analyzer/mapper.hpp"
#include "engine/idx/ft/highlighter.hpp"
#include "engine/idx/ft/search.hpp"
#include "engine/idx/trees/store/index_stores.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/ctx/cursor_doc.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"
#include "engine/sql/value/value_cast.hpp"

namespace engine::dbs::search {

namespace {

// The first argument names the analyzer and the second is the text. Both are read without a check
// of the count, so the caller must supply them. If either is not a string the answer is NONE,
// before any namespace or database is asked for.
Result<Value> analyze(std::vector<Value> args, const Context& ctx, const Options& opt) {
    const auto* az = args[0].get_if<sql::Strand>();
    auto* text = args[1].get_if<sql::Strand>();
    if (!az || !text) return Value();
    const std::string_view ns = QVR_TRY(stm::selected_ns(opt));
    const std::string_view db = QVR_TRY(stm::selected_db(opt));
    auto def = QVR_TRY(ctx.tx()->get_db_analyzer(ns, db, *az));
    // Mapper files are loaded by DEFINE ANALYZER and by opening an index, never here: an
    // analyzer whose file is not loaded fails to build.
    static const idx::ft::Mappers kNoMappers;
    const idx::ft::Mappers& mappers =
        ctx.index_stores() ? ctx.index_stores()->mappers() : kNoMappers;
    idx::ft::Analyzer analyzer = QVR_TRY(idx::ft::Analyzer::make(mappers, def));
    idx::ft::AnalyzerFunction fn = analyzer_function(ctx, opt);
    sql::Watch watch(ctx);
    // The text is moved out of `args`, so it cannot be read again after this call. Tokens pass the
    // filters of the indexing stage, so the result shows what indexing the text would yield rather
    // than what a query would.
    idx::ft::Tokens tokens = QVR_TRY(
        analyzer.generate_tokens(std::move(*text), idx::ft::FilteringStage::Indexing, &fn, &watch));
    return tokens.to_list(&watch);
}

// The executor of the record being processed, or null: without one the search functions
// answer NONE.
const PlannedExecutor* executor_of(const Context& ctx, const sql::CursorDoc* doc) {
    const PlannerHandleImpl* handle = PlannerHandleImpl::of(ctx);
    // The record's table picks the executor, so a document without a record id has none. A
    // non-null result therefore also proves to the callers that `doc` and `doc->rid` can be
    // dereferenced.
    if (!handle || !doc || !doc->rid) return nullptr;
    return handle->planner().executor(doc->rid->tb);
}

// Reads an optional flag at position `at`: a missing or NONE argument means false. Besides
// booleans, only the exact strings "true" and "false" are taken; "TRUE" or the number 1 gives a
// conversion error.
Result<bool> partial_of(const std::vector<Value>& args, size_t at) {
    if (args.size() <= at || args[at].is_none()) return false;
    const Value& v = args[at];
    if (const auto* b = v.get_if<bool>()) return *b;
    if (const auto* s = v.get_if<sql::Strand>()) {
        if (*s == "true") return true;
        if (*s == "false") return false;
    }
    return Error::make(ErrorKind::ConvertTo, sql::message_text(v), "bool");
}

// The operand's field as the current document holds it.
Value field_of(const FtMatchEntry& e, const sql::CursorDoc* doc) {
    // Gives NONE when the entry names no field or the cursor holds no value. `doc` itself must not
    // be null, which `executor_of` has already established.
    return doc->doc && e.option.id ? doc->doc->pick(e.option.id->parts) : Value();
}

// The terms of the record's view, for an operand judged on the reader's views
// (FtMatchEntry::on_view).
Result<idx::ft::ValueTerms> view_terms(const FtMatchEntry& e, const Context& ctx,
                                       const Options& opt, const sql::CursorDoc* doc) {
    const idx::ft::AnalyzerFunction fn = analyzer_function(ctx, opt);
    return e.entry->value_terms(*ctx.tx(), field_of(e, doc), &fn);
}

Result<Value> score(const std::vector<Value>& args, const Context& ctx, const Options& opt,
                    const sql::CursorDoc* doc) {
    const PlannedExecutor* qe = executor_of(ctx, doc);
    const FtMatchEntry* e = qe ? qe->ft_entry(args[0]) : nullptr;
    // An entry without a scorer can match records but not rank them, so it gives NONE rather than
    // a score of zero.
    if (!e || !e->entry->scorer()) return Value();
    // On the reader's view the score comes from the document's own terms, and no document id is
    // looked up.
    if (e->on_view) {
        const float s = e->entry->score_of(QVR_TRY(view_terms(*e, ctx, opt, doc)));
        return Value(sql::Number(static_cast<double>(s)));
    }
    kvs::Transaction& tx = *ctx.tx();
    // The stored index knows records by document id; a record that has none was not indexed here
    // and gets NONE.
    const auto id = QVR_TRY(e->entry->lookup_doc_id(tx, *doc->rid));
    if (!id) return Value();
    const float s = QVR_TRY(e->entry->score(tx, *id));
    return Value(sql::Number(static_cast<double>(s)));
}

// Adds the offsets of every present query term of the record to `sink`: those stored, or on
// the reader's view those of its own texts, where the index keeps offsets.
template <typename Sink>
Result<bool> collect(const FtMatchEntry& e, const Context& ctx, const Options& opt,
                     const sql::CursorDoc* doc, Sink& sink) {
    if (e.on_view) {
        // True with nothing added still lets the caller render its sink, whereas false, returned
        // below for a record without a document id, makes the caller answer NONE.
        if (!e.entry->index()->highlighting()) return true;
        const idx::ft::ValueTerms terms = QVR_TRY(view_terms(e, ctx, opt, doc));
        for (const auto& q : e.entry->query().list) {
            // Empty slots in the query's term list carry no term id to look up, so they are passed
            // over.
            if (!q) continue;
            const auto it = terms.occurrences.find(q->term_id);
            if (it != terms.occurrences.end())
                sink.highlight(q->term_len, idx::ft::OffsetRecords{it->second});
        }
        return true;
    }
    kvs::Transaction& tx = *ctx.tx();
    const auto id = QVR_TRY(e.entry->lookup_doc_id(tx, *doc->rid));
    if (!id) return false;
    for (const auto& q : e.entry->query().list) {
        if (!q) continue;
        auto o = QVR_TRY(e.entry->index()->offsets().get_offsets(tx, *id, q->term_id));
        // A query term with no stored offsets for this document adds nothing, and the remaining
        // terms are still tried.
        if (o) sink.highlight(q->term_len, *o);
    }
    return true;
}

Result<Value> highlight(const std::vector<Value>& args, const Context& ctx, const Options& opt,
                        const sql::CursorDoc* doc) {
    const PlannedExecutor* qe = executor_of(ctx, doc);
    if (!qe) return Value();
    // The flag is read before the entry is looked up, so a malformed one is an error even if the
    // reference matches no entry. Without an executor it is not looked at.
    const bool partial = QVR_TRY(partial_of(args, 3));
    const FtMatchEntry* e = qe->ft_entry(args[2]);
    // Highlighting marks up the field's own text, so an entry without a field path cannot serve
    // it; `offsets` has no such need.
    if (!e || !e->option.id) return Value();
    std::vector<Value> fields;
    // A field that is NONE leaves the list empty instead of handing the highlighter a NONE value.
    if (Value v = field_of(*e, doc); !v.is_none()) fields.push_back(std::move(v));
    idx::ft::Highlighter h(args[0], args[1], partial, std::move(fields));
    if (!QVR_TRY(collect(*e, ctx, opt, doc, h))) return Value();
    return h.to_value();
}

Result<Value> offsets(const std::vector<Value>& args, const Context& ctx, const Options& opt,
                      const sql::CursorDoc* doc) {
    const PlannedExecutor* qe = executor_of(ctx, doc);
    if (!qe) return Value();
    const bool partial = QVR_TRY(partial_of(args, 1));
    const FtMatchEntry* e = qe->ft_entry(args[0]);
    if (!e) return Value();
    idx::ft::OffsetCollector c(partial);
    if (!QVR_TRY(collect(*e, ctx, opt, doc, c))) return Value();
    return c.to_value();
}

}  // namespace

Result<Value> search_function(std::string_view name, std::vector<Value> args, const Context& ctx,
                              const Options& opt, const sql::CursorDoc* doc) {
    // Only analysis takes the arguments over, because it consumes the text; the other functions
    // just read them.
    if (name == "search::analyze") return analyze(std::move(args), ctx, opt);
    if (name == "search::score") return score(args, ctx, opt, doc);
    if (name == "search::highlight") return highlight(args, ctx, opt, doc);
    if (name == "search::offsets") return offsets(args, ctx, opt, doc);
    return Error::make(ErrorKind::Internal, std::string(name) + " is no search function");
}

}  // namespace engine::dbs::search
