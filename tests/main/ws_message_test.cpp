/*
 * Checks how a message turns into JSON text and back. The write tests build a variant by hand and
 * compare its serialized text exactly. The read tests pass text to the deserializer, and many of
 * them serialize the result again, so that one string comparison covers both directions. Refused
 * text comes back as an error value, which the tests inspect for its kind or its message. The
 * tests share no state and can run in any order.
 */
#include "main/ws_message.hpp"

#include <gtest/gtest.h>

namespace tracker {
namespace {

using M = WsMessage;

// Folds both outcomes into one string: a case that expects JSON shows the parser's reason when it
// fails, and a case that expects a refusal can compare the exact message. Serialized messages
// start with "{", so the "ERR: " prefix cannot be taken for one.
std::string round_trip(std::string_view text) {
    auto m = M::deserialize(text);
    if (!m) return "ERR: " + m.error().message();
    return m->serialize();
}

TEST(WsMessageWrite, ExactTextPerVariant) {
    EXPECT_EQ((M{M::AuthResponse{true, 10}}).serialize(),
              R"({"type":"auth_response","success":true,"refresh":10})");
    // An absent refresh leaves its key out instead of writing null.
    EXPECT_EQ((M{M::AuthResponse{false, std::nullopt}}).serialize(),
              R"({"type":"auth_response","success":false})");
    EXPECT_EQ((M{M::Auth{"t"}}).serialize(), R"({"type":"auth","token":"t"})");
    // Here "status" before "uid" is both insertion and alphabetical order, so this case does not
    // settle which one is kept. The payload with "z" before "a" among the read cases does.
    Json payload = Json::object();
    payload["status"] = "ok";
    payload["uid"] = "u1";
    EXPECT_EQ(
        (M{M::Response{"test.start", "r1", true, payload}}).serialize(),
        R"({"type":"response","action":"test.start","requestId":"r1","success":true,"payload":{"status":"ok","uid":"u1"}})");
    // A null payload is still written, unlike an absent refresh: a request without the key is
    // refused on reading, so dropping it would give text that cannot be read back.
    EXPECT_EQ((M{M::Request{"a", "b", nullptr}}).serialize(),
              R"({"type":"request","action":"a","requestId":"b","payload":null})");
    EXPECT_EQ((M{M::Push{"status.update", Json::array({1, -2, 1.5})}}).serialize(),
              R"({"type":"push","action":"status.update","payload":[1,-2,1.5]})");
}

TEST(WsMessageWrite, EscapesOnlyWhatJsonRequires) {
    std::string action = "a\"b\\c\nd\te\x01/é\x7f";
    EXPECT_EQ(
        (M{M::Push{action, nullptr}}).serialize(),
        "{\"type\":\"push\",\"action\":\"a\\\"b\\\\c\\nd\\te\\u0001/é\x7f\",\"payload\":null}");
    EXPECT_EQ((M{M::Push{"\b\f\r\x1f", nullptr}}).serialize(),
              "{\"type\":\"push\",\"action\":\"\\b\\f\\r\\u001f\",\"payload\":null}");
}

TEST(WsMessageRead, AcceptedFormsRoundTripToTheCanonicalText) {
    struct Case {
        const char* in;
        const char* out;
    };
    // In the array form the tag comes first and the fields follow by position. A null refresh and
    // a missing one read alike, while 0 stays a value. The two long integers are the largest
    // unsigned and the smallest signed 64-bit values, which would lose digits if they passed
    // through a double. A number written with an exponent stays a float: 1e5 comes back as
    // 100000.0.
    const Case cases[] = {
        // The tag need not come first; keys of other variants are ignored.
        {R"({"requestId":"r","type":"request","action":"a","payload":{"z":1,"a":[true]}})",
         R"({"type":"request","action":"a","requestId":"r","payload":{"z":1,"a":[true]}})"},
        {R"({"type":"auth","token":"t","action":"x"})", R"({"type":"auth","token":"t"})"},
        {R"({"type":"auth_response","success":true,"refresh":null})",
         R"({"type":"auth_response","success":true})"},
        {R"({"type":"auth_response","success":true,"refresh":0})",
         R"({"type":"auth_response","success":true,"refresh":0})"},
        {R"({"type":"auth_response","success":true})",
         R"({"type":"auth_response","success":true})"},
        {R"(["auth_response",true,null])", R"({"type":"auth_response","success":true})"},
        {R"(["push","p",{"k":"v"}])", R"({"type":"push","action":"p","payload":{"k":"v"}})"},
        {" \t\n{\"type\":\"auth\",\"token\":\"\"}\r\n ", R"({"type":"auth","token":""})"},
        {R"({"type":"push","action":"p","payload":[18446744073709551615,-9223372036854775808,0.1,1e300]})",
         R"({"type":"push","action":"p","payload":[18446744073709551615,-9223372036854775808,0.1,1e+300]})"},
        {R"(["push","p",[1e5,-0.0,0.000001]])",
         R"({"type":"push","action":"p","payload":[100000.0,-0.0,0.000001]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(round_trip(c.in), c.out) << c.in;
}

TEST(WsMessageRead, RejectedTexts) {
    // An object may omit refresh, but the array form needs every position: ["auth_response",true]
    // fails here, though the same array with a null third element is accepted.
    const char* cases[] = {
        R"({"type":"request","action":"a","requestId":"r"})",            // payload missing
        R"({"type":"request","action":"a","requestId":7,"payload":1})",  // requestId not text
        R"({"type":"auth_response","success":true,"refresh":-1})",
        R"({"type":"auth_response","success":true,"refresh":1.5})",
        R"({"type":"auth_response","success":"yes"})",
        R"({"Type":"auth","token":"t"})",
        R"({"type":"Auth","token":"t"})",
        R"({"type":1,"token":"t"})",
        R"({"type":"auth","type":"auth","token":"t"})",
        R"({"type":"auth","token":"a","token":"b"})",
        R"({"token":"t"})",
        R"(["auth_response",true])",
        R"(["auth_response",true,null,1])",
        R"([])",
        R"("auth")",
        R"(null)",
        R"(12)",
        R"({"type":"auth","token":"t"} {})",
        R"({"type":"auth","token":"t"},)",
        R"({"type":"auth","token":"t")",
        "",
        "{\"type\":\"auth\",\"token\":\"\xff\"}",
        R"(["push","p",1e400])",  // out of the float range
    };
    for (const char* c : cases) {
        auto m = M::deserialize(c);
        // Stops at the first text that is accepted, since error() may be asked only of a failed
        // result.
        ASSERT_FALSE(m.has_value()) << c;
        EXPECT_EQ(m.error().kind(), engine::ErrorKind::Serialization) << c;
    }
}

TEST(WsMessageRead, NestingLimitIsOneHundredTwentySevenLevels) {
    // Needs at least 2 levels: with 1 the payload would be empty and the text not valid JSON. For
    // 127 it adds 126 bracket pairs inside the outer array.
    auto nested = [](int levels) {
        // The message array is level 1; payload arrays add the rest.
        std::string s = R"(["push","p",)";
        for (int i = 0; i < levels - 1; ++i) s += '[';
        for (int i = 0; i < levels - 1; ++i) s += ']';
        return s + "]";
    };
    // Both texts are balanced and differ by one level, so the pair pins the limit from either
    // side.
    EXPECT_TRUE(M::deserialize(nested(127)).has_value());
    EXPECT_FALSE(M::deserialize(nested(128)).has_value());
    // Far deeper input fails cleanly too.
    EXPECT_FALSE(M::deserialize(std::string(100000, '[')).has_value());
}

TEST(WsMessageRead, NulBytesAndByteOrderMarksAreNotWhitespace) {
    using namespace std::string_literals;
    const std::string auth = R"({"type":"auth","token":"t"})";
    // Strings with a length, not C strings, which would end at the first NUL and hide what follows
    // it. A reader that stopped at a NUL would accept the first three.
    const std::string cases[] = {
        auth + "\0"s,
        auth + "\0garbage"s,
        auth + "\0{\"type\":\"auth\"}"s,
        "\0"s + auth,
        R"({"type":"auth","token":"a)"s + "\0"s + R"(b"})",
        "\xEF\xBB\xBF" + auth,
        " \xEF\xBB\xBF" + auth,
    };
    for (const auto& c : cases)
        EXPECT_FALSE(M::deserialize(c).has_value()) << testing::PrintToString(c);
    // Escaped, both are ordinary characters of a text.
    auto m = M::deserialize(R"({"type":"auth","token":"a\u0000b\ufeff"})");
    ASSERT_TRUE(m.has_value()) << m.error().message();
    EXPECT_EQ(std::get<M::Auth>(m->body).token, "a\0b\xEF\xBB\xBF"s);
}

TEST(WsMessageRead, RepeatedFieldsAmongManyKeys) {
    // A first message of many keys is read before authentication; repeats are found wherever
    // they stand, and keys of no field are passed over.
    std::string many;
    // Each pair ends with a comma, so the run can be put before any other member but never last.
    for (int i = 0; i < 5000; ++i)
        many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    EXPECT_EQ(round_trip("{" + many + R"("type":"auth","token":"t"})"),
              R"({"type":"auth","token":"t"})");
    EXPECT_EQ(round_trip(R"({"token":"a",)" + many + R"("type":"auth","token":"b"})"),
              "ERR: Serialization error: duplicate field `token`");
    EXPECT_EQ(round_trip(R"({"type":"auth",)" + many + R"("type":"auth","token":"b"})"),
              "ERR: Serialization error: duplicate field `type`");
    // Each of the 5000 keys appears twice here, yet the message is accepted: only repeats of the
    // message's own fields are errors.
    EXPECT_EQ(round_trip("{" + many + many + R"("type":"auth","token":"t"})"),
              R"({"type":"auth","token":"t"})");
}

TEST(WsMessageRead, NegativeZeroStaysAFloat) {
    // An integer has no negative zero, so reading -0 as one would lose the sign.
    EXPECT_EQ(round_trip(R"(["push","p",-0])"), R"({"type":"push","action":"p","payload":-0.0})");
}

}  // namespace
}  // namespace tracker
