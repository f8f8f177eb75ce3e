#pragma once
// The general engine settings: one accessor per NIMBRAL_ variable, named after it without the
// prefix. Each is read from the process environment on its first use and never again; later
// uses cost a guard check and a load. Batch sizes and the concurrency bound never come out
// as 0: a batch or a join of nothing would end every loop at once, so 0 is taken as 1.

#include <cstdint>

namespace engine::cnf {

namespace detail {
enum class U32 : uint8_t {
    COUNT_BATCH_SIZE,
    EXPORT_BATCH_SIZE,
    NORMAL_FETCH_SIZE,
    INDEXING_BATCH_SIZE,
    MAX_COMPUTATION_DEPTH,
    MAX_QUERY_PARSING_DEPTH,
    MAX_OBJECT_PARSING_DEPTH,
    MAX_ORDER_LIMIT_PRIORITY_QUEUE_SIZE,
};
enum class U64 : uint8_t {
    REGEX_CACHE_SIZE,
    REGEX_SIZE_LIMIT,
    DATASTORE_CACHE_SIZE,
    MAX_CONCURRENT_TASKS,
    IDIOM_RECURSION_LIMIT,
    TRANSACTION_CACHE_SIZE,
    GENERATION_ALLOCATION_LIMIT,
    MIGRATION_TABLE_PROBE_COUNT,
    EXTERNAL_SORTING_BUFFER_LIMIT,
    FUNCTION_OUTPUT_LIMIT,
    STATEMENT_OUTPUT_LIMIT,
    HASH_MEMORY_LIMIT,
};
enum class Flag : uint8_t {
    SKIP_IMPORT_SUCCESS_RESULTS,
    INSECURE_FORWARD_ACCESS_ERRORS,
};
// Reads one setting from the process environment (called once per setting).
uint32_t load(U32 s);
uint64_t load(U64 s);
bool load(Flag s);
}  // namespace detail

#define QVR_CNF_SETTING(type, tag, name)               \
    inline type name() {                               \
        static const type v = detail::load(tag::name); \
        return v;                                      \
    }
QVR_CNF_SETTING(uint32_t, detail::U32, COUNT_BATCH_SIZE)
QVR_CNF_SETTING(uint64_t, detail::U64, REGEX_CACHE_SIZE)
QVR_CNF_SETTING(uint64_t, detail::U64, REGEX_SIZE_LIMIT)
QVR_CNF_SETTING(uint32_t, detail::U32, EXPORT_BATCH_SIZE)
QVR_CNF_SETTING(uint32_t, detail::U32, NORMAL_FETCH_SIZE)
QVR_CNF_SETTING(uint32_t, detail::U32, INDEXING_BATCH_SIZE)
QVR_CNF_SETTING(uint64_t, detail::U64, DATASTORE_CACHE_SIZE)
QVR_CNF_SETTING(uint64_t, detail::U64, MAX_CONCURRENT_TASKS)
QVR_CNF_SETTING(uint64_t, detail::U64, IDIOM_RECURSION_LIMIT)
QVR_CNF_SETTING(uint32_t, detail::U32, MAX_COMPUTATION_DEPTH)
QVR_CNF_SETTING(uint64_t, detail::U64, TRANSACTION_CACHE_SIZE)
QVR_CNF_SETTING(uint32_t, detail::U32, MAX_QUERY_PARSING_DEPTH)
QVR_CNF_SETTING(uint32_t, detail::U32, MAX_OBJECT_PARSING_DEPTH)
// Bytes: 2 raised to the exponent the variable gives (default 20).
QVR_CNF_SETTING(uint64_t, detail::U64, GENERATION_ALLOCATION_LIMIT)
QVR_CNF_SETTING(uint64_t, detail::U64, MIGRATION_TABLE_PROBE_COUNT)
QVR_CNF_SETTING(bool, detail::Flag, SKIP_IMPORT_SUCCESS_RESULTS)
QVR_CNF_SETTING(uint64_t, detail::U64, EXTERNAL_SORTING_BUFFER_LIMIT)
QVR_CNF_SETTING(bool, detail::Flag, INSECURE_FORWARD_ACCESS_ERRORS)
QVR_CNF_SETTING(uint32_t, detail::U32, MAX_ORDER_LIMIT_PRIORITY_QUEUE_SIZE)
// Bytes one call of a built-in that builds a value larger than its arguments (array::combine,
// array::windows, array::range, array::join, ...) may build, each value counted as 56 bytes
// and texts by their length (default 1073741824). Past it the call fails naming the function.
QVR_CNF_SETTING(uint64_t, detail::U64, FUNCTION_OUTPUT_LIMIT)
// Bytes that one statement's built-ins may build for one record with what its stores hold
// (default 4294967296): those built-ins' sizes, counted the same way, and what every built-in
// call allocates while it runs (sql::CallAccount); past it the statement fails with
// `QueryBeyondMemoryThreshold`.
QVR_CNF_SETTING(uint64_t, detail::U64, STATEMENT_OUTPUT_LIMIT)
// Bytes of working memory the password hashes running at once may hold together (default
// 1610612736: the costliest hash a comparison accepts, about 1 GiB, beside a few ordinary
// ones). A hash waits, within its statement's deadline, until its memory is free; one that
// needs more than the whole limit fails.
QVR_CNF_SETTING(uint64_t, detail::U64, HASH_MEMORY_LIMIT)
#undef QVR_CNF_SETTING

}  // namespace engine::cnf
