/*
 * Checks how reader and writer errors of the key form look once to_engine has wrapped them in the
 * engine's own Error. The message gains a prefix naming the direction, decoding or encoding, while
 * the dump nests the kind and its text under Decode or Encode. The second test goes the other way
 * and fetches the wrapped error back through reader_error and writer_error.
 */
#include "engine/ordalex/error.hpp"

#include <gtest/gtest.h>

namespace {

using engine::ErrorKind;
namespace ordalex = engine::ordalex;

TEST(KeyFormErrors, MessagesAndDumpsInsideTheEngineError) {
    struct Case {
        engine::Error err;
        std::string message;
        std::string dump;
    };
    // In the quoted-text row the message keeps the quotes bare, while the dump puts a backslash
    // before them inside its own pair of quotes.
    const Case cases[] = {
        {ordalex::to_engine(ordalex::Error::deserialize_any_unsupported()),
         "Key decoding error: ordalex is not a self-describing format",
         "Decode(DeserializeAnyUnsupported)"},
        {ordalex::to_engine(ordalex::Error::unexpected_eof()),
         "Key decoding error: Encountered unexpected EOF when deserializing UTF8",
         "Decode(UnexpectedEof)"},
        {ordalex::to_engine(ordalex::Error::invalid_utf8()),
         "Key decoding error: Attempted to deserialize invalid UTF8", "Decode(InvalidUtf8)"},
        {ordalex::to_engine(ordalex::Error::message("bad \"tag\"")),
         "Key decoding error: bad \"tag\"", "Decode(Message(\"bad \\\"tag\\\"\"))"},
        {ordalex::to_engine(ordalex::Error::io(ordalex::Error::Io::ShortRead)),
         "Key decoding error: failed to fill whole buffer",
         "Decode(Io(\"failed to fill whole buffer\"))"},
        {ordalex::to_engine(
             ordalex::encode::Error::message("to be serialized string contained a null byte")),
         "Key encoding error: to be serialized string contained a null byte",
         "Encode(Message(\"to be serialized string contained a null byte\"))"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.err.message(), c.message);
        EXPECT_EQ(c.err.dump(), c.dump);
    }
}

TEST(KeyFormErrors, TheEngineErrorKeepsTheOriginal) {
    const engine::Error e = ordalex::to_engine(ordalex::Error::invalid_utf8());
    // Asserted, not expected, because the next line dereferences the pointer.
    ASSERT_NE(ordalex::reader_error(e), nullptr);
    EXPECT_EQ(ordalex::reader_error(e)->kind(), ordalex::Error::Kind::InvalidUtf8);
    // The lookup depends on the direction: a decoding error gives null when asked for as a writer
    // error.
    EXPECT_EQ(ordalex::writer_error(e), nullptr);
}

}  // namespace
