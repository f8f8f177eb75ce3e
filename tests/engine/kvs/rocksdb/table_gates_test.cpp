#include "engine/kvs/rocksdb/table_gates.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace engine::kvs::rocksdb {
namespace {

// A removal of a database or a namespace lists the gates under its names when its commit
// begins; a gate made after that list, for a table or a database new to the store, is one the
// removal does not hold. A commit through it and the removal still meet: whichever commits
// second, having missed the other, is refused, and a writer under other names meets nothing.
TEST(TableGates, AGateMadeWhileARemovalIsOnItsWayMeetsIt) {
    struct Case {
        const char* name;
        // The removal's names: a database of "ns", or "ns" itself.
        std::optional<std::string> removed_db;
        // Where the writer writes, its gate made after the removal's list.
        std::string ns, db, tb;
        bool meets;
    };
    const Case cases[] = {
        {"a new table of the removed database", "db", "ns", "db", "new", true},
        {"a new table of the removed namespace", std::nullopt, "ns", "db", "new", true},
        {"a table of a new database of the removed namespace", std::nullopt, "ns", "new", "t",
         true},
        {"a new table of another database", "db", "ns", "other", "new", false},
        {"a new table of another namespace", std::nullopt, "other", "db", "new", false},
    };
    constexpr uint64_t kSnapshot = 10, kFirst = 11, kSecond = 12;
    for (const Case& c : cases)
        for (const bool writer_first : {true, false}) {
            SCOPED_TRACE(std::string(c.name) +
                         (writer_first ? ", writer first" : ", removal first"));
            TableGates gates;
            // The database and the namespace are known before the removal; a table of each too.
            for (const char* db : {"db", "other"}) {
                GateUses earlier;
                earlier.add(gates, "ns", std::string_view(db), std::string_view("t0"),
                            TableUse::Write, 1);
                ASSERT_TRUE(earlier.enter());
                earlier.committed(2);
            }
            GateUses removal;
            removal.add(gates, "ns", c.removed_db, std::nullopt, TableUse::Remove, kSnapshot);
            GateUses writer;
            writer.add(gates, c.ns, std::string_view(c.db), std::string_view(c.tb), TableUse::Write,
                       kSnapshot);
            GateUses& first = writer_first ? writer : removal;
            GateUses& second = writer_first ? removal : writer;
            ASSERT_TRUE(first.enter());
            first.committed(kFirst);
            const bool entered = second.enter();
            EXPECT_EQ(entered, !c.meets);
            if (entered) second.committed(kSecond);
            // The removal's mark is gone with its commit: a writer from after it passes, one
            // from before it is refused.
            for (const uint64_t from : {kSnapshot, kSecond}) {
                GateUses later;
                later.add(gates, c.ns, std::string_view(c.db), std::string_view(c.tb),
                          TableUse::Write, from);
                const bool missed = c.meets && !writer_first && from < kFirst;
                ASSERT_EQ(later.enter(), !missed) << "from " << from;
                if (!missed) later.committed(kSecond + 1);
            }
        }
}

}  // namespace
}  // namespace engine::kvs::rocksdb
