/*
 * Paints single icon-font characters as square widgets, one clickable and one for display. Both
 * turn their size step into pixels in rescale, fix the widget to that square and draw through the
 * shared paintGlyph, so they look alike at the same step.
 */
#include "design_system/elements/smart_icon_button.hpp"

#include <QPainter>
#include <cmath>

#include "design_system/theme/melvora_theme.hpp"

namespace melvora {

namespace {

int iconPixelsFor(SmartIconSize size, int windowHeight) {
    // At window height 1080, xs gives 48.6, rounded to 49, and xxs gives 32.4, rounded to 32. The
    // minimum of 1 keeps tiny windows from yielding an empty square.
    return std::max(1, static_cast<int>(std::lround(iconSizeFactor(size) * windowHeight)));
}

void paintGlyph(QWidget* widget, char16_t icon, int pixels, const QColor& color) {
    QPainter painter(widget);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(MelvoraTheme::iconFont(pixels));
    painter.setPen(color);
    painter.drawText(widget->rect(), Qt::AlignCenter, QString(QChar(icon)));
}

}  // namespace

double iconSizeFactor(SmartIconSize size) noexcept {
    switch (size) {
        case SmartIconSize::xxs:
            return 0.03;
        case SmartIconSize::xs:
            return 0.045;
    }
    // Reached only by a value outside the enumerators; it is then sized like xs.
    return 0.045;
}

SmartIconButton::SmartIconButton(std::function<void()> action, char16_t icon, SmartIconSize size,
                                 std::optional<QColor> color, QWidget* parent)
    : QAbstractButton(parent),
      icon_(icon),
      size_(size),
      color_(color.value_or(MelvoraTheme::highlight())) {
    setCursor(Qt::PointingHandCursor);
    // A click or the Tab key does not move keyboard focus here.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (action) {
        connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
    }
    // pixels_ starts at 0 and the computed size is at least 1, so this first call passes the
    // change test in rescale and fixes the size.
    rescale(scaleHeight(this));
}

void SmartIconButton::setIcon(char16_t icon) {
    if (icon != icon_) {
        icon_ = icon;
        update();
    }
}

QSize SmartIconButton::sizeHint() const {
    return {pixels_, pixels_};
}

void SmartIconButton::rescale(int windowHeight) {
    const int pixels = iconPixelsFor(size_, windowHeight);
    // Resizes of the window that round to the same pixel count cause no new layout or repaint.
    if (pixels != pixels_) {
        pixels_ = pixels;
        setFixedSize(pixels_, pixels_);
        update();
    }
}

void SmartIconButton::paintEvent(QPaintEvent*) {
    // While pressed, the colour's brightness is divided by 1.3.
    paintGlyph(this, icon_, pixels_, isDown() ? color_.darker(130) : color_);
}

IconGlyph::IconGlyph(char16_t icon, SmartIconSize size, QColor color, QWidget* parent)
    : QWidget(parent), icon_(icon), size_(size), color_(std::move(color)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    rescale(scaleHeight(this));
}

QSize IconGlyph::sizeHint() const {
    return {pixels_, pixels_};
}

void IconGlyph::rescale(int windowHeight) {
    const int pixels = iconPixelsFor(size_, windowHeight);
    if (pixels != pixels_) {
        pixels_ = pixels;
        setFixedSize(pixels_, pixels_);
        update();
    }
}

void IconGlyph::paintEvent(QPaintEvent*) {
    paintGlyph(this, icon_, pixels_, color_);
}

}  // namespace melvora
