/*
 * Answers index operators, full-text matches and nearest-neighbour searches, for single records
 * while a statement runs. A PlannedExecutor holds the state for one table: iterator entries,
 * opened full-text indexes, and neighbour lists either found by an index or gathered by measuring
 * records. Gathering must come first: records are measured into candidate lists,
 * `collect_knn_results` copies those into a KnnBruteForceResults, and the iterate stage then looks
 * records up there. `index_operator` is where evaluation enters; it picks the executor for the
 * record's table and passes the question to `matches` or `knn`.
 */
#include "engine/dbs/planner/query_executor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/dbs/planner/statement_planner.hpp"
#include "engine/dbs/search/analyzer_call.hpp"
#include "engine/fnc/util/vector.hpp"
#include "engine/idx/ft/search.hpp"
#include "engine/idx/trees/store/index_stores.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/cursor_doc.hpp"
#include "engine/sql/eval/compute.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/syntax/syntax_eq.hpp"

namespace engine::dbs {

namespace {

// Candidate lists store this text and the result lookups search by it, so both sides must build
// the key here or no record would be found.
std::string result_rid_key(const sql::Thing& rid) {
    return sql::Value(rid.clone()).to_string();
}

std::string expression_text(const sql::Expression& exp) {
    return sql::Value(sql::Box<sql::Expression>(exp)).to_string();
}

// A record's value measured by a brute-force condition's measure; none where the record is no
// neighbour. Fails only where the index it stands in for would fail.
Result<std::optional<sql::Number>> measured(const BruteForceKnn::Measure& m,
                                            const sql::Value& field) {
    if (const auto* index = std::get_if<std::shared_ptr<const IndexMeasure>>(&m)) {
        const std::optional<double> d = QVR_TRY((*index)->measure(field));
        return d ? std::optional(sql::Number(*d)) : std::nullopt;
    }
    const auto& named = std::get<BruteForceKnn::Named>(m);
    // A record without a vector of the query's length is simply no neighbour.
    const Result<std::vector<sql::Number>> vec = field.to_number_vector();
    if (!vec.has_value()) return std::optional<sql::Number>();
    Result<sql::Number> d = vector_distance(named.distance, *vec, *named.vector);
    if (!d.has_value()) return std::optional<sql::Number>();
    return std::optional(std::move(d).value());
}

}  // namespace

// Takes no lock itself; `add` calls it with `mu_` held. With k = 2 and kept distances 1 and 3, a
// record at 2 or 3 enters and one at 4 does not. The `empty` test guards `rbegin`, which k = 0
// would otherwise reach on an empty map.
bool KnnCandidateList::check(const sql::Number& distance) const {
    // A record tied with the farthest kept one enters too: which of the tied records stay must
    // not depend on the order they are measured in.
    return docs_.size() < k_ || by_distance_.empty() || !(by_distance_.rbegin()->first < distance);
}

void KnnCandidateList::add(const sql::Number& distance, const sql::Thing& rid) {
    // Held over both the test and the insertion, so that two threads cannot judge against the same
    // farthest distance and then both change the list.
    std::lock_guard lock(mu_);
    if (!check(distance)) return;
    std::string key = result_rid_key(rid);
    // A record measured again keeps its first distance and is counted once. `docs_` and
    // `by_distance_` must hold the same keys, since the size test below counts one and drops from
    // the other.
    if (!docs_.insert(key).second) return;
    by_distance_[distance].push_back(std::move(key));
    // Drop the farthest distance while the nearer ones still number k: ties stay together.
    if (docs_.size() > k_) {
        // With k = 2 and distances 1, 3, 3 the list holds three records: dropping the 3s would
        // leave one, so both stay. Adding a 2 makes four, and dropping the 3s now leaves two, so
        // they go. One drop per call is enough, because a single record was added and exactly k
        // remain after it.
        const auto last = std::prev(by_distance_.end());
        if (docs_.size() - last->second.size() >= k_) {
            for (const std::string& r : last->second) docs_.erase(r);
            by_distance_.erase(last);
        }
    }
}

// Turns the list round, from distance to record, so that results can be looked up by record. The
// result is a copy and may hold more than k records when several tie for the last place.
std::map<std::string, sql::Number> KnnCandidateList::kept() const {
    std::lock_guard lock(mu_);
    std::map<std::string, sql::Number> out;
    // `add` already dropped every distance the k nearest do without: the rest are ties.
    for (const auto& [d, rids] : by_distance_)
        for (const std::string& rid : rids) out.emplace(rid, d);
    return out;
}

// The order of insertion matters: `distance` finds its entry by counting from the first.
void KnnBruteForceResults::insert(std::string table, Shared<sql::Expression> exp,
                                  std::map<std::string, sql::Number> rids, bool gives_distance) {
    entries_.push_back(Entry{std::move(table), std::move(exp), std::move(rids), gives_distance});
}

// The first entry with the record's table and an equal expression decides; expressions are
// compared by content, not by address.
bool KnnBruteForceResults::contains(const sql::Expression& exp, const sql::Thing& rid) const {
    for (const Entry& e : entries_)
        if (e.table == rid.tb && *e.exp == exp) return e.rids.contains(result_rid_key(rid));
    return false;
}

std::optional<sql::Number> KnnBruteForceResults::distance(const sql::Thing& rid,
                                                          uint64_t position) const {
    uint64_t seen = 0;
    for (const Entry& e : entries_) {
        // An index's operator measured by a table scan in place of its index gives no
        // distance, but where the reader's views stand in for what the index holds.
        if (e.table != rid.tb || !e.gives_distance) continue;
        // Positions count just the entries that passed the test above. With distance-giving
        // entries for person, city and person, position 1 for a person record means the third
        // entry: the city one is skipped before `seen` moves.
        if (seen++ != position) continue;
        const auto it = e.rids.find(result_rid_key(rid));
        if (it == e.rids.end()) return std::nullopt;
        return it->second;
    }
    return std::nullopt;
}

PlannedExecutor::PlannedExecutor(std::string table,
                                 const SharedNodeMap<sql::Expression, BruteForceKnn>& knn,
                                 const KnnRests& rests)
    : table_(std::move(table)) {
    for (const auto& [exp, bf] : knn) {
        const auto rest = rests.find(exp);
        // An operator without an entry in `rests` gets no rest, and `measure_knn` then measures
        // each record it is given.
        add_brute_force(exp, bf, rest != rests.end() ? rest->second : std::nullopt);
    }
}

void PlannedExecutor::add_brute_force(Shared<sql::Expression> exp, const BruteForceKnn& bf,
                                      std::optional<sql::Value> rest) {
    // The candidate list sits behind a shared pointer, so the const methods that measure records
    // can still add to it.
    bruteforce_knn_.emplace(std::move(exp),
                            BruteForceKnnEntry{bf.idiom, std::make_shared<KnnCandidateList>(bf.k),
                                               bf.measure, bf.gives_distance, std::move(rest)});
}

// The reference is the entry's position, 0 for the first. It stays valid because entries are
// appended and not removed or reordered.
IteratorRef PlannedExecutor::add_entry(IteratorEntry entry) {
    entries_.push_back(std::move(entry));
    return static_cast<IteratorRef>(entries_.size() - 1);
}

bool PlannedExecutor::is_iterator_expression(IteratorRef ref, const sql::Expression& exp) const {
    if (ref >= entries_.size()) return false;
    const IteratorEntry& e = entries_[ref];
    // A single-index entry may have no expression, and then it stands for none: the answer is
    // false for whatever is asked.
    if (const auto* s = std::get_if<IteratorEntry::Single>(&e.v)) return s->exp && *s->exp == exp;
    const auto& r = std::get<IteratorEntry::Range>(e.v);
    // Builds a shared pointer that owns nothing, just to search the set by an expression held
    // elsewhere. It must not be kept beyond the lookup.
    return r.exps.contains(std::shared_ptr<const sql::Expression>(std::shared_ptr<void>(), &exp));
}

// Whether the iterator alone settles the whole condition. The condition must itself be the
// iterator's expression: in `a @@ 'x' AND b = 1` the top is the AND, so an iterator for the match
// does not cover it.
bool PlannedExecutor::covers_condition(IteratorRef ref, const sql::Value& cond) const {
    const auto* exp = cond.get_if<sql::Box<sql::Expression>>();
    // `is_iterator_expression` also refuses a reference past the end, which makes the indexing of
    // `entries_` below valid.
    if (exp == nullptr || !is_iterator_expression(ref, **exp)) return false;
    // Plain and unique indexes hold an entry per element of an array, whose record the
    // condition then refuses (['a', 'b'] = 'a' is false). Only the operators the condition
    // answers from the entry itself (`index_operator`) take every record the entry gives.
    const auto* s = std::get_if<IteratorEntry::Single>(&entries_[ref].v);
    if (s == nullptr) return false;
    const IndexOperator& op = *s->option.op;
    return op.get_if<IndexOperator::Matches>() || op.get_if<IndexOperator::Knn>() ||
           op.get_if<IndexOperator::Ann>();
}

Status PlannedExecutor::add_ft_entry(const sql::Context& ctx, const sql::Options& opt,
                                     std::string_view ns, std::string_view db,
                                     Shared<sql::Expression> exp, const IndexOption& option,
                                     bool on_view) {
    const auto* m = option.op->get_if<IndexOperator::Matches>();
    const sql::DefineIndexStatement& def = option.ix_ref.def();
    const auto* params = std::get_if<sql::SearchParams>(&def.index.v);
    // An option that is no match, or whose index is not full-text, is passed over with success, so
    // callers may offer any option.
    if (m == nullptr || params == nullptr) return {};
    // An operand met again in another branch of the condition is entered once.
    for (const FtMatchEntry& e : ft_entries_)
        if (e.option.ix_ref == option.ix_ref && *e.exp == *exp) return {};
    if (!ctx.index_stores())
        return Error::make(ErrorKind::Internal,
                           "full-text indexes need the datastore's index stores");
    kvs::Transaction& tx = *ctx.tx();
    // An index is opened once per name and then shared by the operators that use it.
    auto it = ft_indexes_.find(def.name);
    if (it == ft_indexes_.end()) {
        const key::index::IndexKeyBase base(ns, db, def);
        auto ix = QVR_TRY(idx::ft::FtIndex::open(tx, *ctx.index_stores(), ns, db, base, *params,
                                                 idx::trees::StoreMode::Read));
        it = ft_indexes_.emplace(def.name, std::move(ix)).first;
    }
    const idx::ft::AnalyzerFunction fn = search::analyzer_function(ctx, opt);
    auto entry = QVR_TRY(idx::ft::FtEntry::make(tx, it->second, m->query, &fn));
    // `@1@` on two different operands would leave a later lookup of reference 1 ambiguous, so the
    // second is an error. The same operand on the same index has already returned above and does
    // not clash with itself.
    if (m->reference)
        for (const FtMatchEntry& e : ft_entries_)
            if (e.reference == m->reference)
                return Error::make(ErrorKind::DuplicatedMatchRef, uint64_t{*m->reference});
    // A record link's field (`author.name`) is served by the linked table's index: the
    // option's idiom is then the part past the link, not the operand as written.
    const auto& b = std::get<sql::Expression::Binary>(exp->v);
    const sql::Value* side = option.id_pos == IdiomPosition::Left    ? &b.l
                             : option.id_pos == IdiomPosition::Right ? &b.r
                                                                     : nullptr;
    const auto* written = side != nullptr ? side->get_if<sql::Idiom>() : nullptr;
    // True only when the index belongs to this table and covers the operand exactly as written.
    // `matches` looks a record up in the index by its id on the strength of this; were it true for
    // a linked table's index, the id would be sought among another table's documents.
    const bool local = def.what == table_ && option.id && written && *written == *option.id;
    ft_entries_.push_back(
        FtMatchEntry{std::move(exp), option, m->reference, std::move(entry), local, on_view, {}});
    return {};
}

// The first entry with an equal expression answers. It either looks the record's document up in
// the index or analyses the value at hand; having no entry at all is an error, not a false.
Result<bool> PlannedExecutor::matches(const sql::Context& ctx, const sql::Options& opt,
                                      const sql::Expression& exp, const sql::Thing& rid,
                                      const sql::Value& l, const sql::Value& r) const {
    for (const FtMatchEntry& e : ft_entries_) {
        if (!e.exp || !(*e.exp == exp)) continue;
        kvs::Transaction& tx = *ctx.tx();
        if (!e.local || e.on_view) {
            // The record is not in the index, or not as the reader sees it: its value on the
            // idiom's side, evaluated on her view, is analysed.
            const sql::Value* value = e.option.id_pos == IdiomPosition::Left    ? &l
                                      : e.option.id_pos == IdiomPosition::Right ? &r
                                                                                : nullptr;
            // With the idiom on neither side there is no value to analyse, so nothing matches.
            if (value == nullptr) return false;
            const idx::ft::AnalyzerFunction fn = search::analyzer_function(ctx, opt);
            return e.entry->matches_value(tx, *value, &fn);
        }
        const std::optional<idx::DocId> doc = QVR_TRY(e.entry->lookup_doc_id(tx, rid));
        // A record the index holds no document for does not match.
        return doc && e.entry->matches(*doc);
    }
    return Error::make(ErrorKind::NoIndexFoundForMatch, expression_text(exp));
}

// Reduces a number to its low eight bits, and gives none for a value that is no number. 257
// becomes 1, -1 becomes 255 and 1.9 becomes 1.
std::optional<uint8_t> match_reference(const sql::Value& v) {
    const sql::Number* n = v.get_if<sql::Number>();
    if (n == nullptr) return std::nullopt;
    int64_t i = 0;
    if (n->is_int()) {
        i = n->int_value();
    } else if (n->is_float()) {
        // Truncated toward zero, saturating at the bounds; NaN is 0.
        const double f = n->float_value();
        // These tests must precede the cast, since converting NaN or a value outside the int64
        // range is undefined. The upper bound uses >= because 2^63 is already one too large, the
        // lower one < because -2^63 still fits.
        if (std::isnan(f))
            i = 0;
        else if (f >= 0x1p63)
            i = std::numeric_limits<int64_t>::max();
        else if (f < -0x1p63)
            i = std::numeric_limits<int64_t>::min();
        else
            i = static_cast<int64_t>(f);
    } else {
        const auto whole = n->decimal_value().trunc_i128();
        // A decimal outside the range leaves `i` at 0, where a float saturates.
        if (whole >= std::numeric_limits<int64_t>::min() &&
            whole <= std::numeric_limits<int64_t>::max())
            i = static_cast<int64_t>(whole);
    }
    // Going through the unsigned type gives negative numbers a defined wrap-around before the
    // mask.
    return static_cast<uint8_t>(static_cast<uint64_t>(i) & 0xFF);
}

// Entries without a reference cannot match, because `r` holds a value here. At most one entry can,
// as `add_ft_entry` refuses a reference already in use.
const FtMatchEntry* PlannedExecutor::ft_entry(const sql::Value& reference) const {
    const std::optional<uint8_t> r = match_reference(reference);
    if (!r) return nullptr;
    for (const FtMatchEntry& e : ft_entries_)
        if (e.reference == r) return &e;
    return nullptr;
}

// Does not stop at the first hit: one expression may be entered once for each index that serves
// it.
void PlannedExecutor::order_by_score(const sql::Expression& exp, bool descending) {
    for (FtMatchEntry& e : ft_entries_)
        if (e.exp && *e.exp == exp) e.by_score = descending;
}

// Tries three sources in a fixed order: a list an index search left, the gathered results when the
// stage is Iterate, and otherwise measuring the record now.
Result<bool> PlannedExecutor::knn(const sql::Context& ctx, const sql::Options& opt,
                                  const sql::Thing& rid, const sql::CursorDoc& doc,
                                  const sql::Expression& exp, const IterationStage* stage) const {
    // An index search found its records before iteration, whatever the stage.
    if (const KnnResultList* found = index_knn(exp)) return found->distance(rid).has_value();
    const auto* iterate =
        stage != nullptr ? std::get_if<IterationStage::Iterate>(&stage->v) : nullptr;
    // While iterating, the gathered results alone decide, and a stage without results answers
    // false. Measuring here instead would accept any record with a usable vector.
    if (iterate != nullptr) return iterate->results && iterate->results->contains(exp, rid);
    const auto probe = std::shared_ptr<const sql::Expression>(std::shared_ptr<void>(), &exp);
    const auto it = bruteforce_knn_.find(probe);
    if (it == bruteforce_knn_.end()) return false;
    // Outside the pass that keeps records, a record is only measured: what it answers then
    // decides nothing.
    return measure_knn(ctx, opt, rid, doc, it->second);
}

// True says that the record passed the rest and has a distance, not that it is among the k
// nearest. That is known only after all records have been measured.
Result<bool> PlannedExecutor::measure_knn(const sql::Context& ctx, const sql::Options& opt,
                                          const sql::Thing& rid, const sql::CursorDoc& doc,
                                          const BruteForceKnnEntry& entry) const {
    // The k nearest are counted among the records the conditions AND-ed with the operator let
    // through, so that neither the order of the operands nor the operators around it change
    // which records are found.
    if (entry.rest && !QVR_TRY(entry.rest->compute(ctx, opt, &doc)).is_truthy()) return false;
    // Computed after the rest has passed, so a record refused there cannot raise an error from
    // this idiom.
    const sql::Value field = QVR_TRY(sql::compute(entry.idiom, ctx, opt, &doc));
    const std::optional<sql::Number> d = QVR_TRY(measured(entry.measure, field));
    if (!d) return false;
    entry.candidates->add(*d, rid);
    return true;
}

// Also true when there is no brute-force operator, as `all_of` is for an empty range.
bool PlannedExecutor::rests_imply(const sql::Expression& exp) const {
    return std::all_of(bruteforce_knn_.begin(), bruteforce_knn_.end(),
                       [&](const auto& e) { return in_rest(e.second.rest, exp); });
}

// Measures the record for each operator in turn and ignores whether it was taken; the first error
// ends the pass.
Status PlannedExecutor::collect_knn(const sql::Context& ctx, const sql::Options& opt,
                                    const sql::Thing& rid, const sql::CursorDoc& doc) const {
    for (const auto& [exp, entry] : bruteforce_knn_)
        QVR_CHECK(measure_knn(ctx, opt, rid, doc, entry));
    return {};
}

// To be called once the measuring is over: `kept` gives copies, so records added later do not
// reach `out`.
void PlannedExecutor::collect_knn_results(KnnBruteForceResults& out) const {
    for (const auto& [exp, entry] : bruteforce_knn_)
        out.insert(table_, exp, entry.candidates->kept(), entry.gives_distance);
}

void PlannedExecutor::add_index_knn(Shared<sql::Expression> exp,
                                    std::shared_ptr<const KnnResultList> list) {
    index_knn_.emplace_back(std::move(exp), std::move(list));
}

// The list stays owned by the executor. Null means that no index search answered this operator,
// and `knn` then goes on to its other sources.
const KnnResultList* PlannedExecutor::index_knn(const sql::Expression& exp) const {
    for (const auto& [e, list] : index_knn_)
        if (*e == exp) return list.get();
    return nullptr;
}

Result<sql::Number> vector_distance(const sql::Distance& d, const std::vector<sql::Number>& a,
                                    const std::vector<sql::Number>& b) {
    // The measures the vector built-ins share are computed by them, errors and all.
    return std::visit(
        [&]<typename M>(const M& m) -> Result<sql::Number> {
            if constexpr (std::is_same_v<M, sql::Distance::Chebyshev>) {
                return fnc::vector::chebyshev_distance(a, b);
            } else if constexpr (std::is_same_v<M, sql::Distance::Euclidean>) {
                return fnc::vector::euclidean_distance(a, b);
            } else if constexpr (std::is_same_v<M, sql::Distance::Manhattan>) {
                return fnc::vector::manhattan_distance(a, b);
            } else if constexpr (std::is_same_v<M, sql::Distance::Minkowski>) {
                return fnc::vector::minkowski_distance(a, b, m.order);
            } else if constexpr (std::is_same_v<M, sql::Distance::Jaccard>) {
                return fnc::vector::jaccard_similarity(a, b);
            } else if constexpr (std::is_same_v<M, sql::Distance::Pearson>) {
                return fnc::vector::pearson_similarity(a, b);
            } else if constexpr (std::is_same_v<M, sql::Distance::Hamming>) {
                // The loop indexes `b` by the length of `a`, so unequal lengths must be turned
                // away first.
                QVR_CHECK(fnc::vector::check_same_dimension("vector::distance::hamming", a, b));
                int64_t differ = 0;
                // Counts the positions that differ: [1, 2, 3] against [1, 0, 3] gives 1.
                for (size_t i = 0; i < a.size(); ++i) differ += a[i] == b[i] ? 0 : 1;
                return sql::Number(differ);
            } else {
                // This last branch takes whatever type has none of its own, so a new measure needs
                // a branch above or it would be computed as a cosine.
                QVR_CHECK(fnc::vector::check_same_dimension("vector::distance::cosine", a, b));
                sql::Number dot(int64_t{0});
                double na = 0, nb = 0;
                for (size_t i = 0; i < a.size(); ++i) {
                    // The dot product stays in Number arithmetic, where a step can fail and end
                    // the calculation, while the squared lengths are summed as doubles.
                    dot = QVR_TRY(
                        fnc::vector::num_add(dot, QVR_TRY(fnc::vector::num_mul(a[i], b[i]))));
                    const double x = a[i].to_float(), y = b[i].to_float();
                    na += x * x;
                    nb += y * y;
                }
                // For [3, 4] and [4, 3] the dot product is 24 and both squared lengths are 25, so
                // the quotient is 24 / (5 * 5) = 0.96 and the distance 0.04.
                const sql::Number q =
                    QVR_TRY(fnc::vector::num_div(dot, sql::Number(std::sqrt(na) * std::sqrt(nb))));
                return fnc::vector::num_sub(sql::Number(int64_t{1}), q);
            }
        },
        d.v);
}

Result<sql::Value> index_operator(const sql::Expression& exp, const sql::Value& l,
                                  const sql::Value& r, const sql::Context& ctx,
                                  const sql::Options& opt, const sql::CursorDoc* doc,
                                  const OperatorScope& scope) {
    // Indexes and neighbour lists are searched by record id, so a value without one cannot be
    // found in them.
    if (doc == nullptr || doc->rid == nullptr) return sql::Value(false);
    const sql::Thing& rid = *doc->rid;
    // The current executor is used only for a record of its own table; for another table's record
    // the planner is asked for that table's executor.
    const PlannedExecutor* qe =
        scope.current != nullptr && scope.current->table() == rid.tb ? scope.current : nullptr;
    if (qe == nullptr && scope.planner != nullptr) qe = scope.planner->executor(rid.tb);
    if (qe == nullptr) return sql::Value(false);
    // The iterator produced this record by the very same expression, so the search need not be
    // repeated.
    if (scope.ref && qe->is_iterator_expression(*scope.ref, exp)) return sql::Value(true);
    const auto& b = std::get<sql::Expression::Binary>(exp.v);
    if (std::holds_alternative<sql::Operator::Matches>(b.o.v))
        return sql::Value(QVR_TRY(qe->matches(ctx, opt, exp, rid, l, r)));
    // Any operator other than a match is taken as a nearest-neighbour one, so callers must send no
    // others here.
    return sql::Value(QVR_TRY(qe->knn(ctx, opt, rid, *doc, exp, scope.stage)));
}

}  // namespace engine::dbs
