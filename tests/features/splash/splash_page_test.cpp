/*
 * Checks that the splash page runs the start-up callback it is given once per page, on its first
 * showing, and that it displays its loading text in the installed language. The callbacks are
 * stubs that finish at once, so no real start-up work takes place. The language is process-wide
 * state: each test installs the one it needs.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "design_system/elements/smart_text.hpp"
#include "design_system/theme/melvora_theme.hpp"
#include "features/l10n/app_localizations.hpp"
#include "features/splash/presentation/splash_page.hpp"
#include "support/screen_capture.hpp"

namespace melvora {
namespace {

TEST(SplashPageTest, StartsTheSequenceOnceWhenFirstShown) {
    AppLocalizations::installForPreferredLanguages({"en-US"});
    int starts = 0;
    SplashPage page([&starts]() -> QCoro::Task<> {
        ++starts;
        co_return;
    });
    // A QCoro task runs as soon as its function is called, so the counter would already be 1 here
    // if the constructor invoked the callback.
    EXPECT_EQ(starts, 0) << "building the page must not start it";
    page.resize(800, 600);
    page.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(starts, 1);
    // Hiding and showing again gives the same page a second show event, which must not call the
    // callback again.
    page.hide();
    page.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(starts, 1);
    // Each new splash view starts its own sequence.
    SplashPage second([&starts]() -> QCoro::Task<> {
        ++starts;
        co_return;
    });
    second.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(starts, 2);
}

TEST(SplashPageTest, ShowsLoadingInTheActiveLanguageAndRenders) {
    MelvoraTheme::loadFonts();
    for (bool spanish : {false, true}) {
        AppLocalizations::installForPreferredLanguages({spanish ? "es-ES" : "en-US"});
        for (QSize size : {QSize(1280, 800), QSize(800, 1280)}) {
            // The page is built after the language is installed and anew for each size, giving
            // four captures, such as splash_es_800x1280.
            SplashPage page([]() -> QCoro::Task<> { co_return; });
            auto* loading = page.findChild<SmartText*>("Loading text");
            ASSERT_NE(loading, nullptr);
            EXPECT_EQ(loading->text(), spanish ? "Cargando" : "Loading");
            const QString name = QString("splash_%1_%2x%3")
                                     .arg(spanish ? "es" : "en")
                                     .arg(size.width())
                                     .arg(size.height());
            EXPECT_FALSE(testing::saveScreen(page, name, size).isEmpty());
        }
    }
    // Puts English back for tests that run later in the same process.
    AppLocalizations::installForPreferredLanguages({"en-US"});
}

}  // namespace
}  // namespace melvora
