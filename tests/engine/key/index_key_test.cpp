// Index keys: the exact bytes of entries, counts, queue, builder and structure keys; what the
// equality, prefix and range scans hold; and reading the keys back.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/key/index/count.hpp"
#include "engine/key/index/df.hpp"
#include "engine/key/index/entry.hpp"
#include "engine/key/index/ia.hpp"
#include "engine/key/index/ip.hpp"
#include "engine/key/index/structure.hpp"
#include "engine/key/root/ic.hpp"
#include "engine/key/table/head.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/number/decimal.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"
#include "engine/sql/value/value_key.hpp"
#include "key_test_util.hpp"

namespace {

namespace key = engine::key;
namespace sql = engine::sql;
namespace ix = engine::key::index;
using namespace keytest;
using namespace std::string_view_literals;
using sql::Id;
using sql::Value;

// These tests build index keys, compare them byte for byte with layouts written out by hand, and
// check where they fall between scan bounds. Most go through entry(), which puts the same four
// names, n, d, t and ix, in front of the values, and index_def() yields a definition carrying the
// matching table and index names. Scan tests take a begin and an end key and ask within() whether
// an entry falls between them. Reading tests decode a key and encode the result again, since equal
// bytes show that nothing was lost. H is the 14-byte head shared by the expected layouts; the sv
// suffix keeps its embedded zero bytes, which a plain C string would cut at the first one.
const Key H = text("/*n\0*d\0*t\0+ix\0"sv);

// Builds a definition whose name and table match H, so ranges made from it can be compared with
// keys from entry(). The columns are left empty because these tests depend on how many there are:
// a scan given fewer values than columns is a prefix scan. Changing either name here would put
// entries and ranges under different heads.
sql::DefineIndexStatement index_def(size_t columns, bool unique = false) {
    sql::DefineIndexStatement d;
    d.name = "ix";
    d.what = "t";
    for (size_t i = 0; i < columns; ++i) d.cols.items.emplace_back();
    if (unique) d.index.v = sql::Index::Uniq{};
    return d;
}

// An id gives the plain form of an entry, while nullopt passes a null pointer and gives the unique
// form, which carries no record id. The pointer refers to this function's own parameter, so it is
// valid for the duration of the encode call.
Key entry(std::vector<Value> values, std::optional<Id> id) {
    return ok(ix::Index::encode("n", "d", "t", "ix", values, id ? &*id : nullptr));
}

// Gives the ordered bytes of a value, used to compare values after reading back. Bytes are a
// strict comparison: the integer 1 and the float 1.0 have different ones, so a number that changed
// its kind on the way would be noticed.
Key value_key(const Value& v) {
    return ok(engine::ordalex::to_bytes(v));
}

// The parse result is dereferenced without a check, so the text must be a valid decimal. Going
// through text yields a decimal number, which is keyed apart from the integer or float of the same
// size.
Value decimal(std::string_view text) {
    return Value(sql::Number(*sql::Decimal::parse(text)));
}

TEST(IndexEntryKeys, PlainAndUniqueEntriesOfAString) {
    const Key plain = entry({Value("ab")}, Id::number(1));
    // Read from the left: the 14 bytes of H, the marker 2A, the value as kind 00 00 00 04 with 61
    // 62 and its closing 00, then 01 ending the list of values. The next 01 says that an id
    // follows: kind 00 00 00 00 and the number 1 in eight bytes with its sign bit flipped, hence
    // the leading 80.
    EXPECT_EQ(show(plain),
              show(hex("2F 2A 6E 00 2A 64 00 2A 74 00 2B 69 78 00 2A 00 00 00 04 61 62 00 01 01 "
                       "00 00 00 00 80 00 00 00 00 00 00 01")));
    // 14 for the head, 1 for the marker, 7 for the string, 1 for the list end, 1 for the id tag
    // and 12 for the id make 36.
    EXPECT_EQ(plain.size(), 36u);
    const Key unique = entry({Value("ab")}, std::nullopt);
    // The first 23 bytes run through the 01 that ends the values. A unique entry shares them and
    // then has 00, the tag for no id, where the plain entry has 01. That difference makes the
    // unique form sort before the plain entries of the same values.
    EXPECT_EQ(show(unique), show(Key(plain.begin(), plain.begin() + 23) + hex("00")));
    // The unique entry is where the values' scan begins; the plain one lies inside it.
    const std::vector<Value> ab{Value("ab")};
    const Key begin = ok(ix::Index::values_begin("n", "d", "t", "ix", ab));
    const Key end = ok(ix::Index::values_end("n", "d", "t", "ix", ab));
    EXPECT_EQ(show(unique), show(begin));
    // Splits the plain entry at the same point from the other side: prefix_values gives everything
    // through the end of the values, and the id tag and the id's own bytes complete it.
    EXPECT_EQ(show(plain), show(ok(ix::Index::prefix_values("n", "d", "t", "ix", ab)) + hex("01") +
                                ok(engine::ordalex::to_bytes(Id::number(1)))));
    EXPECT_TRUE(within(plain, begin, end));
    EXPECT_TRUE(within(unique, begin, end));
    const sql::DefineIndexStatement uniq = index_def(1, true);
    // encode_values takes the table and index names from the definition instead of separate
    // arguments, and must arrive at the same bytes as the unique form.
    EXPECT_EQ(show(ok(ix::Index::encode_values("n", "d", uniq, ab))), show(unique));
}

TEST(IndexEntryKeys, EqualityScansHoldExactlyTheirValues) {
    const sql::DefineIndexStatement one = index_def(1);
    // The scan is built for the integer 1. The number kind is part of the key, so equal amounts of
    // another kind must stay outside.
    const std::vector<Value> int1{Value(1)};
    auto r = ix::Index::range("n", "d", one, int1);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    struct Case {
        const char* what;
        Key key;
        bool inside;
    };
    // The first three entries differ in what follows the value, a numeric id, a string id or none,
    // and must all be found. The others differ in the value itself: another kind of number, a
    // neighbour on either side, or the same 1 wrapped in an array.
    const Case cases[] = {
        {"int 1, record 1", entry({Value(1)}, Id::number(1)), true},
        {"int 1, record 'z'", entry({Value(1)}, Id::string("z")), true},
        {"int 1, unique", entry({Value(1)}, std::nullopt), true},
        {"float 1.0", entry({Value(1.0)}, Id::number(1)), false},
        {"decimal 1", entry({decimal("1")}, Id::number(1)), false},
        {"int 2", entry({Value(2)}, Id::number(1)), false},
        {"int 0", entry({Value(0)}, Id::number(1)), false},
        {"array [1]", entry({Value(sql::Array({Value(1)}))}, Id::number(1)), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(within(c.key, r->begin, r->end), c.inside) << c.what << " " << show(c.key);
}

TEST(IndexEntryKeys, CompositeScansTakeTheirValuesAsAPrefix) {
    const sql::DefineIndexStatement two = index_def(2);
    // One value for a two-column index leaves the second column open, whereas the pair below fixes
    // both columns. The same entries are then tested against both ranges.
    const std::vector<Value> x{Value("x")};
    const std::vector<Value> xy{Value("x"), Value("y")};
    auto rx = ix::Index::range("n", "d", two, x);
    auto rxy = ix::Index::range("n", "d", two, xy);
    ASSERT_TRUE(rx.has_value() && rxy.has_value());
    struct Case {
        const char* what;
        Key key;
        bool in_x;
        bool in_xy;
    };
    // The entry (xx, y) shows why a string needs its closing zero byte. The value x is written 78
    // 00 and xx is written 78 78 00, so they part at the second byte and a prefix scan for x does
    // not pick up longer strings. The entries with z, 1 and NONE show that the open second column
    // accepts a value of another kind too.
    const Case cases[] = {
        {"(x, y)", entry({Value("x"), Value("y")}, Id::number(1)), true, true},
        {"(x, y) unique", entry({Value("x"), Value("y")}, std::nullopt), true, true},
        {"(x, z)", entry({Value("x"), Value("z")}, Id::number(1)), true, false},
        {"(x, 1)", entry({Value("x"), Value(1)}, Id::number(1)), true, false},
        {"(x, NONE)", entry({Value("x"), Value()}, Id::number(1)), true, false},
        {"(y, y)", entry({Value("y"), Value("y")}, Id::number(1)), false, false},
        {"(xx, y)", entry({Value("xx"), Value("y")}, Id::number(1)), false, false},
        {"(w, y)", entry({Value("w"), Value("y")}, Id::number(1)), false, false},
    };
    for (const Case& c : cases) {
        // Every entry inside the narrower range must also be inside the wider one, so no case may
        // have in_xy true with in_x false.
        EXPECT_EQ(within(c.key, rx->begin, rx->end), c.in_x) << c.what;
        EXPECT_EQ(within(c.key, rxy->begin, rxy->end), c.in_xy) << c.what;
    }
}

TEST(IndexEntryKeys, RangeSidesFollowTheirFlags) {
    // These two helpers give the edges of the entries of a single value: vb lies before them and
    // ve after them. The braces form a view of one element over the parameter v, which lives until
    // the call returns. A range flag amounts to choosing one of the two edges for each side.
    auto vb = [](Value v) { return ok(ix::Index::values_begin("n", "d", "t", "ix", {&v, 1})); };
    auto ve = [](Value v) { return ok(ix::Index::values_end("n", "d", "t", "ix", {&v, 1})); };
    // The entries carry a record id, so they lie strictly between the two edges of their value. A
    // unique entry would coincide with the lower edge and test less.
    const Key at3 = entry({Value(3)}, Id::number(9));
    const Key at5 = entry({Value(5)}, Id::number(9));
    const Key at4 = entry({Value(4)}, Id::number(9));
    // Exclusive lower 3 begins after every entry of 3; inclusive upper 5 ends after those of 5.
    EXPECT_FALSE(within(at3, ve(Value(3)), ve(Value(5))));
    // With 3 excluded and 5 included, the range runs from the upper edge of 3 to the upper edge of
    // 5. Entries of 4 and 5 fall inside it.
    EXPECT_TRUE(within(at4, ve(Value(3)), ve(Value(5))));
    EXPECT_TRUE(within(at5, ve(Value(3)), ve(Value(5))));
    // Inclusive lower 3 and exclusive upper 5.
    EXPECT_TRUE(within(at3, vb(Value(3)), vb(Value(5))));
    // With the upper edge of the range set to vb(5), an entry of 5 sorts after it and is left out,
    // while the entry of 3 above sorts after vb(3) and is kept.
    EXPECT_FALSE(within(at5, vb(Value(3)), vb(Value(5))));
}

TEST(IndexEntryKeys, UnboundedSidesStopAtTheirNumberKind) {
    // A range such as "less than 10" has no value for its other side. These bounds take the place
    // of the missing side and, given a number kind, keep the scan from running into numbers of
    // another kind or into other types.
    auto begin = [](ix::NumberKind k) {
        return ok(ix::Index::range_begin("n", "d", "t", "ix", k));
    };
    auto end = [](ix::NumberKind k) { return ok(ix::Index::range_end("n", "d", "t", "ix", k)); };
    struct Case {
        const char* what;
        Key key;
        ix::NumberKind kind;
        bool inside;
    };
    // The integer cases use the smallest and largest int64, so a bound that cut off either extreme
    // would show. For instance, -5.0 is outside the integer bounds although -5 as an integer would
    // be inside, because the kind is compared before the amount.
    const Case cases[] = {
        {"int min in ints", entry({Value(INT64_MIN)}, Id::number(1)), ix::NumberKind::Int, true},
        {"int max in ints", entry({Value(INT64_MAX)}, Id::number(1)), ix::NumberKind::Int, true},
        {"float in ints", entry({Value(-5.0)}, Id::number(1)), ix::NumberKind::Int, false},
        {"float max in floats", entry({Value(1.7976931348623157e308)}, Id::number(1)),
         ix::NumberKind::Float, true},
        {"int in floats", entry({Value(7)}, Id::number(1)), ix::NumberKind::Float, false},
        {"decimal 5 in decimals", entry({decimal("5")}, Id::number(1)), ix::NumberKind::Decimal,
         true},
        // Decimals sort by their text: 8 after the text of the largest, -1 before the smallest.
        {"decimal 8 in decimals", entry({decimal("8")}, Id::number(1)), ix::NumberKind::Decimal,
         false},
        {"decimal -1 in decimals", entry({decimal("-1")}, Id::number(1)), ix::NumberKind::Decimal,
         false},
        {"string in none", entry({Value("zzz")}, Id::number(1)), ix::NumberKind::None, true},
        {"float in none", entry({Value(-5.0)}, Id::number(1)), ix::NumberKind::None, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(within(c.key, begin(c.kind), end(c.kind)), c.inside) << c.what;
    // Kind none covers every entry of the index and nothing of the next one.
    const Key other =
        ok(ix::Index::encode("n", "d", "t", "ix2", std::vector<Value>{Value(1)}, nullptr));
    // The two index names share the letters ix, and the next byte decides: 00 closes the shorter
    // name, while the longer one has the digit 2 there. The entry of ix2 therefore sorts after
    // everything stored under ix.
    EXPECT_FALSE(within(other, begin(ix::NumberKind::None), end(ix::NumberKind::None)));
}

TEST(IndexEntryKeys, ScansOfTheOptionsNeedANamespaceAndDatabase) {
    const sql::DefineIndexStatement one = index_def(1, true);
    const sql::DefineIndexStatement two = index_def(2, true);
    const std::vector<Value> v{Value(1)};
    // The options start without a namespace or database, and the test fills them in one at a time.
    // The first call has neither and must report the namespace, so that check comes before the one
    // for the database.
    sql::Options opt;
    auto no_ns = ix::Index::equal_range(opt, one, v);
    ASSERT_FALSE(no_ns.has_value());
    EXPECT_EQ(no_ns.error().message(), "Specify a namespace to use");
    opt.set_ns("n");
    // With the namespace set and the database still unset, the second message appears. This call
    // goes through unique_equal and the earlier one through equal_range, so each function is seen
    // refusing incomplete options.
    auto no_db = ix::Index::unique_equal(opt, one, v);
    ASSERT_FALSE(no_db.has_value());
    EXPECT_EQ(no_db.error().message(), "Specify a database to use");
    opt.set_db("d");
    // One value for one column names the whole unique entry, so the answer is a single key that
    // can be fetched directly, equal to the entry without an id.
    auto single = ix::Index::unique_equal(opt, one, v);
    ASSERT_TRUE(single.has_value());
    ASSERT_TRUE(std::holds_alternative<Key>(*single));
    EXPECT_EQ(show(std::get<Key>(*single)), show(entry({Value(1)}, std::nullopt)));
    // The same single value against two columns leaves the second one open. Several entries may
    // match, so the variant holds a range instead of a key.
    auto composite = ix::Index::unique_equal(opt, two, v);
    ASSERT_TRUE(composite.has_value());
    EXPECT_TRUE(std::holds_alternative<ix::Range>(*composite));
}

// Values generated at random: every entry reads back to its values and id, and the entries of
// one integer column sort as the integers.
Value random_value(std::mt19937_64& rng, int depth) {
    // Choices 5 and 6 are the containers, and they are offered while depth is at most 2. Starting
    // from 0, containers can nest three deep and what lies within the third is a scalar, so the
    // recursion ends.
    switch (rng() % (depth > 2 ? 5 : 7)) {
        case 0:
            return Value(static_cast<int64_t>(rng()));
        case 1:
            // Takes 32 random bits as a signed integer and scales it by 2 to the power -9, so 512
            // becomes 1.0 and 1 becomes 0.001953125. An int32 fits a double exactly, so the result
            // is always finite and exact, never NaN.
            return Value(std::ldexp(static_cast<double>(static_cast<int32_t>(rng())), -9));
        case 2: {
            std::string s;
            // Strings have zero to five letters from a to z. They hold no zero byte, which is the
            // byte that closes a string in the key.
            for (size_t i = rng() % 6; i > 0; --i) s += static_cast<char>('a' + rng() % 26);
            return Value(sql::Strand(s));
        }
        case 3:
            return Value(static_cast<bool>(rng() & 1));
        case 4:
            return rng() & 1 ? Value() : Value(sql::Null{});
        case 5: {
            sql::Array a;
            for (size_t i = rng() % 3; i > 0; --i) a.items.push_back(random_value(rng, depth + 1));
            return Value(std::move(a));
        }
        default: {
            sql::Object o;
            // The count runs down from at most 2, so the names are c and then b, each used once.
            // Two entries can never collide, and they are inserted in reverse order.
            for (size_t i = rng() % 3; i > 0; --i)
                o.insert(std::string(1, static_cast<char>('a' + i)), random_value(rng, depth + 1));
            return Value(std::move(o));
        }
    }
}

TEST(IndexEntryKeys, GeneratedEntriesReadBack) {
    // The seed is fixed, so a failing entry comes up again on the next run.
    std::mt19937_64 rng(42);
    for (int i = 0; i < 300; ++i) {
        std::vector<Value> values;
        // One to three values per entry, which covers both single-column and composite keys. About
        // half of the entries then get an id, so the plain and the unique form are both read back.
        for (size_t n = 1 + rng() % 3; n > 0; --n) values.push_back(random_value(rng, 0));
        std::optional<Id> id;
        if (rng() & 1) id = Id::number(static_cast<int64_t>(rng()));
        const Key k = entry(values, id);
        auto back = ix::Index::decode(k);
        ASSERT_TRUE(back.has_value()) << show(k) << ": " << back.error().message();
        EXPECT_EQ(back->head.ix, "ix");
        // This must stop the test on a mismatch, because the loop after it indexes the decoded
        // values by the original count.
        ASSERT_EQ(back->values.size(), values.size());
        for (size_t j = 0; j < values.size(); ++j)
            EXPECT_EQ(show(value_key(back->values[j])), show(value_key(values[j])));
        EXPECT_EQ(back->id.has_value(), id.has_value());
        // Comparing the whole key again also covers what the field checks leave out, such as the
        // other names in the head and the id's own value.
        EXPECT_EQ(show(ok(back->encode())), show(k));
    }
}

TEST(IndexEntryKeys, EntriesOfIntegersSortAsTheIntegers) {
    std::mt19937_64 rng(7);
    // The extremes and the neighbours of zero are listed by hand because random draws would hardly
    // ever hit them. They are where a wrong treatment of the sign would show: plain two's
    // complement bytes would sort -1 after 1.
    std::vector<int64_t> ints{INT64_MIN, -1, 0, 1, INT64_MAX};
    for (int i = 0; i < 200; ++i) ints.push_back(static_cast<int64_t>(rng()));
    std::vector<Key> keys;
    // Every entry has the same id, so the order of two keys depends on the integer alone.
    for (int64_t v : ints) keys.push_back(entry({Value(v)}, Id::number(0)));
    std::vector<size_t> by_value(ints.size()), by_key(ints.size());
    // Both lists start as the same positions 0, 1, 2 and so on. One is then sorted by the integers
    // and the other by the key bytes.
    for (size_t i = 0; i < ints.size(); ++i) by_value[i] = by_key[i] = i;
    std::stable_sort(by_value.begin(), by_value.end(),
                     [&](size_t a, size_t b) { return ints[a] < ints[b]; });
    std::stable_sort(by_key.begin(), by_key.end(),
                     [&](size_t a, size_t b) { return before(keys[a], keys[b]); });
    // Compares the integers found at each place and not the positions, so a number drawn twice
    // cannot fail the test through the order of its two copies.
    for (size_t i = 0; i < ints.size(); ++i) EXPECT_EQ(ints[by_value[i]], ints[by_key[i]]);
}

TEST(IndexEntryKeys, ArbitraryBytesNeverReadAsMoreThanTheyHold) {
    std::mt19937_64 rng(3);
    const Key base = entry({Value("ab"), Value(1)}, Id::number(1));
    for (int i = 0; i < 2000; ++i) {
        Key k = base;
        // The new length runs from H.size() + 1, where just the head and the marker remain, up to
        // the full length of base. Both the shortest and the uncut key can therefore occur.
        k.resize(H.size() + 1 + rng() % (base.size() - H.size()));
        // Starts after the head and the marker, so the names stay readable and the damage falls on
        // the values and the id. About one byte in four is replaced.
        for (size_t j = H.size() + 1; j < k.size(); ++j)
            if (rng() % 4 == 0) k[j] = static_cast<uint8_t>(rng());
        auto back = ix::Index::decode(k);
        if (!back.has_value()) {
            EXPECT_TRUE(back.error().message().starts_with("Key decoding error: "))
                << back.error().message();
            continue;
        }
        // What was read writes back to a key that reads the same again.
        const Key again = ok(back->encode());
        // The second reading is compared with the key written from the first one, not with the
        // damaged input, as a reader may accept bytes that the writer would not produce in the
        // same form.
        auto twice = ix::Index::decode(again);
        ASSERT_TRUE(twice.has_value()) << show(again);
        EXPECT_EQ(show(ok(twice->encode())), show(again));
    }
}

// ---- count keys ----

TEST(IndexCountKeys, LayoutOrderAndReading) {
    const sql::Uuid node = uuid_of(0x11), delta = uuid_of(0x22);
    const ix::IndexCountKey d(ix::Head("n", "d", "t", "ix"), std::pair{node, delta}, true, 1);
    // A uuid is written as its length in eight bytes, here hex 10 for 16, followed by the sixteen
    // bytes themselves. In the expected key, 01 after the marker says that the pair of uuids is
    // present, and after them come the sign and the count.
    const Key uuid_form = hex("00 00 00 00 00 00 00 10");
    EXPECT_EQ(show(ok(d.encode())),
              show(H + text("!iu") + hex("01") + uuid_form + Key(16, 0x11) + uuid_form +
                   Key(16, 0x22) + hex("01") + hex("00 00 00 00 00 00 00 01")));
    // Without an origin the tag is 00 and no uuids follow, leaving the sign byte and eight bytes
    // of count.
    const ix::IndexCountKey total(ix::Head("n", "d", "t", "ix"), std::nullopt, false, 0);
    EXPECT_EQ(show(ok(total.encode())), show(H + text("!iu") + hex("00 00") + Key(8, 0)));
    // The total sorts first, then the deltas by node.
    const ix::IndexCountKey later(ix::Head("n", "d", "t", "ix"), std::pair{uuid_of(0x12), delta},
                                  false, 1);
    // The option tag decides the first comparison, 00 for the total against 01 for a delta.
    // Between the two deltas it is the first byte of the node, 11 against 12.
    EXPECT_TRUE(before(ok(total.encode()), ok(d.encode())));
    EXPECT_TRUE(before(ok(d.encode()), ok(later.encode())));

    const Key bytes = ok(later.encode());
    auto back = ix::IndexCountKey::decode(bytes);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(back->head.ix, "ix");
    ASSERT_TRUE(back->origin.has_value());
    EXPECT_EQ(back->origin->first.bytes, uuid_of(0x12).bytes);
    // The key holds a sign flag and an unsigned amount; false with 1 reads as minus one.
    EXPECT_EQ(back->signed_count(), -1);
}

TEST(IndexCountKeys, SumsOverTheRangeAndExcludesLongerIndexNames) {
    auto r = ix::IndexCountKey::range("n", "d", "t", "ix");
    ASSERT_TRUE(r.has_value());
    int64_t sum = 0;
    // Two additions and one removal, each of 1, give 1 + 1 - 1 = 1. The second uuid differs from
    // round to round, which keeps the three keys distinct as they would have to be in a store.
    const bool signs[] = {true, true, false};
    for (int i = 0; i < 3; ++i) {
        const ix::IndexCountKey k(ix::Head("n", "d", "t", "ix"), std::pair{uuid_of(1), uuid_of(i)},
                                  signs[i], 1);
        const Key bytes = ok(k.encode());
        EXPECT_TRUE(within(bytes, r->begin, r->end));
        sum += ix::IndexCountKey::decode(bytes)->signed_count();
    }
    EXPECT_EQ(sum, 1);
    const ix::IndexCountKey other(ix::Head("n", "d", "t", "ix2"), std::nullopt, true, 5);
    EXPECT_FALSE(within(ok(other.encode()), r->begin, r->end));
}

TEST(IndexCountKeys, ShortOrCorruptKeysFailWithTheReadersMessage) {
    const ix::IndexCountKey d(ix::Head("n", "d", "t", "ix"), std::pair{uuid_of(1), uuid_of(2)},
                              true, 1);
    const Key full = ok(d.encode());
    Key bad_tag = full;
    // The option tag follows the head and the three bytes of !iu, so it sits at H.size() + 3.
    // Overwriting it with 2 leaves the rest of the key intact.
    bad_tag[H.size() + 3] = 2;
    struct Case {
        const char* what;
        Key bytes;
        std::string message;
    };
    // The message depends on what was being read. Running out inside a name gives the UTF8 message
    // because the closing zero is not found, whereas fields of a fixed size report an unfilled
    // buffer. The last case drops the eight bytes of the count and keeps the sign.
    const Case cases[] = {
        {"cut after the index name", H, "Key decoding error: failed to fill whole buffer"},
        {"cut inside a name", text("/*n\0*d\0*t"sv),
         "Key decoding error: Encountered unexpected EOF when deserializing UTF8"},
        {"origin tag 2", bad_tag,
         "Key decoding error: expected `0` or `1` for option tag - found 2"},
        {"cut before the count", Key(full.begin(), full.end() - 8),
         "Key decoding error: failed to fill whole buffer"},
    };
    for (const Case& c : cases) {
        auto r = ix::IndexCountKey::decode(c.bytes);
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error().message(), c.message) << c.what;
    }
}

// ---- builder and compaction keys ----

TEST(IndexBuilderKeys, QueuePrimaryAndFlagKeys) {
    const ix::Head h("n", "d", "t", "ix");
    auto b = ix::Ia::prefix("n", "d", "t", "ix");
    auto e = ix::Ia::suffix("n", "d", "t", "ix");
    ASSERT_TRUE(b.has_value() && e.has_value());
    // The lower bound ends in a single 00. The key of batch 0 begins with that same byte and is
    // longer, so it sorts after the bound and is not lost. The largest 32-bit number checks the
    // upper bound in the same way.
    EXPECT_EQ(show(*b), show(H + text("!ia") + hex("00")));
    for (uint32_t p : {0u, 1u, 0xFFFFFFFFu})
        EXPECT_TRUE(within(ok(ix::Ia(h, p).encode()), *b, *e)) << p;
    EXPECT_EQ(show(ok(ix::Ip(h, Id::string("a")).encode())),
              show(H + text("!ip") + hex("00 00 00 01 61 00")));
    EXPECT_EQ(show(ok(ix::Df(h).encode())), show(H + text("!df")));
    // The key passed to decode is a temporary that is gone after this statement. The check that
    // follows reads the id and none of the names.
    auto ip = ix::Ip::decode(ok(ix::Ip(h, Id::number(-3)).encode()));
    ASSERT_TRUE(ip.has_value());
    EXPECT_EQ(show(value_key(Value(sql::Thing{"t", ip->id}))),
              show(value_key(Value(sql::Thing{"t", Id::number(-3)}))));
}

TEST(IndexBuilderKeys, CompactionQueueKeys) {
    const key::root::IndexCompactionKey k("n", "d", "t", "ix", uuid_of(0xAA), uuid_of(0xBB));
    const Key bytes = ok(k.encode());
    const Key uuid_form = hex("00 00 00 00 00 00 00 10");
    // Unlike the index keys above, this one starts with its own marker directly under the root and
    // separates the names by their closing zeros alone, with no marker between them. One range can
    // therefore cover the queue for all indexes.
    EXPECT_EQ(show(bytes), show(text("/!icn\0d\0t\0ix\0"sv) + uuid_form + Key(16, 0xAA) +
                                uuid_form + Key(16, 0xBB)));
    auto r = key::root::IndexCompactionKey::range();
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(within(bytes, r->begin, r->end));
    auto back = key::root::IndexCompactionKey::decode(bytes);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(back->tb, "t");
    EXPECT_EQ(back->ix, "ix");
    EXPECT_EQ(back->queue_id.bytes, uuid_of(0xBB).bytes);
    // The last uuid takes 24 bytes, eight of length and sixteen of content. Removing 20 leaves
    // four bytes of the length, so the reader stops in the middle of that number.
    auto cut = key::root::IndexCompactionKey::decode(Key(bytes.begin(), bytes.end() - 20));
    ASSERT_FALSE(cut.has_value());
    EXPECT_TRUE(cut.error().message().starts_with("Key decoding error: "));
}

// ---- structure keys ----

TEST(IndexStructureKeys, Layouts) {
    const ix::IndexKeyBase b("n", "d", "t", "ix");
    // The built key is kept as a result and not unwrapped in the table, so a failure to encode is
    // reported under the name of its own case.
    struct Case {
        const char* what;
        engine::Result<Key> built;
        Key bytes;
    };
    // In the hv rows, the first four bytes give the element type and a final 01 closes the list.
    // Integers have their sign bit flipped: the i16 values 1 and -1 become 80 01 and 7F FF. Floats
    // do the same when positive, and have all bits flipped when negative: 1.0f is 3F 80 00 00 and
    // becomes BF 80 00 00, while -1.0f becomes 40 7F FF FF. Plain byte order then follows numeric
    // order.
    const Case cases[] = {
        {"bd state", ix::Bd::encode(b, std::nullopt), H + text("!bd") + hex("00")},
        {"bd node 1", ix::Bd::encode(b, 1), H + text("!bd") + hex("01 00 00 00 00 00 00 00 01")},
        {"bc", ix::Bc::encode(b, 2), H + text("!bc") + hex("00 00 00 00 00 00 00 02")},
        {"bf", ix::Bf::encode(b, 1, 2),
         H + text("!bf") + hex("00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 02")},
        {"bo", ix::Bo::encode(b, 3, 4),
         H + text("!bo") + hex("00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 04")},
        {"hl", ix::Hl::encode(b, 0, 2), H + text("!hl") + hex("00 00 00 00 00 02")},
        {"hs", ix::Hs::encode(b), H + text("!hs")},
        {"hi", ix::Hi::encode(b, Id::number(1)),
         H + text("!hi") + hex("00 00 00 00 80 00 00 00 00 00 00 01")},
        {"hv i16", ix::Hv::encode(b, std::vector<int16_t>{1, -1}),
         H + text("!hv") + hex("00 00 00 04 80 01 7F FF 01")},
        {"hv f32", ix::Hv::encode(b, std::vector<float>{1.0f, -1.0f}),
         H + text("!hv") + hex("00 00 00 01 BF 80 00 00 40 7F FF FF 01")},
        {"hv empty f64", ix::Hv::encode(b, std::vector<double>{}),
         H + text("!hv") + hex("00 00 00 00 01")},
        {"hv f64", ix::Hv::encode(b, std::vector<double>{-2.0, 0.5}),
         H + text("!hv") + hex("00 00 00 00 3F FF FF FF FF FF FF FF BF E0 00 00 00 00 00 00 01")},
        {"hv i64", ix::Hv::encode(b, std::vector<int64_t>{-1, 258}),
         H + text("!hv") + hex("00 00 00 02 7F FF FF FF FF FF FF FF 80 00 00 00 00 00 01 02 01")},
        {"hv i32", ix::Hv::encode(b, std::vector<int32_t>{-32767, 3}),
         H + text("!hv") + hex("00 00 00 03 7F FF 80 01 80 00 00 03 01")},
        {"bs", key::table::Bs::encode(b), text("/*n\0*d\0*t\0!bsix\0"sv)},
        {"debug node", ix::node_key(ix::TreeNodeKind::Debug, b, 7), hex("00 00 00 00 00 00 00 07")},
        {"vector node", ix::node_key(ix::TreeNodeKind::Vector, b, 7),
         H + text("!vm") + hex("01 00 00 00 00 00 00 00 07")},
        {"terms node", ix::node_key(ix::TreeNodeKind::Terms, b, 7),
         H + text("!bt") + hex("01 00 00 00 00 00 00 00 07")},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.built.has_value()) << c.what << ": " << c.built.error().message();
        EXPECT_EQ(show(*c.built), show(c.bytes)) << c.what;
    }
}

TEST(IndexStructureKeys, StatesSortBeforeTheirNodesAndTheTableStateIsOutsideTheIndex) {
    const ix::IndexKeyBase b("n", "d", "t", "ix");
    // No node number means the state of the tree, written with tag 00, while a node has tag 01 and
    // its number. Even node 0 therefore sorts after the state.
    const Key state = ok(ix::Vm::encode(b, std::nullopt));
    for (uint64_t n : {uint64_t{0}, uint64_t{1}, uint64_t{256}, UINT64_MAX})
        EXPECT_TRUE(before(state, ok(ix::Vm::encode(b, n))));
    // At 255 the number first needs a second byte. With the high byte first, 00 FF sorts before 01
    // 00; with the low byte first, FF 00 would sort after 00 01.
    EXPECT_TRUE(before(ok(ix::Vm::encode(b, 255)), ok(ix::Vm::encode(b, 256))));
    const Key head = ok(ix::encode("n", "d", "t", "ix"));
    // Appending FF gives an end above the keys that continue the head with a smaller byte, such as
    // the ! of the structure keys.
    const Key head_end = head + Key{0xFF};
    EXPECT_TRUE(within(state, head, head_end));
    // This key places its marker straight after the table name, where index keys have +. As ! is
    // 21 and + is 2B, it sorts before the index head, so a scan or removal over the index does not
    // reach it.
    EXPECT_FALSE(within(ok(key::table::Bs::encode(b)), head, head_end));
    EXPECT_TRUE(
        before(ok(key::table::Bs::encode(b)), ok(key::table::encode("n", "d", "t")) + text("*")));
    // A copy shares the names.
    const ix::IndexKeyBase copy = b;
    // Compares addresses and not text: equal strings at two addresses would mean that the names
    // had been duplicated.
    EXPECT_EQ(&copy.ix(), &b.ix());
}

}  // namespace
