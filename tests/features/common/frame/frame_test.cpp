/*
 * Exercises the widgets framing each page: the menu drawer, the bottom bar and the header row.
 * Widgets are found by object name, clicked, and judged by what their callbacks recorded, mostly
 * in both English and Spanish. The language is global state, so a LanguageScope must be alive
 * before a widget is built. The last test saves the drawer as images.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTest>
#include <memory>
#include <optional>
#include <vector>

#include "design_system/elements/smart_text.hpp"
#include "design_system/theme/melvora_theme.hpp"
#include "design_system/translations/translations_from_map.hpp"
#include "features/common/frame/frame_widgets.hpp"
#include "features/common/frame/menu_drawer.hpp"
#include "features/l10n/app_localizations.hpp"
#include "melvora_core/environment/melvora_environment.hpp"
#include "support/screen_capture.hpp"

namespace melvora {
namespace {

// Installs a language for the test and English again after it.
class LanguageScope {
public:
    // Fonts are loaded before the language is installed, so a test needs only this one object
    // before it creates widgets.
    explicit LanguageScope(bool spanish) {
        MelvoraTheme::loadFonts();
        AppLocalizations::installForPreferredLanguages({spanish ? "es-ES" : "en-US"});
    }
    // Restoring English in the destructor also covers a test that leaves early through a failed
    // ASSERT.
    ~LanguageScope() { AppLocalizations::installForPreferredLanguages({"en-US"}); }
};

// Collects what the drawer asks for, in order, without navigating, opening a browser or quitting.
struct Recorded {
    std::vector<Routes> routes;
    std::vector<QUrl> urls;
    int quits = 0;
    int closes = 0;

    // The callbacks hold a pointer to this object, so it must outlive the drawer and must not be
    // moved. The tests declare it first, which means it is destroyed last.
    MenuDrawerActions actions() {
        return MenuDrawerActions{[this](Routes r) { routes.push_back(r); },
                                 [this](const QUrl& u) { urls.push_back(u); }, [this] { ++quits; },
                                 [this] { ++closes; }};
    }
};

PlayerData zone42() {
    return PlayerData{"42", "acc-7", "Brand Co", "Main Street Shop", {"skip_song"}};
}

// A missing widget yields a marker text with its name, so the comparison fails with a readable
// message instead of dereferencing null.
QString textOf(const QWidget& root, const char* name) {
    auto* text = root.findChild<SmartText*>(name);
    return text ? text->text() : QString("<missing %1>").arg(name);
}

// Sends a real mouse press and release, so an event that a widget ignores still travels to its
// parent. The ASSERT leaves only this helper; the calling test goes on.
void click(QWidget& root, const char* name) {
    auto* widget = root.findChild<QWidget*>(name);
    ASSERT_NE(widget, nullptr) << name;
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

TEST(MenuDrawerTest, ShowsTheZoneAndTheConnectionStatusOfThePage) {
    LanguageScope english(false);
    for (bool offline : {false, true}) {
        Recorded recorded;
        MenuDrawer drawer({zone42(), offline}, recorded.actions());
        EXPECT_EQ(textOf(drawer, "Brand name"), "Brand Co");
        EXPECT_EQ(textOf(drawer, "Account id"), "Account ID: acc-7");
        EXPECT_EQ(textOf(drawer, "Shop name"), "Main Street Shop");
        EXPECT_EQ(textOf(drawer, "Zone id"), "Zone ID: 42");
        EXPECT_EQ(textOf(drawer, "Connection status"), offline ? "Offline" : "Online");
        EXPECT_EQ(textOf(drawer, "Version"), "2.3.4");
    }
}

TEST(MenuDrawerTest, EntriesNavigateOpenPagesAndQuitInEitherLanguage) {
    const std::string help(MelvoraEnvironment::helpCenterUrl);
    const std::string feedback(MelvoraEnvironment::locationFeedbackUrl);
    for (bool spanish : {false, true}) {
        LanguageScope language(spanish);
        Recorded recorded;
        MenuDrawer drawer({zone42(), false}, recorded.actions());
        // Showing the drawer and processing events gives the entries their geometry; without it
        // the click positions would not be meaningful.
        drawer.resize(800, 800);
        drawer.show();
        QCoreApplication::processEvents();
        click(drawer, MenuDrawer::zoneEntry);
        click(drawer, MenuDrawer::mixesEntry);
        click(drawer, MenuDrawer::supportEntry);
        click(drawer, MenuDrawer::feedbackEntry);
        // Checked before the quit entry is clicked, so none of the four earlier entries can have
        // quit the application.
        EXPECT_EQ(recorded.quits, 0);
        click(drawer, MenuDrawer::quitEntry);
        EXPECT_EQ(recorded.routes, (std::vector<Routes>{Routes::player, Routes::library}));
        ASSERT_EQ(recorded.urls.size(), 2u);
        // The help address depends on the language: Spanish adds "/hc/es", English uses the plain
        // address.
        EXPECT_EQ(recorded.urls[0].toString().toStdString(), spanish ? help + "/hc/es" : help);
        // The player_id is the zone id 42, not the account id acc-7.
        EXPECT_EQ(recorded.urls[1].toString().toStdString(),
                  feedback + "/location-feedback?player_id=42");
        EXPECT_EQ(recorded.quits, 1);
        EXPECT_EQ(recorded.closes, 0) << "entries must not also close through the background";
        // A tap beside the entries closes the drawer.
        QTest::mouseClick(&drawer, Qt::LeftButton, {}, QPoint(2, 2));
        EXPECT_EQ(recorded.closes, 1);
    }
}

TEST(BottomTest, SignUpOnlyWhenAskedAndHelpOpensTheHelpCentre) {
    for (bool spanish : {false, true}) {
        LanguageScope language(spanish);
        for (bool signUp : {false, true}) {
            std::vector<QUrl> opened;
            Bottom bottom(signUp, [&opened](const QUrl& url) { opened.push_back(url); });
            auto* signUpButton = bottom.findChild<QAbstractButton*>(Bottom::signUpButtonName);
            // The sign-up button is not created at all when it is not wanted, so finding it hidden
            // would also fail.
            ASSERT_EQ(signUpButton != nullptr, signUp);
            auto* help = bottom.findChild<QAbstractButton*>(Bottom::helpButtonName);
            ASSERT_NE(help, nullptr);
            EXPECT_EQ(help->text(), spanish ? "Necesito ayuda" : "I need help!");
            // Help is clicked first, which fixes the order below: opened[0] is the help page and
            // opened[1], if present, the sign-up page.
            help->click();
            if (signUpButton) {
                EXPECT_EQ(signUpButton->text(), spanish ? "Registrarse" : "Signup");
                signUpButton->click();
            }
            ASSERT_EQ(opened.size(), signUp ? 2u : 1u);
            EXPECT_EQ(opened[0].toString().toStdString(), AppLocalizations::of().helpUrl());
            if (signUp) {
                EXPECT_EQ(opened[1].toString().toStdString(),
                          std::string(MelvoraEnvironment::signUpUrl) + "/register");
            }
        }
    }
}

TEST(HeaderRowTest, DrawerControlOpensAndTheAlertsSymbolFollowsTheFlag) {
    LanguageScope english(false);
    int opened = 0;
    // Starts without the alerts symbol, so the check after setShowAlerts proves a change and not a
    // default.
    MelvoraHeaderRow header("Listening to: ", false, [&opened] { ++opened; });
    EXPECT_FALSE(header.alertsShown());
    header.setShowAlerts(true);
    EXPECT_TRUE(header.alertsShown());
    click(header, MelvoraHeaderRow::drawerButtonName);
    EXPECT_EQ(opened, 1);
}

TEST(MenuDrawerTest, RendersInBothLanguagesAndSizes) {
    for (bool spanish : {false, true}) {
        LanguageScope language(spanish);
        for (QSize size : {QSize(1280, 800), QSize(800, 1280)}) {
            // Empty actions are enough because nothing is clicked. The language flag doubles as
            // the offline flag, so the Spanish images show the offline state and the English ones
            // the online state.
            MenuDrawer drawer({zone42(), spanish}, MenuDrawerActions{});
            // The name keeps the four images apart, for example drawer_es_1280x800.
            const QString name = QString("drawer_%1_%2x%3")
                                     .arg(spanish ? "es" : "en")
                                     .arg(size.width())
                                     .arg(size.height());
            EXPECT_FALSE(testing::saveScreen(drawer, name, size).isEmpty()) << name.toStdString();
        }
    }
}

}  // namespace
}  // namespace melvora
