#pragma once
// The tracker's three kinds of row: one `Execution` per run of a test runner, one `Suite` per
// suite of an execution, one `Test` per test of a suite. Each becomes a JSON object with its
// fields in declaration order (the dashboard snapshot and the query endpoint) and is read back
// from a query result through the engine's structured form.
//
// Reading a row (`deserialize`): the row must be a map; keys are matched exactly, others (the
// engine's `id` among them) are skipped unread; a field met twice fails. Text fields take text
// only (engine strings, datetimes as RFC 3339 UTC, decimals as their text); float fields take a
// float, or an integer from -2147483648 to 4294967295 exactly; unsigned fields an integer from
// 0 up; signed fields any integer. NULL is no value for any field: only an absent key gets the
// default, and a required field that is absent fails. Every failure is the engine error
// `Serialization` and names the field or what was expected and found.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/value/structured.hpp"
#include "engine/sql/value/value.hpp"
#include "main/json.hpp"

namespace tracker {

struct Execution {
    std::string uid;
    std::string uuid;  // "" when absent
    std::string host;
    std::string name;
    std::string project_id;
    std::string suites;
    std::string comment;  // "" when absent
    std::string started;
    double duration = 0.0;
    std::string status;
    double cpu = 0.0;  // 0.0 when absent, as are the four figures below
    uint64_t mem_used = 0;
    uint64_t mem_total = 0;
    uint64_t disk_used = 0;
    uint64_t disk_total = 0;

    // An object of the 15 fields in declaration order; a float that is not finite is null.
    Json serialize() const;
    static engine::Result<Execution> deserialize(engine::sql::StructuredData row);
    // The same as `deserialize` of the row's structured form, mostly without making it.
    static engine::Result<Execution> from_value(engine::sql::Value row);
    // The text of `serialize()`, written straight onto `out`, without building the value.
    void append_json(std::string& out) const;
    // The bytes of its text fields together: about the length of its JSON text, short of the
    // keys, the numbers and the escapes.
    size_t text_size() const;
    bool operator==(const Execution&) const = default;
};

struct Suite {
    std::string uid;
    std::string exec_uid;
    std::string name;
    std::string status;
    std::string started;
    double duration = 0.0;  // required when read

    Json serialize() const;
    static engine::Result<Suite> deserialize(engine::sql::StructuredData row);
    // The same as `deserialize` of the row's structured form, mostly without making it.
    static engine::Result<Suite> from_value(engine::sql::Value row);
    // The text of `serialize()`, written straight onto `out`, without building the value.
    void append_json(std::string& out) const;
    // The bytes of its text fields together: about the length of its JSON text, short of the
    // keys, the numbers and the escapes.
    size_t text_size() const;
    bool operator==(const Suite&) const = default;
};

struct Test {
    std::string uid;
    std::string suite_uid;
    std::string name;
    std::string package;
    std::string status;
    std::string started;
    int64_t actions = 0;    // 0 when absent
    double duration = 0.0;  // 0.0 when absent: a test row has none until the test ends

    Json serialize() const;
    static engine::Result<Test> deserialize(engine::sql::StructuredData row);
    // The same as `deserialize` of the row's structured form, mostly without making it.
    static engine::Result<Test> from_value(engine::sql::Value row);
    // The text of `serialize()`, written straight onto `out`, without building the value.
    void append_json(std::string& out) const;
    // The bytes of its text fields together: about the length of its JSON text, short of the
    // keys, the numbers and the escapes.
    size_t text_size() const;
    // What `from_value(row)` and then `append_json` would write, without making the record,
    // for a row whose fields hold values of their own kinds (strings for texts, engine floats
    // or integers for numbers, no value of other kinds in the row). False, with nothing
    // written, for any other row: `from_value` then tells whether and how it reads.
    static bool append_json_of(const engine::sql::Value& row, std::string& out);
    // The same for a row given as its stored members (engine::revision::read_plain_members),
    // as for the row they decode to.
    static bool append_json_of(const std::vector<engine::revision::PlainMember>& members,
                               std::string& out);
    bool operator==(const Test&) const = default;
};

// The rows of one statement's result as records, in the order returned. A failed statement
// gives its own error unchanged; an array gives its elements as rows, any other value (NONE
// included) is one row. The first row that fails ends the read with its error: no partial
// list. The client's take operations hand statement 0's result here after removing it from
// the response (none there gives an empty list without calling these).
engine::Result<std::vector<Execution>> read_executions(
    engine::Result<engine::sql::Value> statement);
engine::Result<std::vector<Suite>> read_suites(engine::Result<engine::sql::Value> statement);
engine::Result<std::vector<Test>> read_tests(engine::Result<engine::sql::Value> statement);

// A heartbeat figure as bound into the engine, whose integers are signed 64-bit: one beyond
// that range is clamped to the largest, so a huge figure is still recorded instead of failing
// the whole heartbeat.
inline int64_t heartbeat_figure(uint64_t figure) {
    constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
    return static_cast<int64_t>(figure > kMax ? kMax : figure);
}

}  // namespace tracker
