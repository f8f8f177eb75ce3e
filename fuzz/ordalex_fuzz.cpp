// Reads arbitrary bytes in the order-preserving key form as types that use every generic form
// (primitives, texts, byte strings, options, lists, maps, records, tuples, unions, boxes and
// borrowed names). Properties: no crash, no read out of range, no unbounded recursion; and
// whatever decodes writes back, and what it writes is canonical: it reads back whole, to a
// value that writes the very same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "engine/ordalex/form.hpp"

namespace fuzz {

struct Node;

// Recursive members sit behind a box that is never empty, as in the syntax tree.
struct BoxedNode {
    BoxedNode();
    explicit BoxedNode(Node n);
    BoxedNode(BoxedNode&&) noexcept;
    BoxedNode& operator=(BoxedNode&&) noexcept;
    ~BoxedNode();
    std::unique_ptr<Node> p;
};

struct Rec {
    std::string name;
    std::optional<int64_t> n;
    std::tuple<uint16_t, float> t;
    std::array<uint8_t, 3> raw{};
};

enum class Colour : uint8_t { Red, Green, Blue };

// A union written by hand, like a range bound.
struct Bound {
    uint8_t kind = 0;  // 0 unbounded, 1 included, 2 excluded
    BoxedNode at;
};

struct Node {
    std::variant<std::monostate, bool, uint8_t, uint16_t, uint32_t, uint64_t, int8_t, int16_t,
                 int32_t, int64_t, float, double, std::string, std::vector<uint8_t>, Rec, Colour,
                 std::vector<Node>, std::map<std::string, BoxedNode>, std::optional<BoxedNode>,
                 std::vector<int64_t>, std::vector<std::string>,
                 std::vector<std::optional<uint8_t>>, std::pair<BoxedNode, bool>, Bound>
        v;
};

inline BoxedNode::BoxedNode() : p(std::make_unique<Node>()) {}
inline BoxedNode::BoxedNode(Node n) : p(std::make_unique<Node>(std::move(n))) {}
inline BoxedNode::BoxedNode(BoxedNode&&) noexcept = default;
inline BoxedNode& BoxedNode::operator=(BoxedNode&&) noexcept = default;
inline BoxedNode::~BoxedNode() = default;

// Shaped like a storage key: markers, borrowed names, then an embedded value.
struct Head {
    uint8_t slash = 0;
    uint8_t mark = 0;
    std::string_view ns;
    uint8_t mark2 = 0;
    std::string_view db;
    Node id;
};

}  // namespace fuzz

namespace engine::ordalex {

template <>
struct Form<fuzz::Node> {
    static constexpr auto fields = std::tuple{&fuzz::Node::v};
    static constexpr std::string_view name = "Node";
};
template <>
struct Form<fuzz::BoxedNode> {
    static Status write(encode::Serializer& s, const fuzz::BoxedNode& b) {
        return encode::write(s, *b.p);
    }
    static Result<fuzz::BoxedNode> read(decode::Deserializer& d) {
        fuzz::Node n = QVR_TRY(decode::read<fuzz::Node>(d));
        return fuzz::BoxedNode(std::move(n));
    }
};
template <>
struct Form<fuzz::Rec> {
    static constexpr auto fields =
        std::tuple{&fuzz::Rec::name, &fuzz::Rec::n, &fuzz::Rec::t, &fuzz::Rec::raw};
    static constexpr std::string_view name = "Rec";
};
template <>
struct Form<fuzz::Colour> {
    static constexpr uint32_t count = 3;
};
template <>
struct Form<fuzz::Bound> {
    static constexpr uint32_t count = 3;
    static constexpr std::string_view expecting = "`Unbounded`, `Included` or `Excluded`";
    static uint32_t index(const fuzz::Bound& b) { return b.kind; }
    static Status write_payload(encode::Serializer& s, const fuzz::Bound& b) {
        if (b.kind == 0) return {};
        return encode::write(s, b.at);
    }
    static Result<fuzz::Bound> read_payload(decode::Deserializer& d, uint32_t i) {
        fuzz::Bound b;
        b.kind = static_cast<uint8_t>(i);
        if (i != 0) b.at = QVR_TRY(decode::read<fuzz::BoxedNode>(d));
        return b;
    }
};
template <>
struct Form<fuzz::Head> {
    static constexpr auto fields =
        std::tuple{&fuzz::Head::slash, &fuzz::Head::mark, &fuzz::Head::ns,
                   &fuzz::Head::mark2, &fuzz::Head::db,   &fuzz::Head::id};
    static constexpr std::string_view name = "Head";
};

}  // namespace engine::ordalex

namespace {

namespace ord = engine::ordalex;

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "ordalex fuzz: %s\n", what);
    std::abort();
}

template <typename T>
void check(std::span<const uint8_t> input) {
    ord::decode::Deserializer d(input);
    auto v = ord::decode::read<T>(d);
    if (!v.has_value()) {
        if (!ord::reader_error(v.error())) finding("a failure that is not a reader error");
        return;
    }
    auto written = ord::to_bytes(*v);
    if (!written.has_value()) finding("a decoded value does not write back");

    ord::decode::Deserializer again(*written);
    auto back = ord::decode::read<T>(again);
    if (!back.has_value()) finding("written bytes do not read back");
    if (again.remaining() != 0) finding("written bytes read back short");
    auto rewritten = ord::to_bytes(*back);
    if (!rewritten.has_value() || *rewritten != *written)
        finding("written bytes are not canonical");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> input(data, size);
    check<fuzz::Node>(input);
    check<fuzz::Head>(input);
    check<std::vector<fuzz::Node>>(input);
    check<std::map<std::string, std::vector<std::string>>>(input);
    return 0;
}
