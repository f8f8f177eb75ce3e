/*
 * Searches and changes one layer's links in memory, and turns them into stored chunks and back. An
 * insertion walks the layer for near elements, lets the heuristic choose among them, links both
 * ways and trims neighbours that grew past m_max; a removal takes the element out and chooses new
 * sets for its former neighbours. Both change the layer through `touch` and `release`, which keep
 * the three element tables in step and note the changed records, then end in one `save` into the
 * held-back writes. `load` reads the chunks through the transaction instead and replaces the
 * tables.
 */
#include "engine/idx/vector/hnsw/layer.hpp"

#include <cstring>

#include "engine/err/error.hpp"
#include "engine/kvs/transaction.hpp"

namespace engine::idx::vector::hnsw {

namespace {

// Writes `v` big-endian into the `width` bytes at `p`; answers the end.
uint8_t* put_be(uint8_t* p, uint64_t v, size_t width) {
    for (size_t i = width; i-- > 0;) *p++ = static_cast<uint8_t>(v >> (8 * i));
    return p;
}

// Appends to the buffer. The write position is computed after the resize, which may move the
// storage.
void put_be(revision::Buffer& out, uint64_t v, size_t width) {
    out.resize(out.size() + width);
    put_be(out.data() + out.size() - width, v, width);
}

// Swaps the bytes and stores them at once: on a little-endian host the result equals `put_be` with
// width 8.
uint8_t* put_be64(uint8_t* p, uint64_t v) {
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
    return p + 8;
}

// Reads `width` bytes, at most 8, without a bounds check: `load` compares what is left of the
// image before each call.
uint64_t get_be(const uint8_t* p, size_t width) {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v = v << 8 | p[i];
    return v;
}

Error corrupted_layer() {
    return Error::make(ErrorKind::CorruptedIndex, "HnswLayer::load");
}

}  // namespace

// Chunk 0 holds the count, so the element at index i has chunk i + 1 and slot 0 can mean "not
// here": the first element gets chunk 1. Adding an element may reallocate `sets_`, so a set
// pointer taken before a call for a new element must not be used after it.
template <typename S>
void HnswLayer<S>::touch(ElementId id) {
    if (chunk_of_.get(id) == 0) {
        in_chunk_.push_back(id);
        sets_.push_back(new_set());
        chunk_of_.set(id, static_cast<uint32_t>(in_chunk_.size()));
    }
    dirty_.push_back(id);
}

// With elements 7, 4, 9 in chunks 1 to 3, releasing 4 moves 9 into chunk 2 and marks it dirty,
// because its record must now be written there. The next save finds one chunk fewer and deletes
// chunk 3. An id the layer does not hold changes nothing.
template <typename S>
void HnswLayer<S>::release(ElementId id) {
    const uint32_t chunk = chunk_of_.get(id);
    if (chunk == 0) return;
    chunk_of_.set(id, 0);
    const ElementId last = in_chunk_.back();
    if (last != id) {
        in_chunk_[chunk - 1] = last;
        sets_[chunk - 1] = std::move(sets_.back());
        chunk_of_.set(last, chunk);
        dirty_.push_back(last);
    }
    in_chunk_.pop_back();
    sets_.pop_back();
}

// A neighbour's set may reach m_max + 1 here, which is why sets are made with room for one more
// than the layer's limit; `insert` trims them afterwards. A member not yet on the layer is put on
// it by `touch`.
template <typename S>
std::vector<ElementId> HnswLayer<S>::add_element(ElementId q, S set) {
    std::vector<ElementId> linked;
    linked.reserve(set.len());
    for (ElementId e : set) {
        touch(e);
        get_mut(e)->insert(q);
        linked.push_back(e);
    }
    // Last, since the loop above still reads `set`, which is moved from here.
    insert_entry(q, std::move(set));
    return linked;
}

template <typename S>
std::optional<S> HnswLayer<S>::take_element(ElementId id) {
    S* set = get_mut(id);
    if (set == nullptr) return std::nullopt;
    // Moved out before `release`, which may put the last element's set into this slot.
    S removed = std::move(*set);
    release(id);
    // Only the sets of the listed neighbours are visited. One that has no entry is skipped rather
    // than created, as `touch` alone would do.
    for (ElementId n : removed)
        if (S* ns = get_mut(n)) {
            ns->remove(id);
            touch(n);
        }
    return removed;
}

namespace {

// Admits every candidate, keeping the ef nearest.
struct AdmitAll {
    // Answering true makes the walk read the farthest distance again, so its bound follows each
    // push.
    uint64_t ef;
    Result<bool> operator()(Point, double d, ElementId e, WalkResults& w) const {
        w.push_within(d, e, ef);
        return true;
    }
};

}  // namespace

// The ids in `c` should already be in `v`, or the walk may meet them again through a neighbour and
// queue them twice.
template <typename S>
Result<DistanceQueue> HnswLayer<S>::search_candidates(Transaction& tx, HnswElements& el, Point q,
                                                      DistanceQueue c, VisitedSet v,
                                                      DistanceQueue w, uint64_t ef) const {
    WalkResults found =
        QVR_TRY(walk(tx, el, q, WalkCandidates(c), std::move(v), WalkResults(w), ef, AdmitAll{ef}));
    return std::move(found).to_queue();
}

template <typename S>
Result<DistanceQueue::Pair> HnswLayer<S>::search_single(Transaction& tx, HnswElements& el, Point q,
                                                        double d_ep, ElementId ep) const {
    // The results start with ep and keep one: never empty.
    return QVR_TRY(search_nearest(tx, el, q, d_ep, ep, 1)).front();
}

template <typename S>
Result<std::vector<DistanceQueue::Pair>> HnswLayer<S>::search_nearest(Transaction& tx,
                                                                      HnswElements& el, Point q,
                                                                      double d_ep, ElementId ep,
                                                                      uint64_t ef) const {
    // Room for what a walk of this breadth mostly holds, instead of growing step by step; a
    // breadth the query asks for is bounded by the elements there are.
    const uint64_t breadth = std::min<uint64_t>(ef, el.next_element_id());
    // The entry point goes into the candidates, the results and the visited set: it is expanded,
    // can be an answer itself, and is not met again.
    WalkCandidates c;
    c.reserve(2 * breadth + m_max_);
    c.push(d_ep, ep);
    WalkResults w;
    w.reserve(breadth + 1);
    w.push(d_ep, ep);
    WalkResults found =
        QVR_TRY(walk(tx, el, q, std::move(c), VisitedSet{ep}, std::move(w), ef, AdmitAll{ef}));
    return std::move(found).sorted();
}

// `x` starts the walk and is marked visited but is left out of the results, so its neighbours are
// explored while `x` itself cannot be the answer. It must still be on the layer, since the walk
// reads its set; without a distance for `x` there are no candidates and the answer is empty.
template <typename S>
Result<std::optional<ElementId>> HnswLayer<S>::search_single_excluding(Transaction& tx,
                                                                       HnswElements& el, Point q,
                                                                       ElementId x,
                                                                       uint64_t ef) const {
    DistanceQueue c;
    if (const std::optional<double> d = QVR_TRY(el.get_distance(tx, q, x))) c.push(*d, x);
    const DistanceQueue w =
        QVR_TRY(search_candidates(tx, el, q, std::move(c), VisitedSet{x}, DistanceQueue{}, ef));
    if (const auto first = w.peek_first()) return std::optional(first->second);
    return std::optional<ElementId>();
}

// Empty when `e` has no vector; members without one are left out.
template <typename S>
Result<DistanceQueue> HnswLayer<S>::neighbours_by_distance(Transaction& tx, HnswElements& el,
                                                           ElementId e, const S& set) const {
    DistanceQueue out;
    const Point e_pt = QVR_TRY(el.point(tx, e));
    if (e_pt == nullptr) return out;
    out.reserve(set.len());
    for (ElementId f : set) {
        const Point f_pt = QVR_TRY(el.point(tx, f));
        if (f_pt != nullptr) out.push(el.distance(e_pt, f_pt), f);
    }
    return out;
}

template <typename S>
Result<DistanceQueue> HnswLayer<S>::insert(Transaction& tx, LayerWrites& out, LayerState& st,
                                           HnswElements& el, NeighbourHeuristic h, uint64_t ef,
                                           ElementId q, Point q_pt, DistanceQueue e) {
    // The entry points serve as candidates and as first results, and are marked visited so that
    // the walk does not admit them twice.
    DistanceQueue w0 = e;
    VisitedSet v{};
    w0.each([&](double, ElementId id) { v.insert(id); });
    DistanceQueue w =
        QVR_TRY(search_candidates(tx, el, q_pt, std::move(e), std::move(v), std::move(w0), ef));
    // Copied because the selection consumes `w`, while the layer below needs the whole search
    // result and not just the chosen neighbours.
    DistanceQueue answer = w;
    S chosen = new_set();
    QVR_CHECK(select_neighbours(h, tx, el, *this, q, q_pt, std::move(w), std::nullopt, chosen));
    // From here the links in memory differ from the stored ones until `save`; an error on the way
    // leaves them so, and the index must then reload.
    for (ElementId n : add_element(q, std::move(chosen))) {
        const S* set = get(n);
        // With m_max 4, a neighbour that held 4 links and gained `q` now has 5, and its set is
        // chosen again from those 5. `q` competes like the others and may be dropped.
        if (set == nullptr || set->len() <= m_max_) continue;
        const Point n_pt = QVR_TRY(el.point(tx, n));
        if (n_pt == nullptr) continue;
        DistanceQueue c = QVR_TRY(neighbours_by_distance(tx, el, n, *set));
        S renewed = new_set();
        QVR_CHECK(
            select_neighbours(h, tx, el, *this, n, n_pt, std::move(c), std::nullopt, renewed));
        // Replaces only n's own set: a member dropped from it keeps its link to `n`, so links need
        // not stay mutual.
        insert_entry(n, std::move(renewed));
    }
    QVR_CHECK(save(out, st));
    return answer;
}

template <typename S>
Result<bool> HnswLayer<S>::remove_element(Transaction& tx, LayerWrites& out, LayerState& st,
                                          HnswElements& el, NeighbourHeuristic h, ElementId e,
                                          uint64_t ef) {
    // Taken out first, so that the searches below run on a layer without `e`. The returned set
    // tells which elements lost a link.
    const std::optional<S> removed = take_element(e);
    if (!removed) return false;
    for (ElementId q : *removed) {
        const Point q_pt = QVR_TRY(el.point(tx, q));
        if (q_pt == nullptr) continue;
        // The search also starts from e's other former neighbours, which lie near q: from q's
        // own remaining links alone it cannot cross to the elements only e linked it to, and
        // removing an element that bridged two parts of the layer would cut it in two.
        DistanceQueue c;
        // `e` counts as visited because sets that still name it could otherwise bring it back as a
        // neighbour. `q` is a candidate but not a result, so it is not linked to itself.
        VisitedSet v{q, e};
        if (const std::optional<double> d = QVR_TRY(el.get_distance(tx, q_pt, q))) c.push(*d, q);
        DistanceQueue w;
        for (ElementId o : *removed) {
            if (o == q || !v.insert(o)) continue;
            if (const std::optional<double> d = QVR_TRY(el.get_distance(tx, q_pt, o))) {
                c.push(*d, o);
                w.push(*d, o);
                // Keeps the starting results within ef; the farther ones remain candidates and are
                // still expanded if the walk gets to them.
                if (w.len() > ef) w.pop_last();
            }
        }
        c = QVR_TRY(search_candidates(tx, el, q_pt, std::move(c), std::move(v), std::move(w), ef));
        S renewed = new_set();
        // `e` is passed as the id to ignore, so that extending the candidates through their
        // neighbours does not reintroduce it.
        QVR_CHECK(select_neighbours(h, tx, el, *this, q, q_pt, std::move(c), e, renewed));
        insert_entry(q, std::move(renewed));
    }
    QVR_CHECK(save(out, st));
    return true;
}

template <typename S>
Result<bool> HnswLayer<S>::add_empty_node(LayerWrites& out, LayerState& st, ElementId id) {
    if (get(id) != nullptr) return false;
    touch(id);
    QVR_CHECK(save(out, st));
    return true;
}

// A record is the id in 8 bytes, the neighbour count in 2 and 8 bytes for each neighbour: 3
// neighbours take 34 bytes. The chunk number is looked up at save time, so an element moved by
// `release` is written to its final place.
template <typename S>
Status HnswLayer<S>::put_record(LayerWrites& out, ElementId id, const S& set) const {
    // Sized once, into the buffer the chunk held before: a record is written for every
    // element an insertion links.
    revision::Buffer& b = out.put(level_, chunk_of_.get(id));
    b.resize(10 + 8 * set.len());
    uint8_t* p = put_be64(b.data(), id);
    p = put_be(p, set.len(), 2);
    for (ElementId n : set) p = put_be64(p, n);
    return {};
}

// One chunk per element record, not the whole layer in 100,000-byte pieces on every save: an
// insertion into 10,000 elements then writes a few kilobytes instead of 2.7 MB, about 1.3 ms
// instead of 64 ms (bench/hnsw_layer_bench). The chunks joined are the same stored form either
// way, so `load` reads both.
template <typename S>
Status HnswLayer<S>::save(LayerWrites& out, LayerState& st) {
    const auto chunks = static_cast<uint32_t>(in_chunk_.size() + 1);
    const uint32_t old = st.chunk_count;
    // Single records can be replaced only if the store holds the layout this layer last saved or
    // loaded. A different chunk count means it does not, and a count of 0 means nothing is stored
    // yet.
    const bool all = rewrite_all_ || old == 0 || old != stored_chunks_;
    st.chunk_count = chunks;
    revision::Buffer& count = out.put(level_, 0);
    // The buffer may still hold an earlier count from the same transaction, and `put_be` appends.
    count.clear();
    put_be(count, in_chunk_.size(), 4);
    if (all) {
        for (size_t i = 0; i < in_chunk_.size(); ++i)
            QVR_CHECK(put_record(out, in_chunk_[i], sets_[i]));
    } else {
        // An element can be touched several times in one change, so repeats are dropped to write
        // its record once. Ids that have left the layer find no set and are skipped.
        std::sort(dirty_.begin(), dirty_.end());
        dirty_.erase(std::unique(dirty_.begin(), dirty_.end()), dirty_.end());
        for (ElementId id : dirty_)
            if (const S* set = get(id)) QVR_CHECK(put_record(out, id, *set));
    }
    // With 4 chunks stored and 2 elements left, 3 chunks remain and chunk 3 is deleted; left in
    // place, it would outlive the layer's shrinking.
    for (uint32_t i = chunks; i < old; ++i) out.del(level_, i);
    dirty_.clear();
    rewrite_all_ = false;
    stored_chunks_ = chunks;
    ++st.version;
    return {};
}

template <typename S>
Status HnswLayer<S>::load(Transaction& tx, const LayerState& st) {
    std::string image;
    // Where each chunk ends in the image, to tell whether the chunks hold one record each.
    std::vector<size_t> ends;
    ends.reserve(st.chunk_count);
    for (uint32_t i = 0; i < st.chunk_count; ++i) {
        const key::Key k = QVR_TRY(key::index::Hl::encode(ikb_, level_, i));
        const std::optional<std::string> chunk = QVR_TRY(tx.get(k));
        if (!chunk)
            return Error::make(
                ErrorKind::Unreachable,
                std::string(__FILE__) + ":" + std::to_string(__LINE__) + ": Missing chunk");
        image += *chunk;
        ends.push_back(image.size());
    }
    // Decoded apart and swapped in whole, so that a corrupt image leaves the layer as it was.
    std::vector<ElementId> order;
    std::vector<S> sets;
    IdSlots chunks;
    bool one_per_chunk = true;
    if (!image.empty()) {
        const auto* begin = reinterpret_cast<const uint8_t*>(image.data());
        const auto* p = begin;
        const uint8_t* end = p + image.size();
        if (end - p < 4) return corrupted_layer();
        const uint64_t count = get_be(p, 4);
        p += 4;
        // Two records with 3 and 0 neighbours, one per chunk, end at 4, 38 and 48. The size test
        // also keeps `ends[i + 1]` in range in the loop below.
        one_per_chunk = ends[0] == 4 && ends.size() == count + 1;
        // A record takes at least 10 bytes, so the bytes left bound the reservation even when a
        // corrupt count claims far more.
        const size_t reserve = std::min<uint64_t>(count, static_cast<uint64_t>(end - p) / 10);
        order.reserve(reserve);
        sets.reserve(reserve);
        for (uint64_t i = 0; i < count; ++i) {
            if (end - p < 10) return corrupted_layer();
            const ElementId id = get_be(p, 8);
            const size_t n = get_be(p + 8, 2);
            p += 10;
            if (static_cast<size_t>(end - p) < 8 * n) return corrupted_layer();
            S set = new_set();
            for (size_t j = 0; j < n; ++j, p += 8) {
                const ElementId nb = get_be(p, 8);
                // A repeated neighbour is skipped before the capacity test, so repeats alone do
                // not make a full set count as corrupt.
                if (set.contains(nb)) continue;
                if (set.len() == S::kCapacity) return corrupted_layer();
                set.insert(nb);
            }
            if (one_per_chunk && static_cast<size_t>(p - begin) != ends[i + 1])
                one_per_chunk = false;
            // A later record of the same element replaces the earlier one.
            if (const uint32_t c = chunks.get(id); c != 0) {
                sets[c - 1] = std::move(set);
                // The layer now has fewer elements than the store has records, so the chunk
                // numbers no longer match and the next save must write everything.
                one_per_chunk = false;
            } else {
                order.push_back(id);
                sets.push_back(std::move(set));
                chunks.set(id, static_cast<uint32_t>(order.size()));
            }
        }
    }
    in_chunk_ = std::move(order);
    sets_ = std::move(sets);
    chunk_of_ = std::move(chunks);
    dirty_.clear();
    stored_chunks_ = st.chunk_count;
    rewrite_all_ = !one_per_chunk;
    return {};
}

// ---- neighbour selection ----

namespace {

// Adds the neighbours of the candidates, one hop out. Finds are gathered in `added` and pushed
// after the loop, so they are not expanded in turn; `q`, the ignored id and ids already seen are
// left out.
template <typename S>
Status extend_candidates(Transaction& tx, HnswElements& el, const HnswLayer<S>& layer, ElementId q,
                         Point q_pt, DistanceQueue& c, std::optional<ElementId> ignore) {
    std::unordered_set<ElementId> seen = c.to_set();
    if (ignore) seen.insert(*ignore);
    std::vector<DistanceQueue::Pair> added;
    added.reserve(std::min(c.len(), layer.m_max()));
    for (const auto& [d, e] : c.to_vec()) {
        const S* set = layer.get(e);
        if (set == nullptr) continue;
        for (ElementId n : *set) {
            if (n == q || !seen.insert(n).second) continue;
            const std::optional<double> dn = QVR_TRY(el.get_distance(tx, q_pt, n));
            if (dn) added.emplace_back(*dn, n);
        }
    }
    for (const auto& [d, n] : added) c.push(d, n);
    return {};
}

// The members a selection has chosen, with their points: each candidate is measured against
// every one of them, and their points are looked up once, when they are chosen.
template <typename S>
class Chosen {
  public:
    // `res` must be empty here: members already in it would have no points and would not be
    // measured against.
    explicit Chosen(S& res) : res_(res) {}
    Chosen(const Chosen&) = delete;
    Chosen& operator=(const Chosen&) = delete;

    size_t len() const { return res_.len(); }
    // Adds a member without its point, so later `is_closer` calls would not measure against it;
    // used only to fill up once the measuring is over.
    void insert(ElementId e) { res_.insert(e); }
    // Whether the candidate e at distance d_e lies no nearer to any member than to the
    // element; then it is chosen. A candidate without a vector is not.
    Result<bool> is_closer(Transaction& tx, HnswElements& el, double d_e, ElementId e) {
        const Point v_e = QVR_TRY(el.point(tx, e));
        if (v_e == nullptr) return false;
        const Point* pts = points();
        // A candidate at distance 5 is refused if a chosen member lies 3 from it, and accepted if
        // the nearest member lies exactly 5 away. This spreads the links over different directions
        // instead of one cluster.
        for (size_t i = 0; i < n_; ++i)
            if (d_e > el.distance(pts[i], v_e)) return false;
        const size_t before = res_.len();
        res_.insert(e);
        // Adds the point only if the set grew, so an id it already held is not measured twice.
        if (res_.len() > before) add_point(v_e);
        return true;
    }

  private:
    static constexpr size_t kInline = 32;
    const Point* points() const { return n_ <= kInline ? inline_.data() : more_.data(); }
    void add_point(Point p) {
        if (n_ < kInline) {
            inline_[n_++] = p;
            return;
        }
        // The 33rd point copies the 32 inline ones over; from then on `points()` reads `more_`,
        // which must hold them all.
        if (n_ == kInline) more_.assign(inline_.begin(), inline_.end());
        more_.push_back(p);
        ++n_;
    }

    S& res_;
    // The points of the members in `res_`, in the order chosen (a selection starts empty).
    std::array<Point, kInline> inline_;
    std::vector<Point> more_;
    size_t n_ = 0;
};

// When the candidates fit, all are taken without measuring them against each other. Otherwise they
// are tried nearest first, and fewer than m_max may be chosen.
template <typename S>
Status select_standard(Transaction& tx, HnswElements& el, const HnswLayer<S>& layer,
                       DistanceQueue c, S& res) {
    if (c.len() <= layer.m_max()) {
        to_dynamic_set(c, res);
        return {};
    }
    Chosen<S> chosen(res);
    while (const auto next = c.pop_first()) {
        const bool accepted = QVR_TRY(chosen.is_closer(tx, el, next->first, next->second));
        if (accepted && chosen.len() >= layer.m_max()) break;
    }
    return {};
}

// Like the standard selection, but free places go to refused candidates. With m_max 4, 6
// candidates and 2 accepted, the 2 nearest refused ones fill the set, since `pruned` is in order
// of distance.
template <typename S>
Status select_keep_pruned(Transaction& tx, HnswElements& el, const HnswLayer<S>& layer,
                          DistanceQueue c, S& res) {
    if (c.len() <= layer.m_max()) {
        to_dynamic_set(c, res);
        return {};
    }
    std::vector<ElementId> pruned;
    Chosen<S> chosen(res);
    while (const auto next = c.pop_first()) {
        const bool accepted = QVR_TRY(chosen.is_closer(tx, el, next->first, next->second));
        if (accepted && chosen.len() >= layer.m_max()) return {};
        if (!accepted) pruned.push_back(next->second);
    }
    for (ElementId id : pruned) {
        if (chosen.len() >= layer.m_max()) break;
        chosen.insert(id);
    }
    return {};
}

}  // namespace

// Extension comes first because it can push the candidate count past m_max, and that count decides
// whether the selection takes all or measures.
template <typename S>
Status select_neighbours(NeighbourHeuristic h, Transaction& tx, HnswElements& el,
                         const HnswLayer<S>& layer, ElementId q, Point q_pt, DistanceQueue c,
                         std::optional<ElementId> ignore, S& res) {
    const bool extend =
        h == NeighbourHeuristic::Extend || h == NeighbourHeuristic::ExtendKeepPruned;
    if (extend) QVR_CHECK(extend_candidates(tx, el, layer, q, q_pt, c, ignore));
    if (h == NeighbourHeuristic::KeepPruned || h == NeighbourHeuristic::ExtendKeepPruned)
        return select_keep_pruned(tx, el, layer, std::move(c), res);
    return select_standard(tx, el, layer, std::move(c), res);
}

// The template bodies live here and the header declares the layer kinds extern, so a set kind must
// be in `QVR_HNSW_SET_KINDS` to link.
#define QVR_HNSW_INSTANTIATE(S)                                                                \
    template class HnswLayer<S>;                                                               \
    template Status select_neighbours<S>(NeighbourHeuristic, Transaction&, HnswElements&,      \
                                         const HnswLayer<S>&, ElementId, Point, DistanceQueue, \
                                         std::optional<ElementId>, S&);
QVR_HNSW_SET_KINDS(QVR_HNSW_INSTANTIATE)
#undef QVR_HNSW_INSTANTIATE

}  // namespace engine::idx::vector::hnsw
