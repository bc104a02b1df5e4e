/*
 * Checks how errors that nobody caught reach the error page and the log, and which extra keys an
 * exception adds to a report. The first part installs an ErrorGuard, lets a detached coroutine
 * fail and reads the model passed to the callback together with the log lines. The second part
 * calls additionalReportScope directly.
 */
#include <gtest/gtest.h>

#include "features/common/error_guard.hpp"
#include "features/common/report_scope.hpp"
#include "platform/detach.hpp"
#include "platform/error_reporting/error_reporting_client.hpp"
#include "platform/platform_exception.hpp"
#include "platform/service_locator.hpp"
#include "support/event_loop_test.hpp"

namespace melvora {
namespace {

class ErrorGuardTest : public testing::EventLoopTest {
protected:
    void SetUp() override {
        EventLoopTest::SetUp();
        useFileLogger();
    }
    // The reporting client is one object for the whole process, so contexts set by a test would
    // otherwise be visible in the next one.
    void TearDown() override {
        ErrorReportingClient::instance().reset();
        EventLoopTest::TearDown();
    }
};

TEST_F(ErrorGuardTest, UncaughtErrorBeforePlayerDataStillReachesTheErrorPage) {
    auto& client = ErrorReportingClient::instance();
    client.setContext("playerInfo", {{"playerName", "kept"}});
    std::vector<ErrorModel> shown;
    ErrorGuard guard(ServiceLocator::instance(), client,
                     [&](const ErrorModel& model) { shown.push_back(model); });
    guard.install();

    // The unreachable co_return is needed: it makes the lambda a coroutine, so the exception is
    // stored in the task instead of being thrown at the call.
    auto failing = []() -> QCoro::Task<> {
        throw std::runtime_error("escaped");
        co_return;
    };
    detach(failing());
    drain();

    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title(), "Uncaught exception");
    EXPECT_EQ(shown[0].description(), "Contact support");
    EXPECT_EQ(shown[0].errorText(), "escaped");
    EXPECT_EQ(shown[0].retryDelay(), std::chrono::seconds(300));

    const auto lines = logLines();
    ASSERT_GE(lines.size(), 3u);
    // The failed player lookup is only a warning and comes first; the error itself is still logged
    // last.
    EXPECT_EQ(lines[0].substr(0, 9), "[WARNING]");
    EXPECT_NE(lines[0].find("It was not possible retrieving appPlayer and uuid: "),
              std::string::npos);
    EXPECT_EQ(lines.back(), "[ERROR] [2026-01-05 09:00:00.000] Unknown error");
    EXPECT_EQ(client.contexts()["playerInfo"]["playerName"], "kept") << "scope left unchanged";
}

TEST(AdditionalReportScope, PlatformErrorsGiveTheirThreeKeysOthersNothing) {
    const auto platform = additionalReportScope(
        std::make_exception_ptr(PlatformException("E42", "keyring locked", "details")));
    // The extra parentheses keep the preprocessor from splitting the braced map at its commas.
    EXPECT_EQ(platform,
              (std::map<std::string, std::string>{{"PlatformExceptionCode", "E42"},
                                                  {"PlatformExceptionMessage", "keyring locked"},
                                                  {"PlatformExceptionDetails", "details"}}));
    EXPECT_TRUE(additionalReportScope(std::make_exception_ptr(std::runtime_error("x"))).empty());
    // A null exception pointer must be handled before any rethrow, since rethrowing null is
    // undefined.
    EXPECT_TRUE(additionalReportScope(nullptr).empty());
}

}  // namespace
}  // namespace melvora
