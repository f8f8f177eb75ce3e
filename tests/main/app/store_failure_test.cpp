// A write refused by a store that failed for good ends the tracker; any other failure does not.
#include "main/app/store_failure.hpp"

#include <gtest/gtest.h>

#include <string>

#include "engine/kvs/rocksdb/datastore.hpp"

namespace tracker {
namespace store_failure_test {

using engine::Error;
using engine::ErrorKind;

const std::string kRefusal = std::string(engine::kvs::rocksdb::kStoreFailedText) +
                             " (IO error: While appending to file: qvr_storage/000004.log: "
                             "Input/output error); restart the process once the disk is mended";

TEST(StoreFailureDeathTest, AWriteRefusedByAFailedStoreEndsTheTracker) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Error failed = Error::make(ErrorKind::Ds, kRefusal);
    EXPECT_EXIT(end_if_store_failed(client::ClientError(failed)), ::testing::ExitedWithCode(1),
                "The store failed and takes no more writes: .*Input/output error");
    // As a statement's error, which carries the refusal's message as its detail.
    const Error statement = Error::make(ErrorKind::QueryNotExecutedDetail, failed.message());
    EXPECT_EXIT(end_if_store_failed(client::ClientError(statement)), ::testing::ExitedWithCode(1),
                "The store failed");
}

TEST(StoreFailure, OtherFailuresLeaveTheTrackerServing) {
    for (const Error& e : {Error(ErrorKind::TxRetryable),
                           Error::make(ErrorKind::Ds, "IO error: While appending to file"),
                           Error::make(ErrorKind::Thrown, "no store failed here")})
        end_if_store_failed(client::ClientError(e));
    SUCCEED();
}

}  // namespace store_failure_test
}  // namespace tracker
