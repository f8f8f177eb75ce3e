// The index key kinds through the engine transaction: entries, count deltas, builder and
// compaction keys are written as given, a put never replaces, and a key whose values cannot
// take the key form fails before the backend is reached.

#include "engine/key/index/count.hpp"
#include "engine/key/index/df.hpp"
#include "engine/key/index/entry.hpp"
#include "engine/key/index/ia.hpp"
#include "engine/key/index/ip.hpp"
#include "engine/key/root/ic.hpp"
#include "tx_test_util.hpp"

namespace tx_test {
namespace {

namespace key = engine::key;
namespace sql = engine::sql;
using engine::sql::Id;
using engine::sql::Value;

class IndexWrites : public TxTest {};

const key::index::Head kHead("n", "d", "t", "ix");

TEST_F(IndexWrites, EveryKindIsWrittenAndPutNeverReplaces) {
    const key::index::Index entry(kHead, {Value("ab")}, Id::number(1));
    const key::index::IndexCountKey delta(
        kHead, std::pair{sql::Uuid::new_v4(), sql::Uuid::new_v7()}, true, 1);
    const key::index::Ia queued(kHead, 7);
    const key::index::Ip primary(kHead, Id::string("r"));
    const key::index::Df flag(kHead);
    const key::root::IndexCompactionKey compaction("n", "d", "t", "ix", sql::Uuid::new_v4(),
                                                   sql::Uuid::new_v7());
    auto t = tx();
    ASSERT_OK(t->set(entry, "t:1"));
    ASSERT_OK(t->set(queued, "change"));
    ASSERT_OK(t->set(primary, "first"));
    ASSERT_OK(t->set(flag, std::string("\x01", 1)));
    ASSERT_OK(t->set(compaction, std::string()));
    // An empty value is a value: a second put of the same delta is refused.
    ASSERT_OK(t->put(delta, std::string()));
    auto again = t->put(delta, std::string("x"));
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().kind(), ErrorKind::TxKeyAlreadyExists);
    ASSERT_OK(t->commit());
    EXPECT_EQ(committed(bytes(entry.encode().value())), "t:1");
    EXPECT_EQ(committed(bytes(queued.encode().value())), "change");
    EXPECT_EQ(committed(bytes(primary.encode().value())), "first");
    EXPECT_EQ(committed(bytes(flag.encode().value())), std::string("\x01", 1));
    EXPECT_EQ(committed(bytes(compaction.encode().value())), "");
    EXPECT_EQ(committed(bytes(delta.encode().value())), "");
}

TEST_F(IndexWrites, AnEntryThatCannotBeEncodedFailsFirst) {
    // A text holding 0x00 has no key form.
    const key::index::Index bad(kHead, {Value(sql::Strand(std::string("a\0b", 3)))}, std::nullopt);
    auto t = tx();
    ASSERT_OK(t->commit());
    auto r = t->set(bad, "x");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::Encode) << r.error().message();
    EXPECT_EQ(r.error().message(),
              "Key encoding error: to be serialized string contained a null byte");
}

}  // namespace
}  // namespace tx_test
