/*
 * Turns text roles into fonts and gives the application its default font and palette. apply first
 * registers the packaged fonts, then builds the default font by family name, so that the name can
 * resolve to them.
 */
#include "design_system/theme/melvora_theme.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>

namespace melvora {

int MelvoraTheme::pixelSize(TextRole role) noexcept {
    switch (role) {
        case TextRole::large:
            return largeTextSize;
        case TextRole::medium:
            return mediumTextSize;
        case TextRole::small:
            return smallTextSize;
    }
    return smallTextSize;
}

QFont MelvoraTheme::font(const TextStyle& style) {
    QFont font(fontFamily());
    font.setPixelSize(pixelSize(style.role));
    // Bold wins when a style sets both bold and light.
    font.setWeight(style.bold ? QFont::Bold : style.light ? QFont::Light : QFont::Normal);
    return font;
}

QFont MelvoraTheme::iconFont(int pixelSize) {
    QFont font(iconFontFamily());
    // Qt rejects pixel sizes of 0 or less, so 1 is the minimum.
    font.setPixelSize(std::max(1, pixelSize));
    // Stops Qt from taking a glyph missing here out of some other font.
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

bool MelvoraTheme::loadFonts() {
    // The static runs the loading once; later calls return the first result, even a failed one.
    static const bool loaded = [] {
        bool all = true;
        for (const char* name : {"Roboto-Regular.ttf", "Roboto-Bold.ttf", "Roboto-Light.ttf",
                                 "MaterialIcons-Regular.ttf"}) {
            const QString path = QStringLiteral(":/packages/design_system/assets/fonts/") +
                                 QString::fromLatin1(name);
            // The call stands before `&& all` so that the remaining fonts are still registered
            // after one has failed.
            all = QFontDatabase::addApplicationFont(path) >= 0 && all;
        }
        return all;
    }();
    return loaded;
}

void MelvoraTheme::apply(QApplication& app) {
    // The result is not needed here: if a font is missing, the application still starts with a
    // substitute.
    loadFonts();
    app.setFont(font(TextStyle{}));
    QPalette palette;
    palette.setColor(QPalette::Window, dialogBackground());
    palette.setColor(QPalette::Base, scaffoldBackground());
    palette.setColor(QPalette::WindowText, primary());
    palette.setColor(QPalette::Text, primary());
    palette.setColor(QPalette::ButtonText, primary());
    palette.setColor(QPalette::Button, dialogBackground());
    palette.setColor(QPalette::Highlight, highlight());
    app.setPalette(palette);
}

}  // namespace melvora
