/*
 * Checks the design system from the outside: shipped fonts, window-dependent layout, text
 * clipping, clicks on buttons and alerts, and the choice of a translation for a locale. Widgets
 * are built directly, resized or clicked, and then asked for their geometry, visible lines or
 * counters raised by their actions. The SmartText and Responsive tests load the shipped fonts
 * themselves, so each can run alone without measuring with a substitute font. The locale is state
 * shared by the whole program, so the test that changes it puts it back.
 */
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QLabel>
#include <QResource>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "design_system/elements/buttons.hpp"
#include "design_system/elements/logo_name_horizontal.hpp"
#include "design_system/elements/smart_icon_button.hpp"
#include "design_system/elements/smart_text.hpp"
#include "design_system/elements/wrapper.hpp"
#include "design_system/theme/melvora_icons.hpp"
#include "design_system/theme/melvora_theme.hpp"
#include "design_system/translations/translations_from_map.hpp"
#include "design_system/views/alert_widget.hpp"
#include "design_system/views/error_view.hpp"
#include "design_system/views/responsive.hpp"
#include "melvora_core/failures/error_model.hpp"
#include "support/screen_capture.hpp"

namespace melvora {
namespace {

TEST(MelvoraThemeTest, ShippedFontsLoadAndRobotoIsUsed) {
    ASSERT_TRUE(MelvoraTheme::loadFonts());
    // QFontInfo reports the font Qt really uses, not the one requested, so a silent substitution
    // for Roboto would show up here.
    const QFontInfo text(MelvoraTheme::font(TextStyle{TextRole::medium, true}));
    EXPECT_EQ(text.family(), "Roboto");
    EXPECT_EQ(text.pixelSize(), 20);
    EXPECT_TRUE(QFontInfo(MelvoraTheme::iconFont(24)).family().contains("Material Icons"));
}

TEST(MelvoraThemeTest, ShippedFontsAreReadInPlaceFromTheProgram) {
    for (const char* name : {"Roboto-Regular.ttf", "Roboto-Bold.ttf", "Roboto-Light.ttf",
                             "MaterialIcons-Regular.ttf"}) {
        const QResource file(QStringLiteral(":/packages/design_system/assets/fonts/") +
                             QString::fromLatin1(name));
        ASSERT_TRUE(file.isValid()) << name;
        // Storing the font uncompressed is what allows reading it in place: a compressed resource
        // has to be unpacked into another buffer, and the address comparison below would fail.
        EXPECT_EQ(file.compressionAlgorithm(), QResource::NoCompression) << name;
        const QByteArray bytes = MelvoraTheme::packagedFont(QString::fromLatin1(name));
        EXPECT_EQ(bytes.size(), file.size()) << name;
        // The same bytes, not a copy of them.
        EXPECT_EQ(static_cast<const void*>(bytes.constData()),
                  static_cast<const void*>(file.data()))
            << name;
    }
    // An unknown name yields empty bytes rather than an error.
    EXPECT_TRUE(MelvoraTheme::packagedFont("Missing.ttf").isEmpty());
}

struct ColumnCase {
    QSize window;
    QRect column;
};

TEST(ResponsiveTest, ContentSitsInACentredColumnNoWiderThanTheWindowIsHigh) {
    MelvoraTheme::loadFonts();
    // The column is as wide as the smaller of window width and height, and is centred. At 1280x800
    // it is 800 wide and starts at (1280 - 800) / 2 = 240; at 1920x600 it starts at (1920 - 600) /
    // 2 = 660. A portrait window keeps its full width.
    const ColumnCase cases[] = {
        {{1280, 800}, {240, 0, 800, 800}},
        {{800, 1280}, {0, 0, 800, 1280}},
        {{1000, 1000}, {0, 0, 1000, 1000}},
        {{1920, 600}, {660, 0, 600, 600}},
    };
    for (const auto& c : cases) {
        // Allocated with new because it becomes a descendant of the frame, as mapTo below
        // requires, and is deleted along with it.
        auto* content = new QLabel("content");
        Responsive frame(content);
        frame.resize(c.window);
        frame.show();
        // Lets pending layout and resize events run, so that the geometry read next is the settled
        // one.
        QCoreApplication::processEvents();
        EXPECT_EQ(frame.columnGeometry(), c.column) << c.window.width() << "x" << c.window.height();
        // The page wrapper insets the content by step s of the window height.
        const int inset = paddingPixels(WrapperPadding::s, c.window.height());
        const QRect inFrame(content->mapTo(&frame, QPoint(0, 0)), content->size());
        // The inset is taken from the window's height even where the column is narrower: at
        // 800x1280 it comes from 1280, not 800.
        EXPECT_EQ(inFrame, c.column.adjusted(inset, inset, -inset, -inset))
            << c.window.width() << "x" << c.window.height();
    }
}

TEST(ResponsiveTest, ElementSizesFollowTheWindowHeight) {
    MelvoraTheme::loadFonts();
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    auto* icon = new SmartIconButton({}, icons::menu, SmartIconSize::xs);
    auto* logo = new LogoNameHorizontal;
    auto* padded = Wrapper::widget(new QLabel("x"), WrapperPadding::m);
    layout->addWidget(icon);
    layout->addWidget(logo);
    layout->addWidget(padded);
    Responsive frame(column);
    frame.show();
    // The width stays at 1280, so only the height can change the sizes. The icon is 27, 36 and 58
    // pixels wide (57.6 rounded up), and the logo height and padding are 24, 32 and 51 (51.2
    // rounded down).
    for (int height : {600, 800, 1280}) {
        frame.resize(1280, height);
        QCoreApplication::processEvents();
        EXPECT_EQ(icon->width(), qRound(0.045 * height)) << height;
        EXPECT_EQ(logo->logoHeight(), qRound(0.04 * height)) << height;
        EXPECT_EQ(padded->layout()->contentsMargins().left(), qRound(0.04 * height)) << height;
    }
}

TEST(SmartTextTest, TextBeyondTheLineLimitIsClippedWithoutEllipsis) {
    MelvoraTheme::loadFonts();
    const QString text = "one two three four five six seven eight nine ten eleven twelve";
    SmartText view(text, TextStyle{}, 2);
    view.resize(120, 200);
    const QStringList lines = view.visibleLines();
    ASSERT_EQ(lines.size(), 2);
    const QString shown = lines.join(' ');
    // A matching start shows that the visible words are unchanged and in order; the shorter length
    // shows that something was really cut, and U+2026 is the ellipsis character.
    EXPECT_TRUE(text.startsWith(shown)) << shown.toStdString();
    EXPECT_LT(shown.size(), text.size());
    EXPECT_FALSE(shown.contains(QChar(0x2026)));
    // Its height holds exactly the lines it may show.
    const int lineSpacing = QFontMetrics(view.font()).lineSpacing();
    EXPECT_EQ(view.heightForWidth(120), 2 * lineSpacing);
    // With room, the same text shows in full on one line.
    view.resize(2000, 200);
    EXPECT_EQ(view.visibleLines(), QStringList{text});
    EXPECT_EQ(view.heightForWidth(2000), lineSpacing);
}

TEST(SmartTextTest, ALineBreakStartsANewLine) {
    MelvoraTheme::loadFonts();
    SmartText view("Incorrect Code\nPlease try again", TextStyle{}, 3);
    view.resize(2000, 200);
    EXPECT_EQ(view.visibleLines(), (QStringList{"Incorrect Code", "Please try again"}));
    // The height follows the two lines in use, not the limit of three.
    EXPECT_EQ(view.heightForWidth(2000), 2 * QFontMetrics(view.font()).lineSpacing());
}

TEST(SmartTextTest, ItsPreferredWidthHoldsItsWholeText) {
    MelvoraTheme::loadFonts();
    for (const char* text : {"Downloading 12/40", "Downloaded", "Descargando 12/40", "40 songs",
                             "Warning! Audio is muted", "iiii llll 1111"}) {
        for (TextRole role : {TextRole::small, TextRole::medium, TextRole::large}) {
            SmartText view(text, TextStyle{role}, 1);
            // Given exactly its preferred width, the view must not lose a word. With a limit of
            // one line, a hint that is too narrow shows up as missing text, and the mix of wide
            // and narrow glyphs and of roles makes a rough estimate of the width fail.
            view.resize(view.sizeHint());
            EXPECT_EQ(view.visibleLines(), QStringList{text}) << text;
        }
    }
}

TEST(SmartIconButtonTest, TheWholeIconAreaRunsTheAction) {
    int taps = 0;
    SmartIconButton button([&taps] { ++taps; }, icons::close, SmartIconSize::xs);
    // For the xs size, 0.045 * 800 gives the 36 pixels asserted next. Valid coordinates then run
    // from 0 to 35, so the clicks at (1, 1) and (34, 34) land just inside opposite corners.
    button.rescale(800);
    ASSERT_EQ(button.size(), QSize(36, 36));
    for (QPoint at : {QPoint(1, 1), QPoint(18, 18), QPoint(34, 34)}) {
        QTest::mouseClick(&button, Qt::LeftButton, {}, at);
    }
    EXPECT_EQ(taps, 3);
}

TEST(AlertWidgetTest, CloseIconRunsTheCloseActionAndTextIsLimitedToFourLines) {
    int closed = 0;
    AlertWidget alert("Warning! Audio is muted", [&closed] { ++closed; });
    auto* close = alert.findChild<QAbstractButton*>(AlertWidget::closeButtonName);
    // Stops the test here, since the click below needs a real button.
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(alert.textView()->maxLines(), 4);
}

TEST(ErrorViewTest, ShowsTheDescriptionOnUpToTwentyLines) {
    const ErrorModel model("Title", "Something failed", nullptr, StackTrace::empty());
    ErrorView view(model);
    EXPECT_EQ(view.description()->text(), "Something failed");
    // This is the configured limit, not a count of lines laid out; the view is neither shown nor
    // resized.
    EXPECT_EQ(view.description()->maxLines(), 20);
}

TEST(ButtonsTest, ClickRunsTheirAction) {
    // Separate counters, so that a button running the other one's action would be noticed.
    int gradient = 0;
    int outlined = 0;
    GradientButton retry([&gradient] { ++gradient; }, "Retry", true);
    MvOutlinedButton help([&outlined] { ++outlined; }, "I need help!");
    // The buttons are in no layout, so they are given a size by hand; a click without a position
    // goes to the widget's centre.
    retry.resize(retry.sizeHint());
    help.resize(help.sizeHint());
    QTest::mouseClick(&retry, Qt::LeftButton);
    QTest::mouseClick(&help, Qt::LeftButton);
    EXPECT_EQ(gradient, 1);
    EXPECT_EQ(outlined, 1);
    // The arrow makes room for itself.
    GradientButton plain({}, "Retry", false);
    // Both buttons have the same label, so the extra width can come only from the flag.
    EXPECT_GT(retry.sizeHint().width(), plain.sizeHint().width());
}

TEST(ParseLocaleTest, SplitsTheTagIntoLanguageAndCountry) {
    // The second part is taken as the country whatever it holds, and further parts are dropped:
    // "zh-Hant-TW" gives "Hant", not "TW".
    const std::pair<const char*, ParsedLocale> cases[] = {
        {"es", {"es", std::nullopt}},
        {"es-ES", {"es", "ES"}},
        {"es-419-x", {"es", "419"}},
        {"zh-Hant-TW", {"zh", "Hant"}},
    };
    for (const auto& [tag, expected] : cases) {
        EXPECT_EQ(parseLocale(tag), expected) << tag;
    }
}

struct TranslationCase {
    ParsedLocale current;
    std::string expected;
};

TEST(CurrentTranslationTest, PrefersLanguageAndCountryThenLanguageThenTheFirstEntry) {
    const TranslationMap map = {{"en", "english"}, {"es", "spanish"}, {"es-ES", "spain"}};
    // es-MX has no entry of its own and falls back to "es"; fr-FR matches neither by country nor
    // by language and gets the first entry, "en".
    const TranslationCase cases[] = {
        {{"es", "ES"}, "spain"},   {{"es", "MX"}, "spanish"}, {{"es", std::nullopt}, "spanish"},
        {{"fr", "FR"}, "english"}, {{"en", "US"}, "english"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(currentTranslation(map, c.current), c.expected)
            << c.current.language << "-" << c.current.country.value_or("");
    }
}

TEST(CurrentTranslationTest, DeprecatedCodesMatchTheirCurrentOnes) {
    // Old and current codes meet in the lookup: "iw" finds the "he" entry and "in" finds "id". The
    // country is converted too: DD finds "de-DE", and the plain "de" entry is there to expose a
    // lookup that matched by language alone, which would give "german".
    const TranslationCase cases[] = {
        {{"iw", std::nullopt}, "hebrew"}, {{"he", "IL"}, "hebrew"}, {{"in", "ID"}, "indonesian"},
        {{"de", "DD"}, "east"},           {{"de", "DE"}, "east"},
    };
    const TranslationMap map = {{"en", "english"},
                                {"he", "hebrew"},
                                {"id", "indonesian"},
                                {"de-DE", "east"},
                                {"de", "german"}};
    for (const auto& c : cases) {
        EXPECT_EQ(currentTranslation(map, c.current), c.expected)
            << c.current.language << "-" << c.current.country.value_or("");
    }
    // Deprecated codes in the map's tags as well.
    EXPECT_EQ(currentTranslation({{"en", "english"}, {"iw", "hebrew"}}, {"he", std::nullopt}),
              "hebrew");
}

TEST(CurrentTranslationTest, AnEmptyMapGivesAnEmptyText) {
    // With no first entry to fall back on, the result is an empty text.
    EXPECT_EQ(currentTranslation({}, ParsedLocale{"en", std::nullopt}), "");
}

TEST(CurrentTranslationTest, UsesTheViewsCurrentLocale) {
    // Kept for the end of the test, so that later tests see the locale they would have had. The
    // checks in between are EXPECTs, which do not return early on failure, so the restoring call
    // is still reached.
    const QLocale before = currentLocale();
    const TranslationMap map = {{"en", "english"}, {"es", "spanish"}, {"es-ES", "spain"}};
    setCurrentLocale(QLocale(QLocale::Spanish, QLocale::Mexico));
    EXPECT_EQ(currentTranslation(map), "spanish");
    setCurrentLocale(QLocale(QLocale::Spanish, QLocale::Spain));
    EXPECT_EQ(currentTranslation(map), "spain");
    setCurrentLocale(before);
}

}  // namespace
}  // namespace melvora
