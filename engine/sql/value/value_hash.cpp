/*
 * Turns values, regexes and syntax-tree nodes into the byte streams their hashes are made of, and
 * draws the random keys those hashes start from. The hash_into functions lead into feed, which
 * picks a branch by static type and recurses through fields, items and variant alternatives. A
 * nested Value goes back through hash_into, so the stack check there is repeated at each level of
 * a deep value. Things that compare equal must feed the same bytes, or a hash map would miss a key
 * it holds.
 */
#include "engine/sql/value/value_hash.hpp"

#include <sys/random.h>

#include <bit>
#include <random>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "engine/exe/stack.hpp"
#include "engine/sql/value/tree_traits.hpp"

namespace engine::sql {
namespace {

template <typename T>
void feed(SipHasher13& h, const T& v);

void feed_text(SipHasher13& h, std::string_view s) {
    // The end byte 0xFF cannot occur in UTF-8, so neighbouring texts do not run together: "ab",
    // "c" feeds 61 62 FF 63 FF, while "a", "bc" feeds 61 FF 62 63 FF.
    h.write_with_byte(s.data(), s.size(), 0xFF);
}

// Zeros of either sign are equal, so both feed +0.0.
void feed_f64(SipHasher13& h, double d) {
    h.write_u64(d == 0.0 ? 0 : std::bit_cast<uint64_t>(d));
}
void feed_f32(SipHasher13& h, float f) {
    h.write_u32(f == 0.0f ? 0 : std::bit_cast<uint32_t>(f));
}

void feed_ring(SipHasher13& h, const Line& l) {
    for (const Coord& c : l.coords) {
        feed_f64(h, c.x);
        feed_f64(h, c.y);
    }
}

void feed_polygon(SipHasher13& h, const Polygon& p) {
    feed_ring(h, p.exterior);
    for (const Line& r : p.interiors) feed_ring(h, r);
}

// The kind's name, then the coordinates without counts.
void feed_geometry(SipHasher13& h, const Geometry& g) {
    // Looked up by variant index, so the names must stay in the order of the variant's
    // alternatives, and a new alternative needs a name here before the lookup can reach it.
    static constexpr std::string_view kNames[] = {
        "Point",     "Line",         "Polygon",           "MultiPoint",
        "MultiLine", "MultiPolygon", "GeometryCollection"};
    feed_text(h, kNames[g.v.index()]);
    switch (g.kind()) {
        case Geometry::Kind::Point: {
            const Point& p = *g.get_if<Point>();
            feed_f64(h, p.x);
            feed_f64(h, p.y);
            return;
        }
        case Geometry::Kind::Line:
            return feed_ring(h, *g.get_if<Line>());
        case Geometry::Kind::Polygon:
            return feed_polygon(h, *g.get_if<Polygon>());
        case Geometry::Kind::MultiPoint:
            for (const Point& p : g.get_if<MultiPoint>()->points) {
                feed_f64(h, p.x);
                feed_f64(h, p.y);
            }
            return;
        case Geometry::Kind::MultiLine:
            // Line lengths are not fed, so lines of 2 and 3 points can share a stream with lines
            // of 3 and 2; a container's equality test tells them apart.
            for (const Line& l : g.get_if<MultiLine>()->lines) feed_ring(h, l);
            return;
        case Geometry::Kind::MultiPolygon:
            for (const Polygon& p : g.get_if<MultiPolygon>()->polygons) feed_polygon(h, p);
            return;
        case Geometry::Kind::Collection:
            for (const Geometry& m : g.get_if<Collection>()->geometries) feed_geometry(h, m);
            return;
    }
}

template <typename... A>
void feed_variant(SipHasher13& h, const std::variant<A...>& v) {
    h.write_u64(v.index());
    std::visit([&h](const auto& x) { feed(h, x); }, v);
}

template <typename Tuple>
void feed_each(SipHasher13& h, const Tuple& t) {
    std::apply([&h](const auto&... x) { (feed(h, x), ...); }, t);
}

// The first matching branch wins, so order matters: bool must stand before the integral branch,
// because bool is an integral type too.
template <typename T>
void feed(SipHasher13& h, const T& v) {
    using namespace tree;
    if constexpr (std::is_same_v<T, Value>) {
        hash_into(h, v);
    } else if constexpr (std::is_same_v<T, Number>) {
        // The bytes of the numeric value: equal numbers of any kinds feed the same.
        uint8_t bytes[Number::kHashBytesMax];
        h.write(bytes, v.hash_bytes(bytes));
    } else if constexpr (std::is_same_v<T, Geometry>) {
        feed_geometry(h, v);
    } else if constexpr (std::is_same_v<T, Regex>) {
        feed_text(h, v.source());
    } else if constexpr (std::is_same_v<T, std::string>) {
        feed_text(h, v);
    } else if constexpr (std::is_same_v<T, Secret>) {
        // No part of the tree's identity.
    } else if constexpr (std::is_same_v<T, bool>) {
        h.write_u8(v ? 1 : 0);
    } else if constexpr (std::is_enum_v<T>) {
        h.write_u64(static_cast<uint64_t>(v));
    } else if constexpr (std::is_same_v<T, double>) {
        feed_f64(h, v);
    } else if constexpr (std::is_same_v<T, float>) {
        feed_f32(h, v);
    } else if constexpr (std::is_integral_v<T>) {
        h.write(&v, sizeof v);
    } else if constexpr (std::is_same_v<T, Uuid>) {
        h.write(v.bytes.data(), v.bytes.size());
    } else if constexpr (std::is_same_v<T, Duration>) {
        h.write_u64(v.secs);
        h.write_u32(v.nanos);
    } else if constexpr (std::is_same_v<T, Datetime>) {
        for (uint32_t w : v.hash_words()) h.write_u32(w);
    } else if constexpr (IsBound<T>::value) {
        h.write_u64(static_cast<uint64_t>(v.kind));
        if (!v.is_unbounded()) feed(h, *v.value);
    } else if constexpr (IsOptional<T>::value) {
        h.write_u64(v.has_value() ? 1 : 0);
        if (v.has_value()) feed(h, *v);
    } else if constexpr (IsVector<T>::value) {
        h.write_u64(v.size());
        // Bytes go in as one block; the stream is the same as feeding them one at a time, since
        // the hasher joins writes into words wherever they are cut.
        if constexpr (std::is_same_v<typename T::value_type, uint8_t>) {
            h.write(v.data(), v.size());
        } else {
            for (const auto& x : v) feed(h, x);
        }
    } else if constexpr (IsPair<T>::value) {
        feed(h, v.first);
        feed(h, v.second);
    } else if constexpr (IsTuple<T>::value) {
        feed_each(h, v);
    } else if constexpr (IsBox<T>::value) {
        feed(h, *v);
    } else if constexpr (IsVariant<T>::value) {
        feed_variant(h, v);
    } else if constexpr (TaggedUnion<T>) {
        feed_variant(h, v.v);
    } else if constexpr (kWalkedAsEmpty<T>) {
        // Nothing beyond the variant index already written.
    } else if constexpr (kHasFields<T>) {
        feed_each(h, fields_of(v));
    } else {
        static_assert(kNoWalk<T>, "no hashing for this type");
    }
}

HashKeys draw_keys() {
    uint64_t k[2] = {0, 0};
    auto* p = reinterpret_cast<uint8_t*>(k);
    size_t got = 0;
    while (got < sizeof k) {
        // getrandom may return fewer bytes than asked, so the loop goes on at p + got until all 16
        // are in; an error or zero ends it.
        ssize_t n = getrandom(p + got, sizeof k - got, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got < sizeof k) {
        // No random source: the keys only spread a container's buckets, so any seed will do.
        std::random_device rd;
        k[0] = (static_cast<uint64_t>(rd()) << 32) ^ rd();
        k[1] = (static_cast<uint64_t>(rd()) << 32) ^ rd();
    }
    return {k[0], k[1]};
}

}  // namespace

HashKeys HashKeys::next() {
    thread_local HashKeys state = draw_keys();
    // Copied before the increment: a thread that drew k0 = 7 hands out 7, 8, 9 with the same k1.
    // The state is per thread, so no lock is needed.
    HashKeys keys = state;
    ++state.k0;
    return keys;
}

HashKeys HashKeys::process() {
    static const HashKeys keys = draw_keys();
    return keys;
}

void hash_into(SipHasher13& h, const Value& v) {
    // Values of any depth hash: where the stack runs short, on a fresh segment.
    if (v.index() >= static_cast<size_t>(ValueKind::Array) && !exe::stack_has_room()) [[unlikely]] {
        exe::grow([&] { feed_variant(h, v.variant()); });
        return;
    }
    feed_variant(h, v.variant());
}

void hash_into(SipHasher13& h, const Regex& r) {
    feed(h, r);
}

uint64_t Value::hash() const {
    // The keys are shared by the whole process, so equal values get the same hash on different
    // threads.
    const HashKeys keys = HashKeys::process();
    SipHasher13 h(keys.k0, keys.k1);
    hash_into(h, *this);
    return h.finish();
}

#define QVR_DEFINE_HASH(T)                          \
    void hash_into(SipHasher13& h, const T& node) { \
        feed(h, node);                              \
    }
QVR_SYNTAX_TYPES(QVR_DEFINE_HASH)
#undef QVR_DEFINE_HASH

}  // namespace engine::sql
