// Reads arbitrary bytes as a stored catalogue definition or record, the first byte choosing
// which (kReaders below; other first bytes are ignored, so committed seeds keep their meaning
// when readers are added at the end), and holds the reader to the round-trip property of
// round_trip.hpp: no crash, no read out of range, no unbounded recursion or allocation, and
// whatever reads writes back in the current revision, canonically, to an equal definition.
// A definition that is not equal to itself (a NaN somewhere inside) is only held to canonical
// bytes.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>

#include "engine/revision/catalogue_records.hpp"
#include "engine/sql/syntax/access_grant.hpp"
#include "engine/sql/syntax/api_definition.hpp"
#include "engine/sql/syntax/syntax_eq.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "round_trip.hpp"

namespace {

namespace rev = engine::revision;
namespace sql = engine::sql;

template <typename T>
void check(std::span<const uint8_t> in) {
    fuzz::check_round_trip<T>(in, [](const T& x) { return x == x; });
}

// In the order of their selecting byte; append only.
constexpr void (*kReaders[])(std::span<const uint8_t>) = {
    &check<sql::DefineNamespaceStatement>,  // 0
    &check<sql::DefineDatabaseStatement>,   // 1
    &check<sql::DefineTableStatement>,      // 2
    &check<sql::DefineFieldStatement>,      // 3
    &check<sql::DefineIndexStatement>,      // 4
    &check<sql::DefineAnalyzerStatement>,   // 5
    &check<sql::DefineEventStatement>,      // 6
    &check<sql::DefineParamStatement>,      // 7
    &check<sql::DefineFunctionStatement>,   // 8
    &check<sql::DefineUserStatement>,       // 9
    &check<sql::DefineAccessStatement>,     // 10
    &check<sql::AccessGrant>,               // 11
    &check<sql::DefineModelStatement>,      // 12
    &check<sql::DefineConfigStatement>,     // 13
    &check<sql::DefineApiStatement>,        // 14
    &check<sql::ApiDefinition>,             // 15
    &check<rev::Node>,                      // 16
    &check<rev::Timestamp>,                 // 17
    &check<rev::Live>,                      // 18
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || data[0] >= std::size(kReaders)) return 0;
    kReaders[data[0]](std::span<const uint8_t>(data + 1, size - 1));
    return 0;
}
