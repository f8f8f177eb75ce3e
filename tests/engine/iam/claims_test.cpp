/*
 * Covers token claims in three directions: read from a JSON payload, written back to one, and
 * turned into an engine value. Hand-written tables pin the accepted names, the types and the error
 * texts. Round trips then check that reader and writer agree, first on claims built by ClaimsGen
 * and then on random bytes that happen to be readable. Valid payloads in the tables go through
 * read(), which records a failure and hands back empty claims so that the test can go on.
 */
#include "engine/iam/claims.hpp"

#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/sql/value/value.hpp"

namespace engine::iam {
namespace {

using nlohmann::json;

Claims read(std::string_view payload) {
    auto c = Claims::from_json(payload);
    EXPECT_TRUE(c.has_value()) << payload << ": " << (c ? "" : c.error().message());
    return c ? *c : Claims{};
}

TEST(ClaimsRead, FieldsUnderEveryAcceptedName) {
    const std::string url(kClaimUrlPrefix);
    struct Case {
        std::string payload;
        // A pointer to member lets one loop check whichever field the row names.
        std::optional<std::string> Claims::*field;
    };
    const Case cases[] = {
        {R"({"NS":"v"})", &Claims::ns},
        {R"({"ns":"v"})", &Claims::ns},
        {R"({")" + url + R"(ns":"v"})", &Claims::ns},
        {R"({")" + url + R"(namespace":"v"})", &Claims::ns},
        {R"({"DB":"v"})", &Claims::db},
        {R"({")" + url + R"(database":"v"})", &Claims::db},
        {R"({"ac":"v"})", &Claims::ac},
        {R"({")" + url + R"(access":"v"})", &Claims::ac},
        {R"({"ID":"v"})", &Claims::id},
        {R"({")" + url + R"(record":"v"})", &Claims::id},
        {R"({"iss":"v"})", &Claims::iss},
        {R"({"sub":"v"})", &Claims::sub},
        {R"({"jti":"v"})", &Claims::jti},
        // Escapes are decoded before the name is compared.
        {R"({"\u004eS":"v"})", &Claims::ns},
    };
    for (const Case& c : cases) {
        Claims got = read(c.payload);
        EXPECT_EQ(got.*c.field, "v") << c.payload;
        // Shows that the name was recognised and not also kept as a custom claim.
        EXPECT_TRUE(got.custom_claims.empty()) << c.payload;
    }
    // Tested apart from the table because roles is a list and does not fit the string member
    // pointer.
    Claims roles = read(R"({")" + url + R"(roles":["Viewer"]})");
    EXPECT_EQ(roles.roles, std::vector<std::string>{"Viewer"});
}

TEST(ClaimsRead, NearNamesAreCustomClaims) {
    const std::string url(kClaimUrlPrefix);
    // Names match exactly, without case folding or trimming. Bare "namespace" is no alias, since
    // it counts only behind the URL prefix, and behind the prefix "NS" is not accepted. Two
    // entries damage the prefix by a single character: one drops the "s" of "https", the other the
    // last character.
    const std::string names[] = {"Ns", " ns", "ns ", "Namespace", "namespace",
                                 // The URL prefix must match byte for byte.
                                 "http" + url.substr(5) + "ns",
                                 url.substr(0, url.size() - 1) + "ns",
                                 "https://example.com/token/ns", url + "NS"};
    for (const std::string& name : names) {
        Claims got = read(json::object({{name, "a"}}).dump());
        EXPECT_FALSE(got.ns.has_value()) << name;
        // Asserted first, because at() throws on a missing key.
        ASSERT_EQ(got.custom_claims.count(name), 1u) << name;
        EXPECT_EQ(got.custom_claims.at(name), "a");
    }
}

TEST(ClaimsRead, ValuesByType) {
    Claims c = read(R"( {"iat":-5,"nbf":0,"exp":9223372036854775807,"aud":"x","RL":["a","b"],
                        "iss":null,"x":1,"x":{"y":[true,null,1.5]}} )");
    EXPECT_EQ(c.iat, -5);
    EXPECT_EQ(c.nbf, 0);
    EXPECT_EQ(c.exp, INT64_MAX);
    EXPECT_EQ(c.aud, Audience{"x"});
    EXPECT_EQ(c.roles, (std::vector<std::string>{"a", "b"}));
    // A null reads as an absent field; it does not turn into a custom claim either, as the count
    // below shows.
    EXPECT_FALSE(c.iss.has_value());
    // A later custom member replaces an earlier one of the same name.
    ASSERT_EQ(c.custom_claims.size(), 1u);
    EXPECT_EQ(c.custom_claims.at("x"), json::parse(R"({"y":[true,null,1.5]})"));

    EXPECT_EQ(read(R"({"exp":-9223372036854775808})").exp, INT64_MIN);
    // An empty list is a value of its own, different from having no audience.
    EXPECT_EQ(read(R"({"aud":[]})").aud, Audience{Audience::Multiple{}});
    EXPECT_EQ(read(R"({"aud":["a","b"]})").aud, (Audience{Audience::Multiple{"a", "b"}}));
    EXPECT_EQ(read("{}"), Claims{});
}

TEST(ClaimsRead, UnreadablePayloads) {
    // The payload object takes one level itself: 126 arrays inside it make 127 and are read, 127
    // make 128 and are refused.
    const std::string deep_ok = std::string(126, '[') + std::string(126, ']');
    const std::string deep_bad = std::string(127, '[') + std::string(127, ']');
    struct Case {
        std::string payload;
        std::string message;  // empty: only the kind is pinned (the reader's own text)
    };
    // Two spellings of one field are duplicates, a null counts as an occurrence, and the error
    // names the key as it is written out, so "ns" is reported as `NS`. Integers are judged by form
    // as well as value: 1.0 and 1e3 are refused though whole, and so are the numbers one past each
    // end of the 64-bit range. Custom numbers may be fractions but must fit a double, which 1e400
    // does not. Text after the object and a byte order mark before it are refused too.
    const Case cases[] = {
        {R"({"NS":"a","ns":"b"})", "duplicate field `NS`"},
        {R"({"ns":null,"NS":"x"})", "duplicate field `NS`"},
        {R"({"exp":1,"exp":1})", "duplicate field `exp`"},
        {R"({"RL":[],"https://nimbraldb.com/token/roles":[]})", "duplicate field `RL`"},
        {R"({"exp":1.0})", "invalid type for field `exp`, expected i64"},
        {R"({"exp":1e3})", "invalid type for field `exp`, expected i64"},
        {R"({"exp":9223372036854775808})", "invalid type for field `exp`, expected i64"},
        {R"({"iat":-9223372036854775809})", "invalid type for field `iat`, expected i64"},
        {R"({"exp":"1"})", "invalid type for field `exp`, expected i64"},
        {R"({"ID":5})", "invalid type for field `ID`, expected a string"},
        {R"({"RL":"Viewer"})", "invalid type for field `RL`, expected a sequence"},
        {R"({"RL":["Viewer",1]})", "invalid type for field `RL`, expected a string"},
        {R"({"aud":5})", "data did not match any variant of untagged enum Audience"},
        {R"({"aud":["a",1]})", "data did not match any variant of untagged enum Audience"},
        {R"({"aud":{}})", "data did not match any variant of untagged enum Audience"},
        {"[]", "invalid type: sequence, expected struct Claims"},
        {R"("x")", "invalid type: expected struct Claims"},
        {"null", "invalid type: expected struct Claims"},
        {R"({"x":)" + deep_bad + "}", "recursion limit exceeded"},
        {R"({"x":1e400})", ""},
        {R"({"x":[-1e999]})", ""},
        {"{} x", ""},
        {"{}{}", ""},
        {"", ""},
        {"\xEF\xBB\xBF{}", ""},
        {R"({"a":"\xFF"})", ""},
    };
    for (const Case& c : cases) {
        auto got = Claims::from_json(c.payload);
        ASSERT_FALSE(got.has_value()) << c.payload;
        EXPECT_EQ(got.error().kind(), ErrorKind::Serialization) << c.payload;
        if (!c.message.empty()) {
            EXPECT_EQ(got.error().message(), "Serialization error: " + c.message) << c.payload;
        }
    }
    // 127 levels, the payload object counted, are still read.
    EXPECT_TRUE(Claims::from_json(R"({"x":)" + deep_ok + "}").has_value());
    // Whitespace on either side of the payload is the one thing allowed there.
    EXPECT_TRUE(Claims::from_json(" \t\r\n{} \t\r\n").has_value());
}

TEST(ClaimsWrite, CompactInTableOrder) {
    Claims c;
    c.id = "u";
    c.exp = 7;
    // Unset fields are left out, not written as null, and the order is the writer's: id was set
    // first but comes after exp.
    EXPECT_EQ(c.to_json(), R"({"exp":7,"ID":"u"})");

    c.iat = -1;
    c.nbf = 2;
    c.iss = "i";
    c.sub = "s";
    c.aud = Audience{Audience::Multiple{}};
    c.jti = "j";
    c.ns = "n";
    c.db = "d";
    c.ac = "a";
    c.roles = std::vector<std::string>{"r"};
    c.custom_claims["z"] = json::array({1, "q\"\n"});
    // Output uses a single spelling for each field, so the access field is "AC" even if it was
    // read as "ac". Custom claims follow the known fields, and the empty audience list is kept as
    // [].
    EXPECT_EQ(c.to_json(),
              R"({"iat":-1,"nbf":2,"exp":7,"iss":"i","sub":"s","aud":[],"jti":"j","NS":"n",)"
              R"("DB":"d","AC":"a","ID":"u","RL":["r"],"z":[1,"q\"\n"]})");
    EXPECT_EQ(Claims{}.to_json(), "{}");
}

// Texts drawn from characters that need escaping, several byte lengths of UTF-8, and names
// that come close to the accepted ones.
class ClaimsGen {
  public:
    // A fixed seed repeats the same run, so a failure can be reproduced. The distributions are not
    // specified bit for bit, so another standard library may draw other claims.
    explicit ClaimsGen(uint32_t seed) : rng_(seed) {}

    Claims claims() {
        Claims c;
        // True two times out of three, so that claims mix set and unset fields.
        auto maybe = [&] { return pick(3) != 0; };
        if (maybe()) c.iat = int_value();
        if (maybe()) c.nbf = int_value();
        if (maybe()) c.exp = int_value();
        for (auto f : {&Claims::iss, &Claims::sub, &Claims::jti, &Claims::ns, &Claims::db,
                       &Claims::ac, &Claims::id}) {
            if (maybe()) c.*f = text();
        }
        if (maybe()) {
            if (pick(2) == 0)
                c.aud = Audience{text()};
            else
                c.aud = Audience{texts()};
        }
        if (maybe()) c.roles = texts();
        // The leading "x" keeps a custom name from being a known one. Without it, text() could
        // give "NS", which would read back as the namespace field and break the round trip.
        for (size_t n = pick(4); n > 0; --n) c.custom_claims["x" + text()] = json_value(3);
        return c;
    }

  private:
    // Gives 0 to n - 1, as both bounds are inclusive. n must not be 0, or n - 1 would wrap to the
    // largest size_t and the result would be useless as an index.
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
    int64_t int_value() {
        // Half of the draws come from this list, because uniform draws over the full range would
        // practically never hit zero or the two limits.
        const int64_t edges[] = {0, -1, INT64_MIN, INT64_MAX, 1'700'000'000};
        if (pick(2) == 0) return edges[pick(std::size(edges))];
        return std::uniform_int_distribution<int64_t>(INT64_MIN, INT64_MAX)(rng_);
    }
    std::string text() {
        // Each piece is complete UTF-8, of one to four bytes a character, so any sequence of them
        // is valid text. Drawing no piece at all gives the empty string.
        static const char* const kPieces[] = {"a",    "Z", "\"", "\\", "/", "\n", "\t", "\x01",
                                              "\x7f", "é", "€",  "😀",  " ", "NS", "ns"};
        std::string s;
        for (size_t n = pick(6); n > 0; --n) s += kPieces[pick(std::size(kPieces))];
        return s;
    }
    std::vector<std::string> texts() {
        std::vector<std::string> v;
        for (size_t n = pick(4); n > 0; --n) v.push_back(text());
        return v;
    }
    json json_value(int depth) {
        // At depth 0 only the five scalar cases can be drawn, which ends the recursion.
        // json_value(3) therefore nests at most three containers, far below the reader's limit.
        switch (pick(depth > 0 ? 7 : 5)) {
            case 0:
                // A custom claim that is null has to come back as a member holding null, unlike a
                // known field, where null means absent.
                return nullptr;
            case 1:
                return pick(2) == 0;
            case 2:
                return int_value();
            case 3:
                // These values are finite, as JSON needs, and have to be written with enough
                // digits to read back as the same double.
                return std::uniform_real_distribution<double>(-1e6, 1e6)(rng_);
            case 4:
                return text();
            case 5: {
                json a = json::array();
                for (size_t n = pick(3); n > 0; --n) a.push_back(json_value(depth - 1));
                return a;
            }
            default: {
                json o = json::object();
                // A repeated key overwrites the earlier value, so the object may end up smaller
                // than n.
                for (size_t n = pick(3); n > 0; --n) o[text()] = json_value(depth - 1);
                return o;
            }
        }
    }

    std::mt19937 rng_;
};

TEST(ClaimsRoundTrip, GeneratedClaimsReadBackEqual) {
    ClaimsGen gen(20261215);
    for (int i = 0; i < 500; ++i) {
        Claims c = gen.claims();
        std::string text = c.to_json();
        auto back = Claims::from_json(text);
        ASSERT_TRUE(back.has_value()) << text << ": " << back.error().message();
        EXPECT_EQ(*back, c) << text;
        // Equal claims must also give equal text, so member order and number format may not depend
        // on where the claims came from.
        EXPECT_EQ(back->to_json(), text);
    }
}

TEST(ClaimsRoundTrip, ArbitraryBytesNeverPartiallyRead) {
    // Whatever the bytes, the reader either refuses them or gives claims that write back to a
    // payload it reads as the same claims.
    std::mt19937 rng(7);
    // Limited to JSON punctuation, digits and the letters of literals and claim names, so that
    // some of the short inputs form readable payloads.
    const std::string alphabet = "{}[]\":,0123456789-.eE nulltrufaseNSDBRLexpaud\\";
    for (int i = 0; i < 2000; ++i) {
        std::string bytes;
        // Up to 23 bytes. Taking the generator's output directly, without a distribution, gives
        // the same inputs with every standard library.
        size_t n = rng() % 24;
        for (size_t k = 0; k < n; ++k) bytes += alphabet[rng() % alphabet.size()];
        auto got = Claims::from_json(bytes);
        // A refusal is a valid outcome here; what counts is that accepted input survives the
        // second pass.
        if (!got) continue;
        auto again = Claims::from_json(got->to_json());
        ASSERT_TRUE(again.has_value()) << bytes;
        EXPECT_EQ(*again, *got) << bytes;
    }
}

TEST(ClaimsValue, MembersUnderWrittenKeys) {
    Claims c = read(R"({"exp":3,"ns":"n","aud":["a"],"RL":[],"obj":{"k":[1,2.5,"s",null,false]}})");
    // Built by hand under the keys the writer uses: "ns" in the payload becomes "NS" in the value.
    // Both sides are compared as text, nested arrays and the null included.
    sql::Object expected;
    expected.insert("exp", sql::Value(int64_t{3}));
    expected.insert("NS", sql::Value("n"));
    expected.insert("aud", sql::Value(sql::Array({sql::Value("a")})));
    expected.insert("RL", sql::Value(sql::Array()));
    sql::Object inner;
    inner.insert("k",
                 sql::Value(sql::Array({sql::Value(int64_t{1}), sql::Value(2.5), sql::Value("s"),
                                        sql::Value(sql::Null{}), sql::Value(false)})));
    expected.insert("obj", sql::Value(std::move(inner)));
    EXPECT_EQ(c.to_value().to_string(), sql::Value(std::move(expected)).to_string());
    EXPECT_EQ(Claims{}.to_value().to_string(), sql::Value(sql::Object{}).to_string());
}

TEST(ClaimsValue, UnconvertibleCustomClaimIsDropped) {
    // Nested past the engine parser's object depth, so it would refuse the claim's text.
    json deep = 1;
    // Wraps the number in 200 arrays. It is built in memory because Claims::from_json would
    // already refuse a payload this deep.
    for (int i = 0; i < 200; ++i) deep = json::array({deep});
    Claims c;
    c.id = "u";
    c.custom_claims["deep"] = deep;
    c.custom_claims["ok"] = "fine";
    // One custom claim that cannot be converted does not fail the whole value: it is left out, and
    // its neighbours and the known fields stay.
    sql::Value v = c.to_value();
    const sql::Object* obj = v.object();
    ASSERT_NE(obj, nullptr);
    EXPECT_FALSE(obj->contains("deep"));
    EXPECT_TRUE(obj->contains("ok"));
    EXPECT_TRUE(obj->contains("ID"));
}

}  // namespace
}  // namespace engine::iam
