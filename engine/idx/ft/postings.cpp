#include "engine/idx/ft/postings.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

namespace engine::idx::ft {

using trees::TreeNodeKind;

Result<PlainTree> PlainTree::open(kvs::Transaction& tx, IndexStores& stores, key::Key state_key,
                                  trees::TreeNodeKind kind, trees::StoreMode mode, uint32_t order,
                                  uint32_t cache_size) {
    std::optional<std::string> v = QVR_TRY(tx.get(state_key));
    trees::BState st = v ? QVR_TRY(trees::BState::try_from_val(as_bytes(*v)))
                         : QVR_TRY(trees::BState::make(order));
    auto h = QVR_TRY(trees::TreeHandle<trees::TrieKeys>::open(tx, stores, std::move(kind), st, mode,
                                                              cache_size));
    // Its writer writes the index's totals, checked at commit, whenever it changes it.
    h.store.write_untracked();
    return PlainTree(stores, std::move(state_key), std::move(h));
}

Status PlainTree::finish(kvs::Transaction& tx) {
    auto next = QVR_TRY(handle_.finish(tx));
    if (!next) return {};
    revision::Buffer b;
    handle_.tree.state().write(b);
    QVR_CHECK(tx.set_untracked(state_key_, b));
    stores_->new_cache(tx, std::move(next));
    return {};
}

std::string doc_length_key(DocId doc) {
    std::string k(8, '\0');
    for (int i = 0; i < 8; ++i) k[i] = static_cast<char>(doc >> (56 - 8 * i));
    return k;
}

Result<DocLengths> DocLengths::open(kvs::Transaction& tx, IndexStores& stores,
                                    const key::index::IndexKeyBase& base, trees::StoreMode mode,
                                    uint32_t order, uint32_t cache_size) {
    key::Key sk = QVR_TRY(key::index::Bl::encode(base, std::nullopt));
    auto t = QVR_TRY(PlainTree::open(tx, stores, std::move(sk),
                                     TreeNodeKind(TreeNodeKind::Kind::DocLengths, base), mode,
                                     order, cache_size));
    return DocLengths(std::move(t));
}

Result<Postings> Postings::open(kvs::Transaction& tx, IndexStores& stores,
                                const key::index::IndexKeyBase& base, trees::StoreMode mode,
                                uint32_t order, uint32_t cache_size) {
    key::Key sk = QVR_TRY(key::index::Bp::encode(base, std::nullopt));
    auto t = QVR_TRY(PlainTree::open(tx, stores, std::move(sk),
                                     TreeNodeKind(TreeNodeKind::Kind::Postings, base), mode, order,
                                     cache_size));
    // A posting's key ends in its term id and document id, eight big-endian bytes each.
    key::Key k = QVR_TRY(key::index::Bf::encode(base, 0, 0));
    if (k.size() < 16) return corrupted("Postings::open");
    return Postings(std::move(t), std::string(k.begin(), k.end() - 16));
}

void Postings::write_key(char* at, TermId term, DocId doc) const {
    std::memcpy(at, prefix_.data(), prefix_.size());
    at += prefix_.size();
    // Both ids big-endian, each stored as one word.
    if constexpr (std::endian::native == std::endian::little) {
        term = __builtin_bswap64(term);
        doc = __builtin_bswap64(doc);
        std::memcpy(at, &term, 8);
        std::memcpy(at + 8, &doc, 8);
    } else {
        for (int i = 0; i < 8; ++i) {
            at[i] = static_cast<char>(term >> (56 - 8 * i));
            at[8 + i] = static_cast<char>(doc >> (56 - 8 * i));
        }
    }
}

std::string Postings::key(TermId term, DocId doc) const {
    std::string k(prefix_.size() + 16, '\0');
    write_key(k.data(), term, doc);
    return k;
}

Status Postings::update_posting(kvs::Transaction& tx, TermId term, DocId doc, uint64_t tf) {
    held_.push_back(Held{term, doc, tf});
    return {};
}

namespace {

// `held` in (term, doc) order, of one posting's frequencies the last one set last. A writer
// sets a document's frequencies after those of the documents before it, so that the documents
// mostly come in order: then a stable counting sort on the term id alone, a pass per 11 bits
// of the highest, orders the lot for a fraction of what a comparison sort costs. Otherwise (a
// document written twice, a savepoint's run) a stable comparison sort does.
// The buffers are left unset until written: a transaction's run is tens of thousands long.
template <typename Held>
std::unique_ptr<Held[]> sort_held(std::span<const Held> held) {
    const size_t n = held.size();
    auto out = std::make_unique_for_overwrite<Held[]>(n);
    uint64_t most = 0;
    bool docs_in_order = true;
    for (size_t i = 0; i < n; ++i) {
        most = std::max(most, held[i].term);
        if (i > 0 && held[i].doc < held[i - 1].doc) docs_in_order = false;
    }
    if (!docs_in_order || n < 64 || most == 0) {
        std::copy(held.begin(), held.end(), out.get());
        std::stable_sort(out.get(), out.get() + n, [](const Held& a, const Held& b) {
            return a.term != b.term ? a.term < b.term : a.doc < b.doc;
        });
        return out;
    }
    constexpr unsigned kDigit = 11;
    constexpr uint64_t kMask = (uint64_t{1} << kDigit) - 1;
    auto other = std::make_unique_for_overwrite<Held[]>(n);
    std::vector<uint32_t> counts(size_t{1} << kDigit);
    const Held* from = held.data();
    for (unsigned shift = 0; shift < 64 && (most >> shift) != 0; shift += kDigit) {
        std::fill(counts.begin(), counts.end(), 0);
        for (size_t i = 0; i < n; ++i) ++counts[(from[i].term >> shift) & kMask];
        uint32_t at = 0;
        for (uint32_t& c : counts) at += std::exchange(c, at);
        for (size_t i = 0; i < n; ++i) other[counts[(from[i].term >> shift) & kMask]++] = from[i];
        std::swap(out, other);
        from = out.get();
    }
    return out;
}

}  // namespace

Status Postings::apply_held(kvs::Transaction& tx) {
    if (applied_ == held_.size()) return {};
    const std::span<const Held> fresh = std::span<const Held>(held_).subspan(applied_);
    const std::unique_ptr<Held[]> sorted = sort_held(fresh);
    const std::span<const Held> run(sorted.get(), fresh.size());
    // Every posting key has the same length: they are written side by side into one buffer,
    // each from the shared prefix and the two ids, and go into the tree a leaf's worth at a
    // time. Of one posting's frequencies, the last one set is taken.
    const size_t width = prefix_.size() + 16;
    const auto keys = std::make_unique_for_overwrite<char[]>(run.size() * width);
    std::vector<trees::KeyEntry> entries;
    entries.reserve(run.size());
    char* at = keys.get();
    for (size_t i = 0; i < run.size(); ++i) {
        const Held& h = run[i];
        if (i + 1 < run.size() && run[i + 1].term == h.term && run[i + 1].doc == h.doc) continue;
        write_key(at, h.term, h.doc);
        entries.emplace_back(std::string_view(at, width), h.tf);
        at += width;
    }
    PlainTree::InsertFinger finger;
    QVR_CHECK(tree_.set_sorted(tx, entries, finger));
    if (marks_.empty()) {
        held_.clear();
        applied_ = 0;
    } else {
        applied_ = held_.size();
    }
    return {};
}

void Postings::savepoint_rolled_back() {
    tree_.savepoint_rolled_back();
    if (marks_.empty()) return;
    const Mark m = marks_.back();
    marks_.pop_back();
    held_.resize(m.held);
    applied_ = m.applied;
}

void Postings::savepoint_released() {
    tree_.savepoint_released();
    if (marks_.empty()) return;
    marks_.pop_back();
    if (marks_.empty() && applied_ > 0) {
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(applied_));
        applied_ = 0;
    }
}

Result<std::optional<uint64_t>> Postings::get_term_frequency(kvs::Transaction& tx, TermId term,
                                                             DocId doc) {
    QVR_CHECK(apply_held(tx));
    return tree_.get(tx, key(term, doc));
}

Postings::TermWalk Postings::walk(TermId term) const {
    return TermWalk{key(term, 0), {}};
}

Result<std::optional<uint64_t>> Postings::get_term_frequency(kvs::Transaction& tx, DocId doc,
                                                             TermWalk& w) {
    // The document id is the key's last eight bytes, big-endian.
    if (w.key.size() < 8) return corrupted("Postings::get_term_frequency");
    QVR_CHECK(apply_held(tx));
    char* at = w.key.data() + w.key.size() - 8;
    for (int i = 0; i < 8; ++i) at[i] = static_cast<char>(doc >> (56 - 8 * i));
    return tree_.get_from(tx, w.key, w.finger);
}

Result<std::optional<uint64_t>> Postings::remove_posting(kvs::Transaction& tx, TermId term,
                                                         DocId doc) {
    // The tree has every frequency set before, so that it tells what this one removes.
    QVR_CHECK(apply_held(tx));
    return tree_.remove(tx, key(term, doc));
}

std::vector<uint8_t> OffsetRecords::to_bytes() const {
    std::vector<uint32_t> words;
    words.reserve(1 + 4 * offsets.size());
    words.push_back(static_cast<uint32_t>(offsets.size()));
    for (const auto& o : offsets) words.push_back(o.index);
    for (const auto& o : offsets) {
        words.push_back(o.start);
        words.push_back(o.term_start);
        words.push_back(o.end);
    }
    std::vector<uint8_t> out;
    out.reserve(8 + 4 * words.size());
    put_le<uint64_t>(out, words.size());
    for (uint32_t w : words) put_le<uint32_t>(out, w);
    return out;
}

Result<OffsetRecords> OffsetRecords::try_from(std::span<const uint8_t> val) {
    OffsetRecords r;
    if (val.empty()) return r;
    ByteCursor in(val);
    uint64_t n_words = QVR_TRY(in.le<uint64_t>());
    if (n_words == 0) return corrupted("OffsetRecords::try_from(1)");
    if (n_words > in.remaining() / 4) return binary_encoding("unexpected end of input");
    std::vector<uint32_t> w(n_words);
    for (auto& x : w) x = QVR_TRY(in.le<uint32_t>());
    uint64_t n = w[0];
    if (n == 0) return r;
    bool older = n_words - 1 == 3 * n;
    size_t pos = 1 + n;
    auto next = [&](std::string_view label) -> Result<uint32_t> {
        if (pos >= w.size()) return corrupted(label);
        return w[pos++];
    };
    for (uint64_t i = 0; i < n; ++i) {
        if (1 + i >= w.size()) return corrupted("OffsetRecords::try_from(2)");
        Offset o;
        o.index = w[1 + i];
        o.start = QVR_TRY(next("OffsetRecords::try_from(3)"));
        o.term_start = older ? o.start : QVR_TRY(next("OffsetRecords::try_from(4)"));
        o.end = QVR_TRY(next("OffsetRecords::try_from(5)"));
        r.offsets.push_back(o);
    }
    return r;
}

Status Offsets::set_offsets(kvs::Transaction& tx, DocId doc, TermId term, const OffsetRecords& o) {
    key::Key k = QVR_TRY(key::index::Bo::encode(base_, doc, term));
    return tx.set_untracked(k, o.to_bytes());
}

Result<std::optional<OffsetRecords>> Offsets::get_offsets(kvs::Transaction& tx, DocId doc,
                                                          TermId term) {
    key::Key k = QVR_TRY(key::index::Bo::encode(base_, doc, term));
    std::optional<std::string> v = QVR_TRY(tx.get(k));
    if (!v) return std::optional<OffsetRecords>();
    return std::optional<OffsetRecords>(QVR_TRY(OffsetRecords::try_from(as_bytes(*v))));
}

Status Offsets::remove_offsets(kvs::Transaction& tx, DocId doc, TermId term) {
    key::Key k = QVR_TRY(key::index::Bo::encode(base_, doc, term));
    return tx.del_untracked(k);
}

}  // namespace engine::idx::ft
