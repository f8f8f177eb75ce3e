// Messages and diagnostic forms of the client's errors.

#include <gtest/gtest.h>

#include "client/error.hpp"
#include "engine/err/dump.hpp"

namespace error_test {

using client::ClientError;
using client::api::Error;
using K = client::api::ErrorKind;
using engine::sql::Value;

// The constructor takes the text, while the detail is a field set afterwards. Kinds that print a
// single text leave it empty.
Error with_text(K k, std::string text, std::string detail = {}) {
    Error e(k, std::move(text));
    e.detail = std::move(detail);
    return e;
}

TEST(ClientErrorTest, MessagesByVariant) {
    // The array, and the three errors after it, need more than a constructor call can give, so
    // they are prepared before the table. The array is moved into its row there.
    engine::sql::Array one;
    one.items.push_back(Value(1));
    Error lossy(K::LossyTake);
    Error dup(K::DuplicateRequestId);
    // A negative number shows that the request ID is printed with its sign.
    dup.number = -5;
    Error func(K::InvalidFuncTarget);
    func.func_target = client::api::FuncTargetError::Name;
    const std::vector<std::pair<Error, std::string>> cases = {
        {Error::internal("sending into a closed channel"),
         "Internal error: sending into a closed channel"},
        {with_text(K::Query, "raw text"), "raw text"},
        {with_text(K::Http, "x"), "There was an error processing a remote HTTP request: x"},
        {with_text(K::Scheme, "foo"), "Unsupported protocol or storage engine, `foo`"},
        {Error(K::ConnectionUninitialised), "Connection uninitialised"},
        {with_text(K::InvalidNsName, "a\"b\\c\td\x01"),
         "Invalid namespace name: \"a\\\"b\\\\c\\td\\u{1}\""},
        {with_text(K::InvalidDbName, "é"), "Invalid database name: \"é\""},
        {dup, "Duplicate request ID: -5"},
        {with_text(K::TableColonId, "a:b"),
         "Table name `a:b` contained a colon (:), this is dissallowed to avoid confusion with "
         "record-id's try `Table(\"a:b\")` instead."},
        {Error::from_value(Value(std::move(one)), "expected the database to return nothing"),
         "Failed to convert `[1]` to `T`: expected the database to return nothing"},
        {Error::invalid_bindings(Value(3)), "Invalid bindings: 3"},
        {Error::indexed(K::NotLiveQuery, 2), "Query statement 2 is not a live query"},
        {Error::indexed(K::QueryIndexOutOfBounds, 7), "Query statement 7 is out of bounds"},
        {Error::version_mismatch("3.0.0", ">=1.2.0, <3.0.0"),
         "server version `3.0.0` does not match the range supported by the client `>=1.2.0, "
         "<3.0.0`"},
        {Error::build_metadata_mismatch("1.a", "20230701.55918b7c"),
         "server build `1.a` is older than the minimum supported build `20230701.55918b7c`"},
        {with_text(K::FileOpen, "/x", "No such file or directory"),
         "Failed to open `/x`: No such file or directory"},
        {with_text(K::VersionsNotSupported, "rocksdb"),
         "The 'rocksdb' engine does not support data versioning"},
        {lossy, "Tried to take only a single result from a query that contains multiple"},
        {func, "invalid function target name"},
        {Error(K::InsertOnUnspecified),
         "Insert queries on unspecified resource with no data are not supported"},
    };
    for (const auto& [err, text] : cases) {
        // The kind's name is added on failure, since the row itself would not be identified by its
        // text.
        EXPECT_EQ(err.message(), text) << Error::kind_name(err.kind);
    }
}

// An engine error held by the client's error keeps its message word for word; the wrapper shows in
// the dump alone, as Db(...).
TEST(ClientErrorTest, DbErrorsPassThroughWithoutPrefix) {
    const auto db =
        engine::Error::make(engine::ErrorKind::Ds, "Unable to load the specified datastore");
    const ClientError e(db);
    EXPECT_TRUE(e.is_db());
    EXPECT_EQ(e.message(), db.message());
    EXPECT_EQ(e.dump(), "Db(" + db.dump() + ")");
}

// The dump names the variant where the message explains it. A kind prints bare, with its contents
// in parentheses, or with named fields in braces, and values show their type: 1 becomes
// Number(Int(1)). The last row sets no function target, so it shows the default one.
TEST(ClientErrorTest, DiagnosticForms) {
    const std::vector<std::pair<ClientError, std::string>> cases = {
        {Error(K::ConnectionUninitialised), "Api(ConnectionUninitialised)"},
        {Error::internal("a \"b\""), "Api(InternalError(\"a \\\"b\\\"\"))"},
        {with_text(K::TableColonId, "a:b"), "Api(TableColonId { table: \"a:b\" })"},
        {Error::from_value(Value(1), "no"),
         "Api(FromValue { value: Number(Int(1)), error: \"no\" })"},
        {Error::invalid_bindings(Value("a")), "Api(InvalidBindings(Strand(Strand(\"a\"))))"},
        {Error::indexed(K::NotLiveQuery, 4), "Api(NotLiveQuery(4))"},
        {Error(K::InvalidFuncTarget), "Api(InvalidFuncTarget(InvalidWildcardFamily))"},
    };
    // The rows are written as client API errors and convert to ClientError in the table, which is
    // where the Api(...) around each text comes from.
    for (const auto& [err, text] : cases) EXPECT_EQ(err.dump(), text);
    // The tracker's start-up failure shows the compact form; the multi-line one nests the same.
    EXPECT_EQ(
        engine::dump::to_dump(ClientError(Error::from_value(Value(1), "no")), true),
        "Api(\n    FromValue {\n        value: Number(\n            Int(\n                1,\n"
        "            ),\n        ),\n        error: \"no\",\n    },\n)");
    // An engine error nests the same way under Db: four more spaces for each level, a comma after
    // each item, and none after the outermost parenthesis.
    EXPECT_EQ(engine::dump::to_dump(
                  ClientError(engine::Error::make(engine::ErrorKind::Thrown, "x")), true),
              "Db(\n    Thrown(\n        \"x\",\n    ),\n)");
}

}  // namespace error_test
