#pragma once
// The sources of a data statement's iteration (`Iterable`), one per target or per index the
// planner chose, and what the planner decides for each: the record strategy and the direction.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "engine/kvs/rocksdb/scanner.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::dbs {

// How much of each record a source reads: a count, the keys, or keys and values.
enum class RecordStrategy : uint8_t { Count, KeysOnly, KeysAndValues };

using kvs::ScanDirection;

// Selects one iterator entry of a table's query executor.
using IteratorRef = uint16_t;

struct Iterable {
    // A plain value that is a target of the statement.
    struct Value {
        sql::Value value;
    };
    // A record id whose record is made later (CREATE, UPSERT without WHERE): nothing is read.
    struct Defer {
        sql::Thing thing;
    };
    // A table that yields one new record with a generated id.
    struct Yield {
        std::string table;
    };
    // One record, read by its id.
    struct Thing {
        sql::Thing thing;
    };
    // The graph edges of a record.
    struct Edges {
        sql::Edges edges;
    };
    // Scans read the records as they stood at the statement's VERSION, when it has one.
    struct Table {
        std::string table;
        RecordStrategy strategy = RecordStrategy::KeysAndValues;
        ScanDirection direction = ScanDirection::Forward;
        kvs::Version version = std::nullopt;
    };
    struct Range {
        std::string table;
        sql::IdRange range;
        RecordStrategy strategy = RecordStrategy::KeysAndValues;
        ScanDirection direction = ScanDirection::Forward;
        kvs::Version version = std::nullopt;
    };
    // A record id with data to merge into it.
    struct Mergeable {
        sql::Thing thing;
        sql::Value value;
    };
    // A relation: the three record ids in the order the source holds them, and its data.
    struct Relatable {
        sql::Thing first;
        sql::Thing second;
        sql::Thing third;
        std::optional<sql::Value> data;
    };
    // A table read through one of the planner's index iterators.
    struct Index {
        std::string table;
        IteratorRef ref = 0;
        RecordStrategy strategy = RecordStrategy::KeysAndValues;
        // The index sources of one target whose reads may meet a record more than once share a
        // group (from 1) and drop the repeats among them; 0 drops none.
        uint32_t distinct_group = 0;
    };

    using Variant =
        std::variant<Value, Defer, Yield, Thing, Edges, Table, Range, Mergeable, Relatable, Index>;
    Variant v;

    template <typename T>
    const T* get_if() const {
        return std::get_if<T>(&v);
    }
};

}  // namespace engine::dbs
