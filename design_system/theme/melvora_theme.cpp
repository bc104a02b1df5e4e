/*
 * Builds the Qt fonts for the theme's text styles and icons, and sets the application's default
 * font and palette. The font files are read from the Qt resources and registered once; after that,
 * fonts are looked up by family name alone.
 */
#include "design_system/theme/melvora_theme.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QResource>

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
    // Qt rejects a pixel size of zero or less, so the smallest icon font is 1 pixel.
    font.setPixelSize(std::max(1, pixelSize));
    // Keeps Qt from taking a glyph the icon font lacks from some other font.
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

QByteArray MelvoraTheme::packagedFont(const QString& name) {
    const QResource font(QStringLiteral(":/packages/design_system/assets/fonts/") + name);
    if (!font.isValid()) {
        return {};
    }
    if (font.compressionAlgorithm() != QResource::NoCompression) {
        return font.uncompressedData();
    }
    // The array only points at the resource's bytes, so it is valid only while that resource stays
    // registered.
    return QByteArray::fromRawData(reinterpret_cast<const char*>(font.data()),
                                   static_cast<qsizetype>(font.size()));
}

bool MelvoraTheme::loadFonts() {
    // Runs on the first call only; later calls return that first result, even a failure, without
    // trying again.
    static const bool loaded = [] {
        bool all = true;
        for (const char* name : {"Roboto-Regular.ttf", "Roboto-Bold.ttf", "Roboto-Light.ttf",
                                 "MaterialIcons-Regular.ttf"}) {
            // The font database keeps the bytes it is given for the rest of the process.
            const QByteArray bytes = packagedFont(QString::fromLatin1(name));
            // `all` stands last so that one failed font does not keep the following ones from
            // being registered.
            all = !bytes.isEmpty() && QFontDatabase::addApplicationFontFromData(bytes) >= 0 && all;
        }
        return all;
    }();
    return loaded;
}

void MelvoraTheme::apply(QApplication& app) {
    // Comes first so that the family name already resolves when the default font is set.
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
