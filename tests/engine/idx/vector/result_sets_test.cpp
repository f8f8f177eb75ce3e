// The containers of index searches: distance queues, compact document sets with their stored
// form, and the k-nearest collector with its tie rule.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "engine/err/error.hpp"
#include "engine/idx/vector/distance_queue.hpp"
#include "engine/idx/vector/ids64.hpp"
#include "engine/idx/vector/knn_results.hpp"

namespace engine::idx::vector {
namespace {

// Exercises the containers a vector search fills, by driving them with small inputs whose results
// can be worked out by hand. The queue tests pin pop order and duplicate handling, and the set
// tests follow one id set across its two forms and through write and read. The collector tests
// feed id sets in at a distance and check both what each add hands back as evicted and what the
// final build lists. Small helpers turn sets, read failures and built results into plain values,
// so that one comparison covers content and order.
TEST(DistanceQueues, OrderByDistanceThenByArrival) {
    DistanceQueue q;
    EXPECT_EQ(q.last_distance(), std::numeric_limits<double>::max());
    EXPECT_FALSE(q.pop_first().has_value());
    for (ElementId id : {1, 2, 3}) q.push(0.5, id);
    // The copy has to be taken before the first pop, since popping consumes entries. It then shows
    // ties leaving from the other end in reverse: 3, then 2.
    DistanceQueue far = q;
    EXPECT_EQ(q.pop_first()->second, 1u);
    EXPECT_EQ(q.pop_first()->second, 2u);
    EXPECT_EQ(far.pop_last()->second, 3u);
    EXPECT_EQ(far.pop_last()->second, 2u);

    DistanceQueue z;
    z.push(0.0, 1);
    z.push(-0.0, 2);
    z.push(3.0, 3);
    z.push(3.0, 3);
    // The same pair pushed twice counts twice in the length and the vector, but once in the set,
    // hence 4 against 3.
    EXPECT_EQ(z.len(), 4u);
    EXPECT_EQ(z.to_set().size(), 3u);
    EXPECT_EQ(z.to_vec().size(), 4u);
    EXPECT_TRUE(z.to_vec_limited(0).empty());
    EXPECT_EQ(z.to_vec_limited(9).size(), 4u);
    EXPECT_EQ(z.last_distance(), 3.0);
    // -0.0 is its own key and comes first.
    const auto first = z.pop_first();
    // Comparing the distance with 0.0 would pass for either zero, so the id and the sign bit are
    // checked instead.
    EXPECT_EQ(first->second, 2u);
    EXPECT_TRUE(std::signbit(first->first));
}

std::vector<DocId> ids_of(const Ids64& s) {
    return s.to_vec();
}

TEST(DocumentSets, StayInlineUpToEightAndReturnFromTheBitmap) {
    Ids64 s;
    for (DocId id : {9, 3, 7, 1, 5, 2, 8, 4}) EXPECT_TRUE(s.insert(id));
    EXPECT_FALSE(s.insert(7));
    EXPECT_FALSE(s.is_bitmap());
    // The inline form lists ids in insertion order, and the refused duplicate 7 neither moves nor
    // repeats.
    EXPECT_EQ(ids_of(s), (std::vector<DocId>{9, 3, 7, 1, 5, 2, 8, 4}));
    EXPECT_TRUE(s.insert(6));
    EXPECT_TRUE(s.is_bitmap());
    EXPECT_EQ(s.len(), 9u);
    EXPECT_FALSE(s.remove(100));
    // Dropping from nine ids to eight brings the inline form back. The ids now come out ascending,
    // because the bitmap did not keep the insertion order.
    EXPECT_TRUE(s.remove(9));
    EXPECT_FALSE(s.is_bitmap());
    EXPECT_EQ(ids_of(s), (std::vector<DocId>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(s.remove(4));
    EXPECT_EQ(ids_of(s), (std::vector<DocId>{1, 2, 3, 5, 6, 7, 8}));
    for (DocId id : {1, 2, 3, 5, 6, 7, 8}) EXPECT_TRUE(s.remove(id));
    EXPECT_TRUE(s.empty());
    EXPECT_FALSE(s.remove(1));
}

// Takes the bytes by value, so that the buffer the reader works on lives until the read is done.
// Any successful read gives "ok", whatever ids it produced.
std::string read_error(std::vector<uint8_t> bytes) {
    revision::Reader r(bytes);
    auto got = Ids64::read(r);
    return got ? "ok" : got.error().message();
}

TEST(DocumentSets, StoredFormRoundTripsAndRefusesBadBytes) {
    std::mt19937_64 rng(7);
    // The sizes sit on both sides of the inline limit: 8 must come back inline and 9 as a bitmap.
    for (size_t n : {0, 1, 2, 8, 9, 100, 5000}) {
        Ids64 s;
        std::set<DocId> want;
        // Loops on the size of the reference set rather than a counter, so a repeated random id
        // cannot leave the set short of n.
        while (want.size() < n) {
            // Ids spread over several 32-bit halves.
            const DocId id = rng() % (uint64_t{1} << 34);
            want.insert(id);
            s.insert(id);
        }
        revision::Buffer buf;
        revision::Writer w(buf);
        s.write(w);
        revision::Reader r(buf);
        auto back = Ids64::read(r);
        ASSERT_TRUE(back.has_value()) << back.error().message();
        // The read must use up exactly what the write produced; leftover bytes would be taken for
        // the start of whatever value follows.
        EXPECT_TRUE(r.empty());
        EXPECT_EQ(back->len(), n);
        for (DocId id : want) EXPECT_TRUE(back->contains(id));
        EXPECT_EQ(back->is_bitmap(), n > 8);
    }
    EXPECT_EQ(read_error({2}),
              "Versioned error: A deserialization error occured: Invalid revision "
              "`2` for type `Ids64`");
    EXPECT_EQ(read_error({1, 10}),
              "Versioned error: A deserialization error occured: Invalid discriminant `10` for "
              "enum `Ids64` revision `1`");
    // The second id is missing here; the same bytes with one more id read fine below. Running out
    // of input is an IO error in the inline form, but a deserialization error inside a bitmap.
    EXPECT_EQ(read_error({1, 2, 5}),
              "Versioned error: An IO error occured: failed to fill whole buffer");
    EXPECT_EQ(read_error({1, 9, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
              "Versioned error: A deserialization error occured: unknown cookie value");
    EXPECT_EQ(read_error({1, 9, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
              "Versioned error: A deserialization error occured: failed to fill whole buffer");
    // An empty bitmap is a bitmap with no ids; two equal inline ids both come out.
    EXPECT_EQ(read_error({1, 9, 0, 0, 0, 0, 0, 0, 0, 0}), "ok");
    std::vector<uint8_t> dup{1, 2, 5, 5};
    revision::Reader r(dup);
    EXPECT_EQ(Ids64::read(r)->to_vec(), (std::vector<DocId>{5, 5}));
}

Ids64 one(DocId id) {
    Ids64 s;
    s.insert(id);
    return s;
}

// Lists entries as id@distance, with the distance times ten cut to an integer, so document 5 at
// 0.5 reads "5@5". Building consumes the collector, so a test that goes on using it must pass a
// copy.
std::string built(KnnResults&& r) {
    std::string out;
    for (const auto& [doc, d] : std::move(r).build())
        out += (out.empty() ? "" : " ") + std::to_string(doc) + "@" + std::to_string(int(d * 10));
    return out;
}

TEST(KnnCollectors, KeepTheKNearestWithEveryDocumentTiedAtTheKth) {
    KnnResults r(2);
    EXPECT_FALSE(r.add(1.0, one(1)).has_value());
    EXPECT_FALSE(r.add(2.0, one(2)).has_value());
    EXPECT_FALSE(r.add(2.0, one(3)).has_value());
    // Three documents are held although k is 2, because 2 and 3 tie at the second place. For the
    // same reason a further 2.0 would still be let in, while 2.5 would not.
    EXPECT_EQ(r.len(), 3u);
    EXPECT_TRUE(r.check_add(2.0));
    EXPECT_FALSE(r.check_add(2.5));
    EXPECT_TRUE(r.check_add(std::nan("")));
    KnnResults copy = r;
    EXPECT_EQ(built(std::move(copy)), "1@10 2@20 3@20");
    // A nearer document evicts the whole farthest distance.
    const auto evicted = r.add(0.5, one(5));
    ASSERT_TRUE(evicted.has_value());
    EXPECT_EQ(evicted->to_vec(), (std::vector<DocId>{2, 3}));
    EXPECT_EQ(built(std::move(r)), "5@5 1@10");

    // Documents entering together push out every farther distance the k nearest do without.
    KnnResults together(2);
    together.add(3.0, one(1));
    together.add(2.0, one(2));
    Ids64 pair;
    pair.insert(3);
    pair.insert(4);
    // The two new ids at 1.0 fill k by themselves, so both 2.0 and 3.0 go in a single add, and the
    // caller gets the ids of both distances together.
    const auto both = together.add(1.0, pair);
    ASSERT_TRUE(both.has_value());
    EXPECT_EQ(both->to_vec(), (std::vector<DocId>{1, 2}));
    EXPECT_EQ(built(std::move(together)), "3@10 4@10");

    KnnResults none(0);
    // With k of zero the added document comes straight back as evicted and nothing is stored.
    EXPECT_TRUE(none.add(1.0, one(1)).has_value());
    EXPECT_EQ(none.len(), 0u);
    EXPECT_EQ(built(std::move(none)), "");

    // A document found at two distances (a record with two vectors) is held once, at the
    // nearer, whichever comes first.
    for (const auto& [first, second] : {std::pair{1.0, 2.0}, std::pair{2.0, 1.0}}) {
        KnnResults twice(3);
        EXPECT_FALSE(twice.add(first, one(7)).has_value());
        // Neither order reports an eviction: replacing 2.0 by 1.0 moves document 7 and does not
        // push it out.
        EXPECT_FALSE(twice.add(second, one(7)).has_value());
        EXPECT_EQ(twice.len(), 1u);
        EXPECT_EQ(built(std::move(twice)), "7@10");
    }
    // Its farther distance is never what a nearer document pushes out: the eviction gives
    // the farthest document actually held, and the one held nearer stays listed.
    KnnResults kept(2);
    kept.add(1.0, one(7));
    kept.add(3.0, one(7));
    kept.add(2.0, one(8));
    // The evicted set can hold the very document just added. Documents 7 at 1.0 and 8 at 2.0 fill
    // k, so 9 at 2.5 is handed back. Had the 3.0 of document 7 still counted, 7 would have been
    // reported as gone while it was still listed.
    const auto pushed_out = kept.add(2.5, one(9));
    ASSERT_TRUE(pushed_out.has_value());
    EXPECT_EQ(pushed_out->to_vec(), (std::vector<DocId>{9}));
    EXPECT_EQ(kept.len(), 2u);
    EXPECT_EQ(built(std::move(kept)), "7@10 8@20");
}

}  // namespace
}  // namespace engine::idx::vector
