/*
 * Loads one setting at a time from the process environment, using tables that pair each variable
 * name with its default. The enum value is the index into its table, and nothing is cached here:
 * each call reads the environment again.
 */
#include "engine/cnf/settings.hpp"

#include <algorithm>

#include "engine/cnf/env.hpp"

namespace engine::cnf::detail {
namespace {

struct U32Spec {
    const char* name;
    uint32_t fallback;
    // Raises a configured 0 to 1 when set.
    bool at_least_one;
};
struct U64Spec {
    const char* name;
    uint64_t fallback;
    bool at_least_one;
};

// In the order of the enums.
constexpr U32Spec kU32[] = {
    {"NIMBRAL_COUNT_BATCH_SIZE", 10000, true},
    {"NIMBRAL_EXPORT_BATCH_SIZE", 1000, true},
    {"NIMBRAL_NORMAL_FETCH_SIZE", 500, true},
    {"NIMBRAL_INDEXING_BATCH_SIZE", 250, true},
    {"NIMBRAL_MAX_COMPUTATION_DEPTH", 120, false},
    {"NIMBRAL_MAX_QUERY_PARSING_DEPTH", 20, false},
    {"NIMBRAL_MAX_OBJECT_PARSING_DEPTH", 100, false},
    {"NIMBRAL_MAX_ORDER_LIMIT_PRIORITY_QUEUE_SIZE", 1000, false},
};
// Position is the only link to the enum. An entry added to just one of them would shift the later
// settings onto the wrong name and default.
constexpr U64Spec kU64[] = {
    {"NIMBRAL_REGEX_CACHE_SIZE", 1000, false},
    {"NIMBRAL_REGEX_SIZE_LIMIT", 10485760, false},
    {"NIMBRAL_DATASTORE_CACHE_SIZE", 1000, false},
    {"NIMBRAL_MAX_CONCURRENT_TASKS", 64, true},
    {"NIMBRAL_IDIOM_RECURSION_LIMIT", 256, false},
    {"NIMBRAL_TRANSACTION_CACHE_SIZE", 10000, false},
    {"NIMBRAL_GENERATION_ALLOCATION_LIMIT", 20, false},  // an exponent
    {"NIMBRAL_MIGRATION_TABLE_PROBE_COUNT", 1024, false},
    {"NIMBRAL_EXTERNAL_SORTING_BUFFER_LIMIT", 50000, true},
    {"NIMBRAL_FUNCTION_OUTPUT_LIMIT", uint64_t{1} << 30, false},
    {"NIMBRAL_STATEMENT_OUTPUT_LIMIT", uint64_t{1} << 32, false},
    {"NIMBRAL_HASH_MEMORY_LIMIT", uint64_t{1536} << 20, false},
};

}  // namespace

uint32_t load(U32 s) {
    const auto& spec = kU32[static_cast<size_t>(s)];
    uint32_t v = read_u32(process_env(), spec.name, spec.fallback);
    return spec.at_least_one ? std::max<uint32_t>(v, 1) : v;
}

uint64_t load(U64 s) {
    const auto& spec = kU64[static_cast<size_t>(s)];
    // This entry's 20 is an exponent, so the default comes out as 1048576; the plain path below
    // would return 20.
    if (s == U64::GENERATION_ALLOCATION_LIMIT)
        return read_power_of_two(process_env(), spec.name, static_cast<uint32_t>(spec.fallback));
    uint64_t v = read_u64(process_env(), spec.name, spec.fallback);
    return spec.at_least_one ? std::max<uint64_t>(v, 1) : v;
}

bool load(Flag s) {
    switch (s) {
        case Flag::SKIP_IMPORT_SUCCESS_RESULTS:
            // Presence alone counts, so even the text "false" turns this on, unlike the flag
            // below.
            return read_presence(process_env(), "NIMBRAL_SKIP_IMPORT_SUCCESS_RESULTS");
        case Flag::INSECURE_FORWARD_ACCESS_ERRORS:
            return read_bool(process_env(), "NIMBRAL_INSECURE_FORWARD_ACCESS_ERRORS", false);
    }
    // Reached only by a value that names no enumerator.
    return false;
}

}  // namespace engine::cnf::detail
