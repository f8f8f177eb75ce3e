#include "main/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <atomic>
#include <stdexcept>
#include <string>

namespace tracker {
namespace {

// A handler that throws ends alone, said on stderr: the network threads run the rest of the
// work, and `run` returns once it is done.
TEST(Runtime, AHandlerThatThrowsEndsAloneAndTheRestRuns) {
    Runtime rt;
    std::atomic<int> ran{0};
    for (int i = 0; i < 4; ++i) {
        boost::asio::post(rt.io(), [] { throw std::runtime_error("field value too large"); });
        boost::asio::post(rt.io(), [&ran] { ran.fetch_add(1); });
    }
    ::testing::internal::CaptureStderr();
    rt.run();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ran.load(), 4);
    EXPECT_NE(said.find("A handler of the network threads failed: field value too large; serving "
                        "goes on\n"),
              std::string::npos)
        << said;
}

}  // namespace
}  // namespace tracker
