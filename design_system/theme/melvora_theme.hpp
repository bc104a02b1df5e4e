#pragma once

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QString>

class QApplication;

namespace melvora {

// The sizes of text the views use; the theme gives each a pixel size.
enum class TextRole { large, medium, small };

// How a piece of text is drawn: size role, weight and colour.
struct TextStyle {
    TextRole role = TextRole::small;
    bool bold = false;
    bool light = false;
    QColor color = QColor(Qt::white);
};

// The dark theme: white Roboto text and the colours that views take by role.
class MelvoraTheme {
public:
    static constexpr int largeTextSize = 30;
    static constexpr int mediumTextSize = 20;
    static constexpr int smallTextSize = 17;
    static constexpr int cardRadius = 40;
    static constexpr int alertRadius = 17;
    static constexpr int progressTrackHeight = 4;

    static QColor highlight() { return QColor(0x41, 0xE5, 0xC9); }
    static QColor hint() { return QColor(0x8A, 0x5E, 0xFF); }
    static QColor dialogBackground() { return QColor(0x2A, 0x2D, 0x38); }
    static QColor scaffoldBackground() { return QColor(0x0E, 0x0F, 0x13); }
    static QColor indicator() { return scaffoldBackground(); }
    static QColor primary() { return QColor(Qt::white); }
    static QColor progressUnplayed() { return QColor(0x46, 0x4B, 0x5E); }
    static QColor alertSymbol() { return QColor(0xFF, 0xC1, 0x07); }  // amber
    static QColor errorArea() { return QColor(0xC6, 0x28, 0x28); }

    static QString fontFamily() { return QStringLiteral("Roboto"); }
    static QString iconFontFamily() { return QStringLiteral("Material Icons"); }

    static int pixelSize(TextRole role) noexcept;
    static QFont font(const TextStyle& style);
    static QFont iconFont(int pixelSize);

    // Registers the packaged Roboto and icon fonts with Qt. Returns false when one of them
    // could not be read (the views then fall back to the system's fonts). Safe to repeat.
    static bool loadFonts();
    // The bytes of the packaged font file `name` ("Roboto-Regular.ttf"): the program's own
    // mapped copy when it is stored uncompressed (no heap copy), else an unpacked copy; empty
    // when there is no such font.
    static QByteArray packagedFont(const QString& name);
    // loadFonts, then the default font and the dark palette for the whole application.
    static void apply(QApplication& app);
};

}  // namespace melvora
