#pragma once
// Small types described for the key form, shaped like the engine types that will use it:
// a value-like union whose first variant indexes match the engine's values, a record-id-like
// union, records, a hand-written union with its own expectation text, and a key struct with
// marker bytes and borrowed names.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "engine/ordalex/form.hpp"

namespace sample {

using engine::ordalex::Buffer;

struct Null {
    bool operator==(const Null&) const = default;
};

using Num = std::variant<int64_t, double>;

// Indexes 0 to 4 are those of the engine's values (None, Null, Bool, Number, Strand).
struct Item {
    std::variant<std::monostate, Null, bool, Num, std::string, std::vector<uint8_t>,
                 std::vector<Item>>
        v;
    bool operator==(const Item&) const = default;
};

inline Item none() {
    return {std::monostate{}};
}
inline Item null() {
    return {Null{}};
}
inline Item boolean(bool b) {
    return {b};
}
inline Item integer(int64_t i) {
    return {Num(i)};
}
inline Item real(double d) {
    return {Num(d)};
}
inline Item text(std::string s) {
    return {std::move(s)};
}
inline Item bytes(std::vector<uint8_t> b) {
    return {std::move(b)};
}
inline Item list(std::vector<Item> items) {
    return {std::move(items)};
}

// Shaped like a record id's key part: Number, String, Uuid, Array.
struct Key {
    std::variant<int64_t, std::string, std::vector<uint8_t>, std::vector<Item>> v;
    bool operator==(const Key&) const = default;
};

struct Pair {
    std::string name;
    uint16_t n = 0;
    bool operator==(const Pair&) const = default;
};

// A list followed by more fields, to see where a cut-short list leaves its record.
struct Tail {
    std::vector<Item> items;
    bool flag = false;
    std::string label;
    bool operator==(const Tail&) const = default;
};

enum class Colour : uint8_t { Red, Green, Blue };

// A union written by hand, as a range bound is: its kind is the variant index.
struct Edge {
    enum class Kind : uint8_t { Unbounded, Included, Excluded };
    Kind kind = Kind::Unbounded;
    int64_t at = 0;
    bool operator==(const Edge&) const = default;
};

// Shaped like a storage key: marker bytes between borrowed names.
struct Head {
    uint8_t slash = '/';
    uint8_t ns_mark = '*';
    std::string_view ns;
    uint8_t db_mark = '*';
    std::string_view db;
};

// A record whose field list lives beside the type, as the syntax tree keeps its own.
struct Span {
    std::string tb;
    uint64_t from = 0;
    uint64_t to = 0;
    bool operator==(const Span&) const = default;
};
inline auto fields_of(Span& s) {
    return std::tie(s.tb, s.from, s.to);
}
inline auto fields_of(const Span& s) {
    return std::tie(s.tb, s.from, s.to);
}

inline std::span<const uint8_t> span_of(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

inline Buffer buf(std::initializer_list<int> bytes) {
    Buffer b;
    for (int x : bytes) b.push_back(static_cast<uint8_t>(x));
    return b;
}

inline Buffer cat(std::initializer_list<Buffer> parts) {
    Buffer b;
    for (const Buffer& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

}  // namespace sample

namespace engine::ordalex {

template <>
struct Form<sample::Null> {
    static constexpr auto fields = std::tuple{};
    static constexpr std::string_view name = "Null";
};
template <>
struct Form<sample::Item> {
    static constexpr auto fields = std::tuple{&sample::Item::v};
    static constexpr std::string_view name = "Item";
    static constexpr Shape shape = Shape::TupleStruct;
};
template <>
struct Form<sample::Key> {
    static constexpr auto fields = std::tuple{&sample::Key::v};
    static constexpr std::string_view name = "Key";
    static constexpr Shape shape = Shape::TupleStruct;
};
template <>
struct Form<sample::Pair> {
    static constexpr auto fields = std::tuple{&sample::Pair::name, &sample::Pair::n};
    static constexpr std::string_view name = "Pair";
};
template <>
struct Form<sample::Tail> {
    static constexpr auto fields =
        std::tuple{&sample::Tail::items, &sample::Tail::flag, &sample::Tail::label};
    static constexpr std::string_view name = "Tail";
};
template <>
struct Form<sample::Colour> {
    static constexpr uint32_t count = 3;
};
template <>
struct Form<sample::Edge> {
    using Kind = sample::Edge::Kind;
    static constexpr uint32_t count = 3;
    static constexpr std::string_view expecting = "`Unbounded`, `Included` or `Excluded`";
    static uint32_t index(const sample::Edge& e) { return static_cast<uint32_t>(e.kind); }
    static Status write_payload(encode::Serializer& s, const sample::Edge& e) {
        if (e.kind == Kind::Unbounded) return {};
        return encode::write(s, e.at);
    }
    static Result<sample::Edge> read_payload(decode::Deserializer& d, uint32_t i) {
        sample::Edge e{static_cast<Kind>(i), 0};
        if (e.kind != Kind::Unbounded) e.at = QVR_TRY(decode::read<int64_t>(d));
        return e;
    }
};
template <>
struct Form<sample::Head> {
    static constexpr auto fields =
        std::tuple{&sample::Head::slash, &sample::Head::ns_mark, &sample::Head::ns,
                   &sample::Head::db_mark, &sample::Head::db};
    static constexpr std::string_view name = "Head";
};

template <>
struct Form<sample::Span> {
    static Status write(encode::Serializer& s, const sample::Span& v) {
        return encode::write_all(s, sample::fields_of(v));
    }
    static Result<sample::Span> read(decode::Deserializer& d) {
        decode::Fields f(d, 3, Shape::TupleVariant, "Mock::Range");
        sample::Span out;
        QVR_CHECK(decode::read_all(f, sample::fields_of(out)));
        return out;
    }
};

}  // namespace engine::ordalex
