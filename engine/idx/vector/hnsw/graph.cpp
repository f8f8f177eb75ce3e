/*
 * Keeps an HNSW graph in memory in step with its stored records, and inserts, removes and searches
 * elements in it. `new_graph` picks the neighbour-set kinds from m and m0 and answers an empty
 * graph, which `check_state` fills from the store. An insertion draws a level, goes down from the
 * entry point to that level, links the element from there to layer 0 and stores the new state. A
 * removal goes through the layers from the top and looks for a new entry point on the way if it
 * takes the current one. Searches go down the upper layers, then walk layer 0 with the full
 * breadth.
 */
#include "engine/idx/vector/hnsw/graph.hpp"

#include <sys/random.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/idx/vector/knn_results.hpp"
#include "engine/kvs/transaction.hpp"

namespace engine::idx::vector::hnsw {

namespace {

// xoshiro256++: 256 bits of state, seeded from the system's random source.
class LevelRng {
  public:
    LevelRng() {
        size_t got = 0;
        auto* p = reinterpret_cast<uint8_t*>(s_);
        // getrandom may give fewer bytes than asked, so the loop goes on from where the last call
        // stopped until all 32 are filled.
        while (got < sizeof s_) {
            const ssize_t n = getrandom(p + got, sizeof s_ - got, 0);
            if (n <= 0) fatal("no random source for the HNSW level draw");
            got += static_cast<size_t>(n);
        }
        // From an all-zero state the generator never leaves zero: each draw would be 0, which
        // `draw_level` turns into its deepest level.
        if ((s_[0] | s_[1] | s_[2] | s_[3]) == 0) s_[0] = 0x9E3779B97F4A7C15ull;
    }
    // The four words from splitmix64 over `seed`, which never gives them all zero.
    void seed(uint64_t seed) {
        for (uint64_t& w : s_) {
            // The step is added to `seed` itself, so each word mixes a different value; the sum
            // may wrap.
            uint64_t z = seed += 0x9E3779B97F4A7C15ull;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            w = z ^ (z >> 31);
        }
    }
    uint64_t next() {
        // The output comes from the state before this step, and `t` saves the old second word
        // before it is overwritten below.
        const uint64_t out = std::rotl(s_[0] + s_[3], 23) + s_[0];
        const uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = std::rotl(s_[3], 45);
        return out;
    }

  private:
    uint64_t s_[4];
};

// U is the neighbour set of the upper layers, L that of layer 0. The class takes no lock itself:
// `insert`, `remove` and `check_state` change the element store and the layers, so their caller
// must hold the index's exclusive lock.
template <typename U, typename L>
class HnswGraph final : public HnswGraphBase {
  public:
    // Starts with no upper layers and a default state. The two pruning flags become a number from
    // 0 to 3 (keep_pruned_connections alone gives 2, extend_candidates alone 1), so the
    // enumerators of NeighbourHeuristic must keep that order.
    HnswGraph(uint8_t tag, key::Key state_key, const key::index::IndexKeyBase& ikb,
              const sql::HnswParams& p)
        : tag_(tag),
          state_key_(std::move(state_key)),
          ikb_(ikb),
          elements_(p.distance, p.vector_type, p.dimension, ikb),
          layer0_(ikb, 0, p.m0),
          m_(p.m),
          // A breadth of 0 keeps no result at all: a removal would then find no new entry
          // point and no new neighbours. It searches as wide as a layer-0 set instead, which
          // still finds every neighbour an element may keep.
          efc_(p.ef_construction != 0 ? p.ef_construction : std::max<uint64_t>(p.m0, 1)),
          ml_(number_to_f64(p.ml)),
          heuristic_(static_cast<NeighbourHeuristic>(2 * p.keep_pruned_connections +
                                                     p.extend_candidates)) {}

    const HnswState& state() const override { return state_; }
    uint8_t flavor() const override { return tag_; }
    NeighbourHeuristic heuristic() const override { return heuristic_; }
    HnswElements& elements() override { return elements_; }
    void seed_level_draw(uint64_t seed) override { rng_.seed(seed); }

    // A missing record is no error: it gives the default state, that of an index nothing was
    // inserted into.
    Result<HnswState> stored_state(Transaction& tx) const {
        HnswState s;
        if (const std::optional<std::string> v = QVR_TRY(tx.get(state_key_))) {
            const auto* p = reinterpret_cast<const uint8_t*>(v->data());
            s = QVR_TRY(HnswState::deserialize({p, v->size()}));
        }
        return s;
    }

    // Reads the one state record and no layer, so it is cheap enough to ask before a search.
    Result<bool> is_current(Transaction& tx) const override {
        return QVR_TRY(stored_state(tx)) == state_;
    }

    // Reloads just the layers whose stored version differs from the one in memory. After an error
    // some layers may be new and others old while `state_` is still the old one, so the graph must
    // not be searched then.
    Status check_state(Transaction& tx) override {
        HnswState s = QVR_TRY(stored_state(tx));
        if (s.layer0.version != state_.layer0.version) QVR_CHECK(layer0_.load(tx, s.layer0));
        // Layers on both sides are compared by version; the loops after that add or drop the rest.
        // With 2 layers in memory and 3 stored, two are compared and the third is loaded whole.
        const size_t common =
            std::min({s.upper_layers.size(), state_.upper_layers.size(), upper_.size()});
        for (size_t i = 0; i < common; ++i)
            if (s.upper_layers[i].version != state_.upper_layers[i].version)
                QVR_CHECK(upper_[i].load(tx, s.upper_layers[i]));
        while (upper_.size() < s.upper_layers.size()) {
            HnswLayer<U> layer(ikb_, static_cast<uint16_t>(upper_.size() + 1), m_);
            QVR_CHECK(layer.load(tx, s.upper_layers[upper_.size()]));
            upper_.push_back(std::move(layer));
        }
        while (upper_.size() > s.upper_layers.size()) upper_.pop_back();
        // The cache needs room for the ids other transactions handed out since the last check.
        elements_.set_next_element_id(s.next_element_id);
        // Replaced last, because the comparisons above need the versions the layers in memory were
        // loaded at.
        state_ = std::move(s);
        return {};
    }

    Result<ElementId> insert(Transaction& tx, LayerWrites& out, const Vector& v) override {
        const uint64_t level = draw_level();
        const size_t top = upper_.size();
        // Both lists grow together, so that the same index means the same layer in each. `top`
        // keeps the count from before, which tells the old layers from the new ones further down.
        while (upper_.size() < level) {
            upper_.emplace_back(ikb_, static_cast<uint16_t>(upper_.size() + 1), m_);
            state_.upper_layers.push_back(LayerState{});
        }
        const ElementId q_id = elements_.next_element_id();
        const Point q_pt = QVR_TRY(elements_.insert(tx, q_id, v));
        if (state_.entry_point) {
            ElementId ep = *state_.entry_point;
            if (const std::optional<double> d0 = QVR_TRY(elements_.get_distance(tx, q_pt, ep))) {
                double d = *d0;
                // Above the element's own level it is not linked, so one nearest element per layer
                // is enough to go on from. With top 3 and level 1 this passes indexes 2 and 1, and
                // the linking below starts at index 0.
                for (size_t i = top; i-- > level;)
                    std::tie(d, ep) = QVR_TRY(upper_[i].search_single(tx, elements_, q_pt, d, ep));
                DistanceQueue e;
                e.push(d, ep);
                const size_t reached = std::min<size_t>({top, level, state_.upper_layers.size()});
                // What each layer's insertion answers is where the next one down starts, so the
                // order must be top to bottom.
                for (size_t i = reached; i-- > 0;)
                    e = QVR_TRY(upper_[i].insert(tx, out, state_.upper_layers[i], elements_,
                                                 heuristic_, efc_, q_id, q_pt, std::move(e)));
                QVR_CHECK(layer0_.insert(tx, out, state_.layer0, elements_, heuristic_, efc_, q_id,
                                         q_pt, std::move(e)));
                // The element is alone in the layers it opened. It must become the entry point,
                // since a search starting from the old one would begin at an element those layers
                // do not hold. With top 1 and level 3 it is linked at index 0 and added without
                // neighbours at 1 and 2.
                if (level > top) {
                    for (size_t i = top; i < level; ++i)
                        QVR_CHECK(upper_[i].add_empty_node(out, state_.upper_layers[i], q_id));
                    state_.entry_point = q_id;
                }
            }
        } else {
            // Without an entry point there is nothing to link to: the element goes into its layers
            // without neighbours and becomes the entry point.
            for (size_t i = 0; i < level; ++i)
                QVR_CHECK(upper_[i].add_empty_node(out, state_.upper_layers[i], q_id));
            QVR_CHECK(layer0_.add_empty_node(out, state_.layer0, q_id));
            state_.entry_point = q_id;
        }
        // The counter moves on in the element store and in the state that is about to be stored.
        // `remove` does not lower it, so the id of a removed element is not handed out again.
        elements_.set_next_element_id(q_id + 1);
        state_.next_element_id = q_id + 1;
        // Stored after the layers, which were each handed their part of the state while they
        // changed.
        QVR_CHECK(store_state(tx, out));
        return q_id;
    }

    Result<bool> remove(Transaction& tx, LayerWrites& out, ElementId e) override {
        bool removed = false;
        // Null means no vector is stored for the id; the layers are then left alone and the answer
        // is false.
        const Point e_pt = QVR_TRY(elements_.point(tx, e));
        if (e_pt != nullptr) {
            std::optional<ElementId> ep = state_.entry_point;
            if (ep == e) ep.reset();
            const size_t n = std::min(upper_.size(), state_.upper_layers.size());
            for (size_t i = n; i-- > 0;) {
                // Runs before the element leaves this layer, as the search for a substitute starts
                // from it. The highest layer that gives one decides: if the top layer held only
                // this element, the next one down is asked, and once found the substitute is kept.
                if (!ep)
                    ep = QVR_TRY(upper_[i].search_single_excluding(tx, elements_, e_pt, e, efc_));
                if (QVR_TRY(upper_[i].remove_element(tx, out, state_.upper_layers[i], elements_,
                                                     heuristic_, e, efc_)))
                    removed = true;
            }
            if (!ep) ep = QVR_TRY(layer0_.search_single_excluding(tx, elements_, e_pt, e, efc_));
            if (QVR_TRY(
                    layer0_.remove_element(tx, out, state_.layer0, elements_, heuristic_, e, efc_)))
                removed = true;
            // Comes after the last use of `e_pt`, which points into the cache this call empties,
            // and after the layers, whose repair is handed the element store.
            QVR_CHECK(elements_.remove(tx, e));
            state_.entry_point = ep;
        }
        QVR_CHECK(store_state(tx, out));
        return removed;
    }

    Result<Neighbours> search_unfiltered(Transaction& tx, const SharedVector& q, uint64_t k,
                                         uint64_t ef) override {
        const Point q_pt = elements_.point_of(*q);
        // Nothing to start from, as in an empty graph, is an empty answer and not an error.
        const auto start = QVR_TRY(descend(tx, q_pt));
        if (!start) return Neighbours{};
        // A walk keeps at most its breadth: one narrower than k would answer fewer than k
        // where more are there.
        Neighbours found = QVR_TRY(layer0_.search_nearest(tx, elements_, q_pt, start->first,
                                                          start->second, std::max(ef, k)));
        return found;
    }

    Result<Neighbours> search_filtered(Transaction& tx, const SharedVector& q, uint64_t k,
                                       uint64_t ef, const HnswDocs& docs,
                                       const key::index::IndexKeyBase& ikb,
                                       DocumentChecker& checker, AdmittedDocs& admitted) override {
        const Point q_pt = elements_.point_of(*q);
        const auto start = QVR_TRY(descend(tx, q_pt));
        if (!start) return Neighbours{};
        ef = std::max(ef, k);
        const auto [d_ep, ep] = *start;
        const Point ep_pt = QVR_TRY(elements_.point(tx, ep));
        if (ep_pt == nullptr) return Neighbours{};
        // Decides whether an element may be a result: its vector must have documents and at least
        // one must pass the checker. They are recorded before the element enters the results, so
        // the caller finds the documents of what was admitted here.
        const auto admit = [&](Point v, double d, ElementId id, WalkResults& w) -> Result<bool> {
            std::optional<ElementDocs> ed =
                QVR_TRY(get_element_docs(tx, ikb, elements_.numbers_at(v)));
            if (!ed) return false;
            Ids64 passing = QVR_TRY(checker.passing_documents(tx, docs, ed->docs));
            if (passing.empty()) return false;
            admitted.insert_or_assign(id, std::move(passing));
            // The dropped element's outcomes stay with the checker: they are simply not asked
            // for when the results are converted.
            w.push_within(d, id, ef);
            return true;
        };
        WalkResults w;
        // The entry point is tested here because the walk gets it as already visited and will not
        // offer it again. The answer is ignored: even when it fails, it is still the candidate the
        // walk starts from.
        QVR_CHECK(admit(ep_pt, d_ep, ep, w));
        WalkCandidates c;
        c.push(d_ep, ep);
        // Elements that fail the condition are still walked through, to their neighbours.
        w = QVR_TRY(layer0_.walk(tx, elements_, q_pt, std::move(c), VisitedSet{ep}, std::move(w),
                                 ef, admit));
        return std::move(w).sorted();
    }

    std::vector<std::vector<std::pair<ElementId, std::vector<ElementId>>>> layers() const override {
        std::vector<std::vector<std::pair<ElementId, std::vector<ElementId>>>> out;
        // Generic, since layer 0 and the upper layers are of different types. Layer 0 is dumped
        // first, so the position in the answer is the layer's number.
        const auto dump = [&](const auto& layer) {
            auto& l = out.emplace_back();
            for (const ElementId id : layer.ids()) {
                const auto* set = layer.get(id);
                l.emplace_back(id, std::vector<ElementId>(set->begin(), set->end()));
            }
        };
        dump(layer0_);
        for (const auto& u : upper_) dump(u);
        return out;
    }

  private:
    uint64_t draw_level() {
        // The top 53 bits, as many as a double holds exactly, give a value from 0 up to but not
        // including 1.
        double u = static_cast<double>(rng_.next() >> 11) * 0x1p-53;
        // A zero draw would make the level infinite: it counts as the smallest non-zero one.
        if (u == 0) u = 0x1p-53;
        // Higher levels get exponentially rarer. With `ml` 0.36, a draw of 0.5 gives 0.25 and so
        // level 0, while 0.05 gives 1.08 and so level 1.
        const double level = std::floor(-std::log(u) * ml_);
        // Written as a negation so that a NaN from `ml` ends here too: converting NaN or a
        // negative number to an unsigned integer is undefined.
        if (!(level > 0)) return 0;
        // Deeper than any graph this index could hold; bounds what a huge `ml` can ask for.
        return static_cast<uint64_t>(std::min(level, 64.0));
    }

    // Goes from the top layer to layer 1, keeping the nearest element found, and answers it with
    // its distance as the start for layer 0. Answers none without an entry point or without its
    // stored vector.
    Result<std::optional<DistanceQueue::Pair>> descend(Transaction& tx, Point q) {
        if (!state_.entry_point) return std::optional<DistanceQueue::Pair>();
        ElementId ep = *state_.entry_point;
        const std::optional<double> d0 = QVR_TRY(elements_.get_distance(tx, q, ep));
        if (!d0) return std::optional<DistanceQueue::Pair>();
        double d = *d0;
        for (size_t i = upper_.size(); i-- > 0;)
            std::tie(d, ep) = QVR_TRY(upper_[i].search_single(tx, elements_, q, d, ep));
        return std::optional(DistanceQueue::Pair{d, ep});
    }

    Status store_state(Transaction& tx, LayerWrites& out) {
        revision::Buffer b = state_.serialize();
        // The write must come first: the next line moves the buffer away.
        QVR_CHECK(tx.set(state_key_, b));
        out.state_written(std::move(b));
        return {};
    }

    uint8_t tag_;
    key::Key state_key_;
    key::index::IndexKeyBase ikb_;
    // What the layers in memory stand for: the stored state at the last `check_state`, plus the
    // changes made here since.
    HnswState state_;
    HnswElements elements_;
    HnswLayer<L> layer0_;
    // Index i holds layer i + 1, as layer 0 has a member and a set kind of its own.
    std::vector<HnswLayer<U>> upper_;
    size_t m_;
    uint64_t efc_;
    double ml_;
    LevelRng rng_;
    NeighbourHeuristic heuristic_;
};

template <typename U, typename L>
std::unique_ptr<HnswGraphBase> make(uint8_t tag, key::Key k, const key::index::IndexKeyBase& ikb,
                                    const sql::HnswParams& p) {
    return std::make_unique<HnswGraph<U, L>>(tag, std::move(k), ikb, p);
}

// The sizes used in `new_graph` are one above the largest m or m0 of their range: m up to 4 takes
// 5, m0 up to 24 takes 25.
template <size_t N>
using F = FixedNeighbourSet<N>;
using H = HashNeighbourSet;

}  // namespace

// The tags must match the cases of `new_graph`, which turns them into types. For example, m 8 with
// m0 16 gives 4, which is fixed sets of 9 and 17.
uint8_t choose_flavor(uint8_t m, uint8_t m0) {
    if (m >= 1 && m <= 4) {
        if (m0 >= 1 && m0 <= 8) return 0;
        if (m0 >= 9 && m0 <= 16) return 1;
        if (m0 >= 17 && m0 <= 24) return 2;
        return 3;
    }
    if (m >= 5 && m <= 8) {
        if (m0 >= 1 && m0 <= 16) return 4;
        if (m0 >= 17 && m0 <= 24) return 5;
        return 6;
    }
    // An m0 below 17 takes the hash set here as well: m 12 with m0 24 gives 7, but with m0 16 it
    // gives 8.
    if (m >= 9 && m <= 12) return m0 >= 17 && m0 <= 24 ? 7 : 8;
    if (m >= 13 && m <= 16) return 9;
    if (m >= 17 && m <= 20) return 10;
    if (m >= 21 && m <= 24) return 11;
    if (m >= 25 && m <= 28) return 12;
    // Reached by m above 28 and also by m 0, which no range above takes.
    return 13;
}

// Reads nothing from the store: the graph comes back empty even where one is stored, and
// `check_state` must run before it is used.
Result<std::unique_ptr<HnswGraphBase>> new_graph(const key::index::IndexKeyBase& ikb,
                                                 const sql::HnswParams& p) {
    key::Key k = QVR_TRY(key::index::Hs::encode(ikb));
    const uint8_t tag = choose_flavor(p.m, p.m0);
    switch (tag) {
        case 0:
            return make<F<5>, F<9>>(tag, std::move(k), ikb, p);
        case 1:
            return make<F<5>, F<17>>(tag, std::move(k), ikb, p);
        case 2:
            return make<F<5>, F<25>>(tag, std::move(k), ikb, p);
        case 3:
            return make<F<5>, H>(tag, std::move(k), ikb, p);
        case 4:
            return make<F<9>, F<17>>(tag, std::move(k), ikb, p);
        case 5:
            return make<F<9>, F<25>>(tag, std::move(k), ikb, p);
        case 6:
            return make<F<9>, H>(tag, std::move(k), ikb, p);
        case 7:
            return make<F<13>, F<25>>(tag, std::move(k), ikb, p);
        case 8:
            return make<F<13>, H>(tag, std::move(k), ikb, p);
        case 9:
            return make<F<17>, H>(tag, std::move(k), ikb, p);
        case 10:
            return make<F<21>, H>(tag, std::move(k), ikb, p);
        case 11:
            return make<F<25>, H>(tag, std::move(k), ikb, p);
        case 12:
            return make<F<29>, H>(tag, std::move(k), ikb, p);
        default:
            return make<H, H>(tag, std::move(k), ikb, p);
    }
}

}  // namespace engine::idx::vector::hnsw
