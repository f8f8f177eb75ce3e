// The stored forms of an HNSW index (its state, element vectors and element documents) and the
// choice of its neighbour-set flavour.

#include <gtest/gtest.h>

#include <random>

#include "engine/err/error.hpp"
#include "engine/idx/vector/hnsw/docs.hpp"
#include "engine/idx/vector/hnsw/elements.hpp"
#include "engine/idx/vector/hnsw/graph.hpp"
#include "engine/idx/vector/hnsw/layer.hpp"
#include "engine/idx/vector/hnsw/state.hpp"
#include "engine/idx/vector/hnsw/walk_queues.hpp"

namespace engine::idx::vector::hnsw {
namespace {

using Bytes = std::vector<uint8_t>;

// The first limit picks a band of tags, and within the two lower bands the second limit picks the
// tag. With m at 4, an m0 of 8, 9 and 24 gives tags 0, 1 and 2, while an m0 of 0 gives 3. From m
// 16 up the listed tags follow m alone, and an m of 0 shares tag 13 with 29 and 255.
TEST(HnswFlavors, SetKindsFollowTheNeighbourLimits) {
    struct Case {
        uint8_t m, m0, tag;
    };
    const Case cases[] = {
        {4, 8, 0},   {4, 9, 1},   {4, 24, 2},  {4, 0, 3},   {3, 0, 3},    {8, 1, 4},  {5, 16, 4},
        {8, 24, 5},  {8, 25, 6},  {12, 24, 7}, {12, 17, 7}, {12, 16, 8},  {16, 0, 9}, {16, 200, 9},
        {20, 1, 10}, {24, 1, 11}, {28, 1, 12}, {29, 1, 13}, {255, 1, 13}, {0, 8, 13},
    };
    for (const Case& c : cases)
        EXPECT_EQ(choose_flavor(c.m, c.m0), c.tag) << int(c.m) << " " << int(c.m0);
}

// A state that is read where an error was expected comes out as "ok", so the comparison fails with
// readable text on both sides.
std::string error_of(const Result<HnswState>& r) {
    return r ? "ok" : r.error().message();
}

TEST(HnswStoredState, ReadsBackAndRefusesWhatItNeverWrites) {
    HnswState s;
    // An empty state takes seven bytes: revision 1, 0 for no entry point, next element id 0, then
    // layer 0 with its own revision 1 and two zeros, and last a count of 0 upper layers.
    EXPECT_EQ(s.serialize(), (Bytes{1, 0, 0, 1, 0, 0, 0}));
    s.entry_point = 7;
    s.next_element_id = 8;
    s.layer0 = {3, 1};
    s.upper_layers = {{2, 1}};
    const Bytes stored = s.serialize();
    // A present entry point takes two bytes, the option mark 1 and then 7. The count of upper
    // layers, 1, stands before the nested layer, which again opens with its own revision.
    EXPECT_EQ(stored, (Bytes{1, 1, 7, 8, 1, 3, 1, 1, 1, 2, 1}));
    EXPECT_EQ(HnswState::deserialize(stored).value(), s);
    // Bytes after the last layer are not read.
    Bytes longer = stored;
    longer.push_back(9);
    EXPECT_EQ(HnswState::deserialize(longer).value(), s);

    EXPECT_EQ(error_of(HnswState::deserialize(Bytes{2})),
              "Versioned error: A deserialization error occured: Invalid revision `2` for type "
              "`HnswState`");
    EXPECT_EQ(error_of(HnswState::deserialize(Bytes{1, 2})),
              "Versioned error: A deserialization error occured: Invalid option value 2");
    EXPECT_EQ(error_of(HnswState::deserialize(Bytes{1, 0, 0, 2, 0, 0, 0})),
              "Versioned error: A deserialization error occured: Invalid revision `2` for type "
              "`LayerState`");
    // The mark 253 announces an eight-byte integer, here 2^32 with its low byte first, which is
    // more than the second number of a layer can hold.
    EXPECT_EQ(error_of(HnswState::deserialize(Bytes{1, 0, 0, 1, 0, 253, 0, 0, 0, 0, 1, 0, 0, 0})),
              "Versioned error: Encountered integer which doesn't fit the target integer type "
              "during deserialization.");
    // Three upper layers are announced but the bytes end after the revision of the first, so
    // reading stops with an error rather than a shorter list.
    EXPECT_EQ(error_of(HnswState::deserialize(Bytes{1, 0, 0, 1, 0, 0, 3, 1})),
              "Versioned error: An IO error occured: failed to fill whole buffer");
}

Vector vec(Elements e) {
    return Vector(std::move(e));
}

TEST(HnswElementVectors, StoredFormRoundTrips) {
    // After revision, element type and count, signed integers are stored zigzag, which keeps small
    // negatives short: -1, 0 and 1 become 1, 0 and 2. Floats, as below, are their raw IEEE bytes,
    // low byte first.
    EXPECT_EQ(serialize_vector(vec(std::vector<int16_t>{-1, 0, 1})), (Bytes{1, 4, 3, 1, 0, 2}));
    EXPECT_EQ(serialize_vector(vec(std::vector<float>{1.0f})),
              (Bytes{1, 1, 1, 0x00, 0x00, 0x80, 0x3F}));
    EXPECT_EQ(serialize_vector(vec(std::vector<double>{})), (Bytes{1, 0, 0}));
    for (const Vector& v :
         {vec(std::vector<double>{1.5, -0.0, 1e300}), vec(std::vector<float>{2.5f}),
          vec(std::vector<int64_t>{INT64_MIN, INT64_MAX, 0}),
          vec(std::vector<int32_t>{INT32_MIN, 7}), vec(std::vector<int16_t>{INT16_MIN, 300})}) {
        const auto back = deserialize_vector(serialize_vector(v));
        ASSERT_TRUE(back.has_value()) << back.error().message();
        EXPECT_EQ(*back, v);
    }
    EXPECT_EQ(deserialize_vector(Bytes{1, 5, 0}).error().message(),
              "Versioned error: A deserialization error occured: Invalid discriminant `5` for "
              "enum `SerializedVector` revision `1`");
    // An I16 element stored out of its range is refused, not wrapped.
    EXPECT_FALSE(deserialize_vector(Bytes{1, 4, 1, 252, 0, 0, 1, 0}).has_value());
}

// Gives either the error message or the element id with its documents, so that one string
// comparison covers both outcomes.
std::string docs_of(const Bytes& b) {
    const auto r = ElementDocs::deserialize(b);
    if (!r) return r.error().message();
    std::string out = std::to_string(r->element_id) + ":";
    for (DocId d : r->docs.to_vec()) out += " " + std::to_string(d);
    return out;
}

TEST(HnswElementDocs, ReadEveryFormAndItsErrors) {
    EXPECT_EQ(docs_of({1, 7, 1, 0}), "7:");
    EXPECT_EQ(docs_of({1, 7, 1, 2, 5, 6}), "7: 5 6");
    // Form 1 holds a single id, so the 0xFF behind it is left unread. Form 0 above holds none and
    // form 2 holds two.
    EXPECT_EQ(docs_of({1, 7, 1, 1, 5, 0xFF}), "7: 5");
    EXPECT_EQ(docs_of({1, 7, 1, 9, 0, 0, 0, 0, 0, 0, 0, 0}), "7:");
    EXPECT_EQ(docs_of({2}),
              "Versioned error: A deserialization error occured: Invalid revision `2` for type "
              "`ElementDocs`");
    EXPECT_EQ(docs_of({1, 7, 1, 10}),
              "Versioned error: A deserialization error occured: Invalid discriminant `10` for "
              "enum `Ids64` revision `1`");
    EXPECT_EQ(docs_of({1, 7}), "Versioned error: An IO error occured: failed to fill whole buffer");
    // Nothing follows the 254, yet the error is about the integer's size and not about missing
    // bytes: the mark itself is refused before any payload is read.
    EXPECT_EQ(docs_of({1, 254}),
              "Versioned error: Encountered integer which doesn't fit the target integer type "
              "during deserialization.");
    ElementDocs e;
    e.element_id = 300;
    for (DocId d = 0; d < 12; ++d) e.docs.insert(d * 1000003);
    EXPECT_EQ(docs_of(e.serialize()),
              docs_of(ElementDocs::deserialize(e.serialize())->serialize()));
    // The comparison above sets one reading against another, so this count ties the result to the
    // 12 ids that were inserted.
    EXPECT_EQ(ElementDocs::deserialize(e.serialize())->docs.len(), 12u);
}

TEST(HnswVisitedSets, SmallAndLargeIdsAreEachMetOnce) {
    // The id given at construction counts as met already, which is why 3 is absent from the first
    // loop and refused in the second.
    VisitedSet v{3};
    for (ElementId id : {ElementId{0}, ElementId{64}, ElementId{1} << 22, ElementId{1} << 40})
        EXPECT_TRUE(v.insert(id)) << id;
    for (ElementId id :
         {ElementId{0}, ElementId{3}, ElementId{64}, ElementId{1} << 22, ElementId{1} << 40})
        EXPECT_FALSE(v.insert(id)) << id;
}

// The walk's heaps give up elements in the order of the distance queue they stand in for,
// equal distances included, over pushes and pops interleaved at random.
TEST(HnswWalkQueues, GiveUpWhatADistanceQueueWould) {
    std::mt19937_64 rng(11);
    for (int round = 0; round < 50; ++round) {
        DistanceQueue want_c, want_w;
        // The initial contents come over from distance queues as the layer code hands them in.
        for (int i = 0; i < 5; ++i) {
            const double d = static_cast<double>(rng() % 4);
            // Ids from 1000 up keep the initial entries apart from the ids 0 to 59 pushed later.
            want_c.push(d, 1000 + i);
            want_w.push(d, 1000 + i);
        }
        WalkCandidates c(want_c);
        WalkResults w(want_w);
        // The bound may lie below the five initial results. With ef at 2, a push makes six and one
        // pop brings it back to five, so push_within has to drop at most one entry per call as
        // well, not cut down to ef.
        const size_t ef = 1 + rng() % 8;
        for (ElementId id = 0; id < 60; ++id) {
            // Few distinct distances, -0.0 and +0.0 among them, so ties are the rule.
            const double d = rng() % 7 == 0 ? -0.0 : static_cast<double>(rng() % 4);
            c.push(d, id);
            want_c.push(d, id);
            // Every other round keeps the bound in one step.
            if (round % 2 == 0) {
                w.push_within(d, id, ef);
            } else {
                w.push(d, id);
                if (w.len() > ef) w.pop_last();
            }
            // The reference takes the two-step path in every round, so both ways of bounding w are
            // held to the same contents.
            want_w.push(d, id);
            if (want_w.len() > ef) want_w.pop_last();
            EXPECT_EQ(w.len(), want_w.len());
            EXPECT_EQ(w.last_distance(), want_w.last_distance());
            if (rng() % 3 == 0) {
                // Both sides pop together, which keeps them in step for the pushes that follow.
                EXPECT_EQ(c.pop_first(), want_c.pop_first());
            }
        }
        while (const auto next = want_c.pop_first()) EXPECT_EQ(c.pop_first(), next);
        // The loop above ends when the reference runs dry, so this catches entries that only c
        // still holds.
        EXPECT_FALSE(c.pop_first().has_value());
        // Handed back as a distance queue, equal distances keep their places.
        if (round % 3 == 0)
            EXPECT_EQ(std::move(w).to_queue().to_vec(), want_w.to_vec());
        else
            EXPECT_EQ(std::move(w).sorted(), want_w.to_vec());
    }
}

}  // namespace
}  // namespace engine::idx::vector::hnsw
