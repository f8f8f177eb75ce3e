// The datastore's definition cache answers and takes entries only under a ticket that no
// catalogue commit has outdated; such a commit empties it.
#include <gtest/gtest.h>

#include <memory>

#include "engine/kvs/definition_cache.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"

namespace {

using namespace engine;
using kvs::DefinitionCache;
using kvs::cache::tx::Entry;
using kvs::cache::tx::Lookup;
using kvs::cache::tx::LookupKey;

Entry table_entry(const char* name) {
    auto def = std::make_shared<sql::DefineTableStatement>();
    def->name = name;
    return Entry::any<sql::DefineTableStatement>(std::move(def));
}

std::string name_of(std::optional<Entry> e) {
    if (!e) return "miss";
    return std::move(*e).into_type<sql::DefineTableStatement>().value()->name;
}

TEST(DefinitionCache, ServesOnlyUnderACurrentTicket) {
    DefinitionCache c(100);
    const LookupKey k = LookupKey::of(Lookup::Tb, "n", "d", "t");
    const DefinitionCache::Ticket before = c.ticket();
    ASSERT_TRUE(before.usable);
    c.insert(k, table_entry("t"), before);
    EXPECT_EQ(name_of(c.get(k, before)), "t");

    c.commit_begins();
    // Nothing under the old ticket, nothing for a transaction begun during the commit, and
    // the commit emptied the map.
    EXPECT_EQ(name_of(c.get(k, before)), "miss");
    const DefinitionCache::Ticket during = c.ticket();
    EXPECT_FALSE(during.usable);
    c.insert(k, table_entry("during"), during);
    c.commit_ends();
    const DefinitionCache::Ticket after = c.ticket();
    ASSERT_TRUE(after.usable);
    EXPECT_EQ(name_of(c.get(k, after)), "miss");
    EXPECT_EQ(c.size(), 0u);

    // What a transaction read from its older snapshot never goes in.
    c.insert(k, table_entry("stale"), before);
    EXPECT_EQ(name_of(c.get(k, after)), "miss");
    c.insert(k, table_entry("fresh"), after);
    EXPECT_EQ(name_of(c.get(k, after)), "fresh");
}

TEST(DefinitionCache, HoldsWhatRecordProcessingReads) {
    for (Lookup l : {Lookup::Ns, Lookup::Db, Lookup::Tb, Lookup::Evs, Lookup::Fds, Lookup::Fts,
                     Lookup::Ixs, Lookup::Lvs})
        EXPECT_TRUE(DefinitionCache::holds(l)) << static_cast<int>(l);
    for (Lookup l : {Lookup::Record, Lookup::Dg, Lookup::Du, Lookup::Fc, Lookup::Pa, Lookup::Nd})
        EXPECT_FALSE(DefinitionCache::holds(l)) << static_cast<int>(l);
}

}  // namespace
