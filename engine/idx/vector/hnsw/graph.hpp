#pragma once
// The HNSW graph over one pair of neighbour-set kinds (upper layers, layer 0): its state,
// layers and elements, the insertion and removal of an element, the reload from storage and
// the searches. `HnswGraphBase` is what the index holds; the flavour fixes the kinds once.

#include <memory>
#include <random>
#include <unordered_map>

#include "engine/idx/vector/hnsw/checker.hpp"
#include "engine/idx/vector/hnsw/docs.hpp"
#include "engine/idx/vector/hnsw/layer.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"

namespace engine::idx::vector::hnsw {

using Neighbours = std::vector<DistanceQueue::Pair>;
// The documents a filtered search read for the elements it admitted, which its answers are
// made of.
using AdmittedDocs = std::unordered_map<ElementId, Ids64>;

class HnswGraphBase {
  public:
    virtual ~HnswGraphBase() = default;

    virtual const HnswState& state() const = 0;
    // Which of the fourteen set pairs the graph uses, by its tag.
    virtual uint8_t flavor() const = 0;
    virtual NeighbourHeuristic heuristic() const = 0;
    virtual HnswElements& elements() = 0;
    // Makes the level draws from here on the ones `seed` gives, for tests that rebuild a graph
    // draw for draw; a graph is otherwise seeded from the system's random source.
    virtual void seed_level_draw(uint64_t seed) = 0;

    // Brings the layers up to date with the stored state.
    virtual Status check_state(Transaction& tx) = 0;
    // Whether the stored state is the one the layers hold: `check_state` would change nothing.
    virtual Result<bool> is_current(Transaction& tx) const = 0;
    // Inserts a new distinct vector; answers its element id. Layer records go to `out`.
    virtual Result<ElementId> insert(Transaction& tx, LayerWrites& out, const Vector& v) = 0;
    // Takes an element out of every layer; whether some layer held it.
    virtual Result<bool> remove(Transaction& tx, LayerWrites& out, ElementId e) = 0;
    // The nearest elements the walk kept (at least k where there are k), nearest first, each
    // with its distance as the elements' `distance` gives it (their `finish` makes it the
    // index's distance): all of them, since a record with several vectors may hold several
    // of the k nearest, and the caller takes documents until it has k.
    virtual Result<Neighbours> search_unfiltered(Transaction& tx, const SharedVector& q, uint64_t k,
                                                 uint64_t ef) = 0;
    virtual Result<Neighbours> search_filtered(Transaction& tx, const SharedVector& q, uint64_t k,
                                               uint64_t ef, const HnswDocs& docs,
                                               const key::index::IndexKeyBase& ikb,
                                               DocumentChecker& checker,
                                               AdmittedDocs& admitted) = 0;

    // The elements of each layer with their neighbours, layer 0 first: for checking the
    // graph's invariants.
    virtual std::vector<std::vector<std::pair<ElementId, std::vector<ElementId>>>> layers()
        const = 0;
};

// The flavour's tag for `m` and `m0`, and a new empty graph of it.
uint8_t choose_flavor(uint8_t m, uint8_t m0);
Result<std::unique_ptr<HnswGraphBase>> new_graph(const key::index::IndexKeyBase& ikb,
                                                 const sql::HnswParams& p);

}  // namespace engine::idx::vector::hnsw
