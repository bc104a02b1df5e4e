/*
 * Checks the error page in two settings: inside the program's router, where a retry must lead back
 * to the splash route, and alone, with actions that only count retries. Time comes from a virtual
 * clock, so the 300-second countdown, the 30-second questions and the fade of the details run
 * without real waiting. Where a step may leave work in the event loop, the test advances the clock
 * or clicks, calls drain(), and only then looks at the result.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTest>
#include <memory>
#include <stdexcept>

#include "design_system/elements/smart_text.hpp"
#include "design_system/theme/melvora_theme.hpp"
#include "features/common/frame/frame_widgets.hpp"
#include "features/common/routes/melvora_router.hpp"
#include "features/common/routes/routes.hpp"
#include "features/error/domain/error_identificator.hpp"
#include "features/error/presentation/error_page.hpp"
#include "features/error/presentation/mv_expandable.hpp"
#include "features/l10n/app_localizations.hpp"
#include "features/splash/presentation/splash_page.hpp"
#include "melvora_core/failures/failures.hpp"
#include "platform/service_locator.hpp"
#include "support/event_loop_test.hpp"
#include "support/screen_capture.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;

// Wraps the failure without throwing it, in the form that both navigateToError() and
// fromErrorObject() take.
std::exception_ptr noConnection() {
    return std::make_exception_ptr(NoInternetConnectionFailure());
}

// Finds a text by its object name. A missing one gives "<missing Countdown>" or the like, so the
// comparison fails with a readable message instead of a null dereference.
QString shownText(const QWidget& page, const char* name) {
    auto* text = page.findChild<SmartText*>(name);
    return text ? text->text() : QString("<missing %1>").arg(name);
}

class ErrorPageTest : public testing::EventLoopTest {
protected:
    void SetUp() override {
        EventLoopTest::SetUp();
        useFileLogger();
        AppLocalizations::installForPreferredLanguages({"en-US"});
    }
    // The language is shared by the whole process, and one test here ends in Spanish, so English
    // is put back for whatever runs next.
    void TearDown() override {
        AppLocalizations::installForPreferredLanguages({"en-US"});
        EventLoopTest::TearDown();
    }

    // The program's router, on the splash screen.
    std::shared_ptr<Router> startRouter() {
        auto router = MelvoraRouter::buildRoutes(ServiceLocator::instance());
        ServiceLocator::instance().registerSingleton<Router>(router);
        router->start();
        return router;
    }

    // A page whose retries are counted instead of navigating.
    std::unique_ptr<ErrorPage> countingPage(int& retries) {
        ErrorPageActions actions;
        actions.retry = [&retries] { ++retries; };
        actions.openUrl = [](const QUrl&) {};
        return std::make_unique<ErrorPage>(ErrorIdentificator::fromErrorObject(noConnection()),
                                           actions);
    }
};

TEST_F(ErrorPageTest, TheErrorRouteShowsThePageAndRetriesFromSplashAfter300Seconds) {
    auto router = startRouter();
    navigateToError(noConnection());
    ASSERT_EQ(router->current()->fullPath, "/error");
    // The page belongs to the router's stack, so this pointer must not be used once the retry has
    // left the route.
    auto* page = qobject_cast<ErrorPage*>(router->stack().back().page.get());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(shownText(*page, "Error title"), "Unable to connect.");
    EXPECT_EQ(shownText(*page, "Error description"), "Check your internet connection.");
    EXPECT_EQ(shownText(*page, "Countdown"), "Retrying in 300 s");
    const std::string log = logText();
    EXPECT_NE(log.find("[ERROR]"), std::string::npos) << log;
    EXPECT_NE(log.find(page->model().log()), std::string::npos) << log;

    // The wait is split into 299 s and 1 s so that a retry one second early fails as surely as one
    // that never comes.
    virtualClock().advance(299s);
    drain();
    ASSERT_EQ(router->current()->fullPath, "/error") << "not before 300 seconds";
    EXPECT_EQ(shownText(*page, "Countdown"), "Retrying in 1 s");

    virtualClock().advance(1s);
    drain();
    EXPECT_EQ(router->current()->fullPath, "/");
    EXPECT_NE(qobject_cast<SplashPage*>(router->stack().back().page.get()), nullptr);
}

TEST_F(ErrorPageTest, RetryGoesToSplashAtOnce) {
    auto router = startRouter();
    // An exception of no known kind gets the general title, and its page must offer the retry too.
    navigateToError(std::make_exception_ptr(std::runtime_error("anything")));
    auto* page = qobject_cast<ErrorPage*>(router->stack().back().page.get());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(shownText(*page, "Error title"), "Unknown Error");
    auto* retry = page->findChild<QAbstractButton*>(ErrorPage::retryButtonName);
    ASSERT_NE(retry, nullptr);
    // The clock is not moved, so only the click can have caused the navigation.
    QTest::mouseClick(retry, Qt::LeftButton);
    drain();
    EXPECT_EQ(router->current()->fullPath, "/");
}

// Pressing Retry does not stop the timer by itself; the page leaving the screen does.
TEST_F(ErrorPageTest, LeavingThePageCancelsTheAutomaticRetry) {
    for (bool left : {true, false}) {
        SCOPED_TRACE(left ? "page left" : "page stays");
        // Declared before the page, so the reference held by the retry action stays valid until
        // the page is gone.
        int retries = 0;
        auto page = countingPage(retries);
        QTest::mouseClick(page->findChild<QAbstractButton*>(ErrorPage::retryButtonName),
                          Qt::LeftButton);
        drain();
        EXPECT_EQ(retries, 1);
        if (left) {
            page.reset();
        }
        // One second past the deadline. The click has counted one retry; the timer adds the second
        // only if the page still exists.
        virtualClock().advance(301s);
        drain();
        EXPECT_EQ(retries, left ? 1 : 2);
    }
}

// Shared between the test and the question action: the test sets the answers and reads how often
// they were asked for.
struct Asked {
    std::vector<SuspensionAnswer> answers;
    std::size_t asks = 0;
};

// The answers in turn, the last one again once they run out.
QCoro::Task<SuspensionAnswer> nextAnswer(std::shared_ptr<Asked> asked) {
    // `answers` must not be empty, or size() - 1 would wrap around. With three answers the fifth
    // call takes min(4, 2), so the last one again, while `asks` still counts it.
    const std::size_t i = std::min(asked->asks++, asked->answers.size() - 1);
    co_return asked->answers[i];
}

// Only a suspension asks the server, every 30 seconds; while the answer is 402 or none
// comes, the page and its countdown stay; the first other answer retries at once. The
// 300-second retry stands in every case.
TEST_F(ErrorPageTest, ASuspensionAsksEveryThirtySecondsAndRetriesOnceItIsLifted) {
    using enum SuspensionAnswer;
    const ErrorModel suspension = ErrorModel::suspendedPlayer(
        std::make_exception_ptr(std::runtime_error("Suspended player")), StackTrace::empty());
    // The same page built from an ordinary failure, to show that the question action is left alone
    // even when it is set.
    const ErrorModel other = ErrorIdentificator::fromErrorObject(noConnection());
    struct Case {
        const char* name;
        const ErrorModel* model;
        std::vector<SuspensionAnswer> answers;
        std::size_t asksBeforeRetry;
        std::chrono::seconds retriedAt;
    };
    // The times follow from the 30-second step: the third question falls at 3 x 30 = 90 s, and 300
    // / 30 gives ten questions before the countdown ends.
    const std::vector<Case> cases{
        {"lifted at the third question", &suspension, {suspended, noAnswer, lifted}, 3, 90s},
        {"lifted at once", &suspension, {lifted}, 1, 30s},
        // The tenth question comes with the retry.
        {"never lifted", &suspension, {suspended}, 10, 300s},
        {"never answered", &suspension, {noAnswer}, 10, 300s},
        {"another failure", &other, {lifted}, 0, 300s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto asked = std::make_shared<Asked>();
        asked->answers = c.answers;
        int retries = 0;
        ErrorPageActions actions;
        actions.retry = [&retries] { ++retries; };
        actions.openUrl = [](const QUrl&) {};
        // The lambda and each running answer hold their own share of `asked`, so it lives as long
        // as either needs it.
        actions.askSuspension = [asked] { return nextAnswer(asked); };
        ErrorPage page(*c.model, actions);
        std::chrono::seconds waited{0};
        // One-second steps give the exact second of the retry. The limit of 301 s ends the loop if
        // no retry comes, and the check of `waited` then fails.
        while (retries == 0 && waited < 301s) {
            virtualClock().advance(1s);
            drain();
            ++waited;
            // The countdown is compared only while the page is still waiting: after 42 s it must
            // read 258 s, whatever was answered at 30 s.
            if (retries == 0) {
                EXPECT_EQ(shownText(page, "Countdown").toStdString(),
                          "Retrying in " + std::to_string((300s - waited).count()) + " s");
            }
        }
        EXPECT_EQ(waited, c.retriedAt);
        EXPECT_EQ(asked->asks, c.asksBeforeRetry);
        EXPECT_EQ(retries, 1);
        // The clock then stands at 330 s or 390 s, beyond the original 300-second deadline, so a
        // timer left running would show up in one of the counts.
        if (c.retriedAt < 300s) {
            // Once lifted, the page asks no more and does not retry again.
            virtualClock().advance(300s);
            drain();
            EXPECT_EQ(asked->asks, c.asksBeforeRetry);
            EXPECT_EQ(retries, 1);
        }
    }
}

TEST_F(ErrorPageTest, ReadMoreShowsAndHidesTheDetails) {
    int retries = 0;
    auto page = countingPage(retries);
    auto* details = page->findChild<MvExpandable*>();
    ASSERT_NE(details, nullptr);
    // The label separates its lines with the Unicode line separator, while the model uses "\n", so
    // they are made alike before comparing.
    EXPECT_EQ(QString(details->body()->text()).replace(QChar::LineSeparator, '\n').toStdString(),
              page->model().errorDescription());
    EXPECT_EQ(details->heading()->text(), "Read more");
    EXPECT_EQ(details->opacity(), 0.0);
    EXPECT_EQ(details->shownOpacity(), 0.0);

    QTest::mouseClick(details->heading(), Qt::LeftButton);
    // opacity() is the target and jumps with the click; shownOpacity() is what is drawn and
    // follows over 300 ms, so halfway it lies between 0 and 1.
    EXPECT_EQ(details->opacity(), 1.0);
    virtualClock().advance(150ms);
    EXPECT_GT(details->shownOpacity(), 0.0);
    EXPECT_LT(details->shownOpacity(), 1.0) << "fades in";
    virtualClock().advance(150ms);
    EXPECT_EQ(details->shownOpacity(), 1.0);

    QTest::mouseClick(details->heading(), Qt::LeftButton);
    EXPECT_EQ(details->opacity(), 0.0);
    virtualClock().advance(300ms);
    EXPECT_EQ(details->shownOpacity(), 0.0) << "the second tap hides the details again";
}

TEST_F(ErrorPageTest, ShowsTheActiveLanguageWithoutSignUpAndRenders) {
    MelvoraTheme::loadFonts();
    for (bool spanish : {false, true}) {
        // Set before the page is built, so that its texts are made in this language.
        AppLocalizations::installForPreferredLanguages({spanish ? "es-ES" : "en-US"});
        for (QSize size : {QSize(1280, 800), QSize(800, 1280)}) {
            int retries = 0;
            auto page = countingPage(retries);
            EXPECT_EQ(shownText(*page, "Error title"),
                      spanish ? "No es posible conectarse." : "Unable to connect.");
            EXPECT_EQ(page->findChild<QAbstractButton*>(ErrorPage::retryButtonName)->text(),
                      spanish ? "Reintentar" : "Retry");
            // The countdown is expected in English under both languages.
            EXPECT_EQ(shownText(*page, "Countdown"), "Retrying in 300 s");
            EXPECT_EQ(page->findChild<QWidget*>(Bottom::signUpButtonName), nullptr);
            EXPECT_NE(page->findChild<QWidget*>(Bottom::helpButtonName), nullptr);
            // Language and size go into the name, as in "error_es_800x1280", so the four rounds do
            // not overwrite each other's pictures.
            const QString name = QString("error_%1_%2x%3")
                                     .arg(spanish ? "es" : "en")
                                     .arg(size.width())
                                     .arg(size.height());
            EXPECT_FALSE(testing::saveScreen(*page, name, size).isEmpty());
            // And with the details open.
            QTest::mouseClick(page->findChild<MvExpandable*>()->heading(), Qt::LeftButton);
            // Lets the whole fade pass, so the second picture shows the details at full opacity.
            virtualClock().advance(300ms);
            EXPECT_FALSE(testing::saveScreen(*page, name + "_details", size).isEmpty());
        }
    }
}

}  // namespace
}  // namespace melvora
