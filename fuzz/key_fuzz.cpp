// Reads arbitrary bytes as storage keys (record, edge, reference and change-feed keys) and as
// values and record ids in key form. Properties: no crash, no read out of range, no unbounded
// recursion, every failure a reader error; and whatever decodes writes back canonically: what
// it writes reads back whole, to something that writes the very same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "engine/key/change/cf.hpp"
#include "engine/key/graph/graph.hpp"
#include "engine/key/ref/ref.hpp"
#include "engine/key/thing/thing.hpp"
#include "engine/ordalex/error.hpp"
#include "engine/ordalex/form.hpp"
#include "engine/sql/syntax_tree.hpp"
#include "engine/sql/value_key.hpp"

namespace {

namespace ord = engine::ordalex;
namespace key = engine::key;
namespace sql = engine::sql;

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "key fuzz: %s\n", what);
    std::abort();
}

void expect_reader_error(const engine::Error& e) {
    if (!ord::reader_error(e)) finding("a failure that is not a reader error");
}

// A key kind: decode, encode, decode the encoding, encode again.
template <typename K>
void check_key(std::span<const uint8_t> input) {
    auto k = K::decode(input);
    if (!k.has_value()) return expect_reader_error(k.error());
    auto written = k->encode();
    if (!written.has_value()) finding("a decoded key does not write back");
    auto back = K::decode(*written);
    if (!back.has_value()) finding("written key bytes do not read back");
    auto rewritten = back->encode();
    if (!rewritten.has_value() || *rewritten != *written) finding("written keys are not canonical");
}

// A value type in key form, checking that the written bytes are read whole.
template <typename T>
void check_form(std::span<const uint8_t> input) {
    ord::decode::Deserializer d(input);
    auto v = ord::decode::read<T>(d);
    if (!v.has_value()) return expect_reader_error(v.error());
    auto written = ord::to_bytes(*v);
    if (!written.has_value()) finding("a decoded value does not write back");
    ord::decode::Deserializer again(*written);
    auto back = ord::decode::read<T>(again);
    if (!back.has_value()) finding("written value bytes do not read back");
    if (again.remaining() != 0) finding("written value bytes read back short");
    auto rewritten = ord::to_bytes(*back);
    if (!rewritten.has_value() || *rewritten != *written)
        finding("written values are not canonical");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> input(data, size);
    check_key<key::thing::Thing>(input);
    check_key<key::graph::Graph>(input);
    check_key<key::ref::Ref>(input);
    check_key<key::change::Cf>(input);
    check_form<sql::Value>(input);
    check_form<sql::Id>(input);
    return 0;
}
