/*
 * Finds index entries whose stored regex matches a looked-up value, which a lookup by the value's
 * own key would pass by. A lazy outer iterator turns the looked-up members into key regions on its
 * first read, then hands each call to an inner iterator that scans those regions front to back.
 * The inner one keeps its place by moving a region's start forward and dropping the region once a
 * scan comes back empty, so batches and counts draw on the same progress. The free functions
 * decide which values and columns are worth such a read and give the bare regions to callers that
 * only probe them.
 */
#include "engine/dbs/planner/regex_entries.hpp"

#include <algorithm>
#include <deque>
#include <utility>

#include "engine/dbs/iterator.hpp"
#include "engine/dbs/planner/nested_numbers.hpp"
#include "engine/key/index/entry.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/value.hpp"

namespace engine::dbs {

namespace {

constexpr auto kRegexKind = static_cast<uint32_t>(sql::ValueKind::Regex);

// One column's region of regexes under one list of leading values, and the values a regex
// there must match one of.
struct Region {
    // The start moves past each batch as it is read, so this is what remains of the region.
    KeyRange range;
    size_t column = 0;
    std::vector<sql::Value> values;
};

// Reads each region in turn and gives the entries whose regex, in the region's column, matches
// one of its values.
class RegexMatches final : public IndexIterator {
  public:
    RegexMatches(IteratorRef ref, std::deque<Region> regions)
        : details_(std::make_shared<const IteratorDetails>(
              IteratorDetails{ref, std::nullopt, std::nullopt})),
          regions_(std::move(regions)) {}

    Result<std::vector<IndexEntryRecord>> next_batch(const sql::Context& ctx, kvs::Transaction& tx,
                                                     uint32_t max) override {
        std::vector<IndexEntryRecord> out;
        QVR_CHECK(read(ctx, tx, max, [&](const kvs::Val& stored) -> Status {
            const auto bytes =
                std::span(reinterpret_cast<const uint8_t*>(stored.data()), stored.size());
            sql::Thing rid = QVR_TRY(revision::from_bytes<sql::Thing>(bytes));
            out.push_back(IndexEntryRecord{std::make_shared<const sql::Thing>(std::move(rid)),
                                           nullptr, details_});
            return {};
        }));
        return out;
    }

    // Counts entries, not distinct records: a record with matching entries in two regions counts
    // twice. It moves the same position as next_batch, so entries counted here are not given
    // there.
    Result<uint64_t> next_count(const sql::Context& ctx, kvs::Transaction& tx,
                                uint32_t max) override {
        uint64_t n = 0;
        QVR_CHECK(read(ctx, tx, max, [&](const kvs::Val&) -> Status {
            ++n;
            return {};
        }));
        return n;
    }

  private:
    // Hands the stored record ids of up to `max` matching entries to `take`; none at the end.
    template <typename F>
    Status read(const sql::Context& ctx, kvs::Transaction& tx, uint32_t max, F&& take) {
        // An empty scan is taken as the end of a region, so a scan for zero entries is never asked
        // for.
        const uint32_t want = max == 0 ? 1 : max;
        uint32_t taken = 0;
        // An empty batch means the end to the caller, so scanning goes on until something matches.
        // With max 2 and five regexes of which only the fourth matches, the first scan takes
        // nothing, the second takes one and returns it; the next call reads the fifth, finds the
        // region empty and ends.
        while (taken == 0 && !regions_.empty()) {
            // Asked before each scan, since a long region without a match would otherwise hold the
            // statement here.
            if (is_done(ctx, true)) return {};
            Region& r = regions_.front();
            const std::vector<kvs::KeyVal> kvs =
                QVR_TRY(tx.scan(kvs::KeyRange{r.range.beg, r.range.end}, want));
            if (kvs.empty()) {
                regions_.pop_front();
                continue;
            }
            // Moved past the whole batch, matching or not, so that no entry is read twice.
            r.range.beg = kvs::key_after(kvs.back().first);
            for (const auto& [k, v] : kvs) {
                const auto bytes = std::span(reinterpret_cast<const uint8_t*>(k.data()), k.size());
                const key::index::Index entry = QVR_TRY(key::index::Index::decode(bytes));
                if (r.column >= entry.values.size()) continue;
                const sql::Value& held = entry.values[r.column];
                if (!std::any_of(r.values.begin(), r.values.end(),
                                 [&](const sql::Value& x) { return x.equal(held); }))
                    continue;
                QVR_CHECK(take(v));
                ++taken;
            }
        }
        return {};
    }

    std::shared_ptr<const IteratorDetails> details_;
    std::deque<Region> regions_;
};

// The regions of the members' columns that a regex may match; leading columns that hold
// numbers stand in each form some entry begins with.
class RegexEqualIterator final : public IndexIterator {
  public:
    RegexEqualIterator(IteratorRef ref, std::string ns, std::string db, IndexRef ix,
                       std::vector<sql::Value> members, size_t from_column)
        : ref_(ref),
          ns_(std::move(ns)),
          db_(std::move(db)),
          ix_(std::move(ix)),
          members_(std::move(members)),
          from_column_(from_column) {}

    Result<std::vector<IndexEntryRecord>> next_batch(const sql::Context& ctx, kvs::Transaction& tx,
                                                     uint32_t max) override {
        if (!inner_) inner_ = QVR_TRY(open(tx));
        return inner_->next_batch(ctx, tx, max);
    }
    Result<uint64_t> next_count(const sql::Context& ctx, kvs::Transaction& tx,
                                uint32_t max) override {
        if (!inner_) inner_ = QVR_TRY(open(tx));
        return inner_->next_count(ctx, tx, max);
    }

  private:
    // Looks at each member column by column. The member [1, "abc"] on a two-column index skips
    // column 0, a number, and for column 1 asks which forms of 1 entries begin with; if both 1 and
    // 1.0 occur, "abc" is looked for in two regions.
    Result<IndexIteratorPtr> open(kvs::Transaction& tx) {
        const sql::DefineIndexStatement& def = ix_.def();
        std::deque<Region> regions;
        const auto add = [&](KeyRange range, size_t column, const sql::Value& v) {
            // Members of one list meet in the same region of the first column.
            for (Region& r : regions)
                if (r.range.beg == range.beg) {
                    // One region with several values gives an entry once even if its regex matches
                    // more than one of them: /a/ looked up for "ab" and "ac" would come twice from
                    // two regions.
                    r.values.push_back(v);
                    return;
                }
            regions.push_back(Region{std::move(range), column, {v}});
        };
        for (const sql::Value& m : members_) {
            const std::span<const sql::Value> cols = lookup_columns(m);
            for (size_t c = from_column_; c < cols.size() && c < def.cols.items.size(); ++c) {
                if (!regex_may_match(cols[c])) continue;
                if (c == 0) {
                    add(QVR_TRY(value_region(ns_, db_, def, {}, kRegexKind)), c, cols[c]);
                    continue;
                }
                std::vector<std::vector<sql::Value>> prefixes;
                {
                    // The lock is held for this one read of the leading columns' forms.
                    auto tr = tx.lock();
                    prefixes = QVR_TRY(nested_equal_lists(*tr, ns_, db_, def, cols.first(c)));
                }
                for (const std::vector<sql::Value>& p : prefixes)
                    add(QVR_TRY(value_region(ns_, db_, def, p, kRegexKind)), c, cols[c]);
            }
        }
        return IndexIteratorPtr(std::make_unique<RegexMatches>(ref_, std::move(regions)));
    }

    IteratorRef ref_;
    std::string ns_;
    std::string db_;
    IndexRef ix_;
    // Owned here because the lookup waits for the first read.
    std::vector<sql::Value> members_;
    size_t from_column_;
    IndexIteratorPtr inner_;
};

}  // namespace

// The span points into `columns`, which must outlive it. An empty array gives an empty span, so
// check before taking the first column.
std::span<const sql::Value> lookup_columns(const sql::Value& columns) {
    if (const sql::Array* a = columns.get_if<sql::Array>()) return a->items;
    return std::span(&columns, 1);
}

bool regex_may_match(const sql::Value& v) {
    return v.is<std::string>() || v.is<sql::Uuid>() || v.is<sql::Box<sql::Thing>>();
}

bool has_regex_match(const sql::Value& columns) {
    const std::span<const sql::Value> cols = lookup_columns(columns);
    return std::any_of(cols.begin(), cols.end(), regex_may_match);
}

bool has_regex_match_from(std::span<const sql::Value> members, size_t from_column) {
    return std::any_of(members.begin(), members.end(), [&](const sql::Value& m) {
        const std::span<const sql::Value> cols = lookup_columns(m);
        // The size test comes first because the start of the search would otherwise lie beyond the
        // end.
        return cols.size() > from_column &&
               std::any_of(cols.begin() + from_column, cols.end(), regex_may_match);
    });
}

IndexIteratorPtr make_regex_equal_iterator(IteratorRef ref, std::string ns, std::string db,
                                           IndexRef ix, std::vector<sql::Value> members,
                                           size_t from_column) {
    return std::make_unique<RegexEqualIterator>(ref, std::move(ns), std::move(db), std::move(ix),
                                                std::move(members), from_column);
}

// The leading values are used just as given, without looking for other numeric forms. For ["a", 5,
// "b"] from column 1 on a three-column index, 5 is skipped and "b" gives one region, under ["a",
// 5].
Result<std::vector<KeyRange>> regex_regions(std::string_view ns, std::string_view db,
                                            const sql::DefineIndexStatement& def,
                                            std::span<const sql::Value> columns,
                                            size_t from_column) {
    std::vector<KeyRange> out;
    for (size_t c = from_column; c < columns.size() && c < def.cols.items.size(); ++c)
        if (regex_may_match(columns[c]))
            out.push_back(QVR_TRY(value_region(ns, db, def, columns.first(c), kRegexKind)));
    return out;
}

}  // namespace engine::dbs
