/*
 * Checks the error types: which exceptions write a log line as they are constructed, how HTTP
 * status codes map to issues, what text an ErrorModel gives, and how failures are caught and
 * compared. The tests that look at logging use a fixture that turns on the file logger, then read
 * the log back and compare it with exact text, time stamp included, so they need the clock to
 * stand at that moment. The others work on values alone.
 */
#include <gtest/gtest.h>

#include <functional>

#include "melvora_core/failures/error_model.hpp"
#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/failures/failures.hpp"
#include "platform/error_text.hpp"
#include "support/event_loop_test.hpp"

namespace melvora {
namespace {

class FailuresTest : public testing::EventLoopTest {
protected:
    void SetUp() override {
        // The base set-up comes first; the logger is then on before a test body constructs its
        // first exception.
        EventLoopTest::SetUp();
        useFileLogger();
    }
};

struct SelfLogCase {
    const char* name;
    // Builds a temporary exception and drops it without throwing, so any line in the log comes
    // from construction alone.
    std::function<void()> create;
    const char* expectedLine;  // nullptr: no line
};

TEST_F(FailuresTest, SelfLoggingFollowsEachTypesRule) {
    // For remote and local requests the issue decides: unauthorized and notFound stay silent,
    // while server and notReady log their message as a warning. The device, authentication and
    // file helper cases here expect no line.
    const std::vector<SelfLogCase> cases = {
        {"remote unauthorized",
         [] { RemoteRequestException(401, "unauth", RemoteRequestIssue::unauthorized); }, nullptr},
        {"remote server",
         [] { RemoteRequestException(500, "dump of request", RemoteRequestIssue::server); },
         "[WARNING] [2026-01-05 09:00:00.000] dump of request"},
        {"local not found",
         [] { LocalRequestException(LocalRequestExceptionIssue::notFound, "missing"); }, nullptr},
        {"local not ready",
         [] { LocalRequestException(LocalRequestExceptionIssue::notReady, "store down"); },
         "[WARNING] [2026-01-05 09:00:00.000] store down"},
        {"device", [] { DeviceException("no keyring", nullptr, {}); }, nullptr},
        {"authentication",
         [] { AuthenticationException(AuthenticationExceptionIssue::notFound, "no token"); },
         nullptr},
        {"file helper", [] { FileHelperException("cannot read", {}, nullptr); }, nullptr},
    };
    for (const auto& c : cases) {
        // Each case starts without a log, so a line from the case before cannot count for this
        // one. Removing a file that is not there is no error, which matters after a silent case.
        std::filesystem::remove(tempDir() / "logs" / "melvora_app.log");
        c.create();
        const auto lines = logLines();
        if (c.expectedLine) {
            // An ASSERT, because `lines[0]` below needs an element; a failure here ends the whole
            // test, not just this case.
            ASSERT_EQ(lines.size(), 1u) << c.name;
            EXPECT_EQ(lines[0], c.expectedLine) << c.name;
        } else {
            EXPECT_TRUE(lines.empty()) << c.name;
        }
    }
}

TEST_F(FailuresTest, ParsingExceptionLogsItsWholeStory) {
    ParsingException e("Mix", std::make_exception_ptr(std::runtime_error("bad member")),
                       StackTrace::fromFrames({"frame"}), "{\"id\":");
    // Compared as one text, not by line, because a single record spans several lines. The body, a
    // JSON fragment cut short, appears unchanged.
    EXPECT_EQ(logText(),
              "[WARNING] [2026-01-05 09:00:00.000] Parsing Exception: Mix\nError: bad member\n"
              "Response Body: {\"id\":\nStacktrace: #0 frame\n\n");
    EXPECT_STREQ(e.what(), "ParsingException") << "the text form carries no field values";
}

TEST(StatusCodeMapping, EachStatusHasItsIssue) {
    // 400, 401, 404 and 422 have issues of their own. The other codes listed fall to `server`,
    // even client errors such as 403 and the redirect 302.
    const std::vector<std::pair<int, RemoteRequestIssue>> cases = {
        {400, RemoteRequestIssue::badRequest}, {401, RemoteRequestIssue::unauthorized},
        {404, RemoteRequestIssue::notFound},   {422, RemoteRequestIssue::unprocessableEntity},
        {402, RemoteRequestIssue::server},     {403, RemoteRequestIssue::server},
        {499, RemoteRequestIssue::server},     {500, RemoteRequestIssue::server},
        {302, RemoteRequestIssue::server},     {503, RemoteRequestIssue::server},
    };
    for (const auto& [status, issue] : cases) {
        EXPECT_EQ(issueForStatusCode(status), issue) << status;
    }
    EXPECT_EQ(toString(RemoteRequestIssue::unprocessableEntity),
              "RemoteRequestIssue.unprocessableEntity");
}

TEST(ErrorModel, DescriptionAndLogBlock) {
    const ErrorModel plain("T", "D", std::make_exception_ptr(std::runtime_error("x")), {});
    // The blank line after the error text stays when the trace is empty: "x", two line ends, then
    // nothing.
    EXPECT_EQ(plain.errorDescription(), "x\n\n");
    // No delay was passed, so this is the default of five minutes.
    EXPECT_EQ(plain.retryDelay(), std::chrono::seconds(300));

    const ErrorModel withTrace("Title", "Desc", std::make_exception_ptr(NoMusicContentFailure{}),
                               StackTrace::fromFrames({"a", "b"}));
    // Parentheses matter: with braces this would be a string of two characters, not 28 dashes.
    const std::string rule(28, '-');
    EXPECT_EQ(withTrace.errorDescription(), "NoMusicContentFailure\n\n#0 a\n#1 b\n");
    // The description already ends with a line end when it has a trace, so the closing rule
    // follows directly.
    EXPECT_EQ(withTrace.log(),
              rule + "\nTitle\nDesc\nNoMusicContentFailure\n\n#0 a\n#1 b\n" + rule + "\n");
}

TEST(Failures, KindsAreTellableApartAndEqualWithinAKind) {
    const std::exception_ptr error = std::make_exception_ptr(NoValidGroupFailure{});
    EXPECT_THROW(std::rethrow_exception(error), NoValidGroupFailure);
    // The same pointer can be rethrown again; this time it is caught through the base type, as a
    // general handler would do.
    EXPECT_THROW(std::rethrow_exception(error), Failure);
    EXPECT_EQ(NoInternetConnectionFailure{}, NoInternetConnectionFailure{});
    // The message "m" is not part of the text; only the type name is.
    EXPECT_EQ(errorText(std::make_exception_ptr(EntityBlocFailure("m"))), "EntityBlocFailure");
}

}  // namespace
}  // namespace melvora
