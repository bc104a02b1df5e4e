/*
 * Draws two rounded text buttons by hand, one filled and one outlined, on top of QAbstractButton's
 * click handling. The constructors set the text, font and click action, then call rescale, which
 * derives the padding from the window height. sizeHint turns that padding and the font's metrics
 * into the size asked of the layout, and paintEvent lays the content out in the actual size, so
 * spacing changed in one must be matched in the other.
 */
#include "design_system/elements/buttons.hpp"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "design_system/theme/melvora_icons.hpp"
#include "design_system/theme/melvora_theme.hpp"

namespace melvora {

namespace {

// Half the height caps the radius: a box 49 px high gets 24.5 and its ends become half circles,
// while boxes above 80 px keep cardRadius.
QPainterPath roundedBox(const QRectF& box) {
    const qreal radius = std::min<qreal>(MelvoraTheme::cardRadius, box.height() / 2);
    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    return path;
}

// A window 1080 px high gives 16; one 200 px high gives 3, which is raised to 4.
int paddingFor(int windowHeight) {
    return std::max(4, static_cast<int>(std::lround(0.015 * windowHeight)));
}

// An empty action is left unconnected, since calling an empty std::function throws. With the
// button as context object, the connection ends with it.
void connectAction(QAbstractButton* button, std::function<void()> action) {
    if (action) {
        QObject::connect(button, &QAbstractButton::clicked, button,
                         [action = std::move(action)] { action(); });
    }
}

}  // namespace

GradientButton::GradientButton(std::function<void()> action, QString label, bool withArrow,
                               QWidget* parent)
    : QAbstractButton(parent), withArrow_(withArrow) {
    setText(std::move(label));
    setFont(MelvoraTheme::font(TextStyle{TextRole::small, true}));
    setCursor(Qt::PointingHandCursor);
    connectAction(this, std::move(action));
    rescale(scaleHeight(this));
}

QSize GradientButton::sizeHint() const {
    const QFontMetrics metrics(font());
    int width = metrics.horizontalAdvance(text()) + 4 * padding_;
    if (withArrow_) {
        // Room for a square icon one text height wide, plus the gap before it; paintEvent uses the
        // same sum.
        width += metrics.height() + padding_;
    }
    return {width, metrics.height() + 2 * padding_};
}

void GradientButton::rescale(int windowHeight) {
    padding_ = paddingFor(windowHeight);
    updateGeometry();
}

void GradientButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient gradient(box.topLeft(), box.bottomRight());
    gradient.setColorAt(0, MelvoraTheme::hint());
    gradient.setColorAt(1, MelvoraTheme::highlight());
    painter.fillPath(roundedBox(box), gradient);
    if (isDown()) {
        painter.fillPath(roundedBox(box), QColor(0, 0, 0, 50));
    }
    painter.setPen(MelvoraTheme::primary());
    painter.setFont(font());
    const QFontMetrics metrics(font());
    const int textWidth = metrics.horizontalAdvance(text());
    const int arrowWidth = withArrow_ ? metrics.height() + padding_ : 0;
    // Label, gap and arrow are centred as one group. At width 200, with text 100, icon 20 and
    // padding 10, left is 35, and the arrow spans 145 to 165.
    const int left = (width() - textWidth - arrowWidth) / 2;
    painter.drawText(QRect(left, 0, textWidth, height()), Qt::AlignCenter, text());
    if (withArrow_) {
        painter.setFont(MelvoraTheme::iconFont(metrics.height()));
        painter.drawText(QRect(left + textWidth + padding_, 0, metrics.height(), height()),
                         Qt::AlignCenter, QString(QChar(icons::arrowForward)));
    }
}

MvOutlinedButton::MvOutlinedButton(std::function<void()> action, QString label, QWidget* parent)
    : QAbstractButton(parent) {
    setText(std::move(label));
    setFont(MelvoraTheme::font(TextStyle{TextRole::small}));
    setCursor(Qt::PointingHandCursor);
    connectAction(this, std::move(action));
    rescale(scaleHeight(this));
}

QSize MvOutlinedButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 4 * padding_, metrics.height() + 2 * padding_};
}

void MvOutlinedButton::rescale(int windowHeight) {
    padding_ = paddingFor(windowHeight);
    updateGeometry();
}

void MvOutlinedButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 1.5 px pen reaches 0.75 px to each side of the path, so an inset of 1 keeps the outline
    // inside the widget.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (isDown()) {
        // Repeats the RGB of MelvoraTheme::highlight() with a low alpha; a new highlight colour
        // must be entered here too.
        painter.fillPath(roundedBox(box), QColor(0x41, 0xE5, 0xC9, 40));
    }
    painter.setPen(QPen(MelvoraTheme::highlight(), 1.5));
    painter.drawPath(roundedBox(box));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace melvora
