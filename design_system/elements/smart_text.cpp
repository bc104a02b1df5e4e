/*
 * Measures, wraps and paints a short block of text without a layout or label. Both the height
 * asked for and the lines drawn come from wrap(), so they agree for the same width and font.
 * Nothing is cached: each call wraps the current text again, so a new text needs only a fresh
 * geometry request and a repaint.
 */
#include "design_system/elements/smart_text.hpp"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace melvora {

SmartText::SmartText(QString text, TextStyle style, int maxLines, Qt::Alignment alignment,
                     QWidget* parent)
    : QWidget(parent),
      text_(std::move(text)),
      style_(std::move(style)),
      maxLines_(std::max(1, maxLines)),
      alignment_(alignment) {
    setFont(MelvoraTheme::font(style_));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void SmartText::setText(const QString& text) {
    if (text == text_) {
        return;
    }
    text_ = text;
    // The size hint depends on the text, so the layout must ask again; the separate update()
    // repaints even when the size stays the same.
    updateGeometry();
    update();
}

void SmartText::setBackground(const QColor& colour) {
    background_ = colour;
    setAttribute(Qt::WA_OpaquePaintEvent);
    update();
}

std::vector<std::pair<int, int>> SmartText::wrap(int width) const {
    std::vector<std::pair<int, int>> lines;
    if (text_.isEmpty()) {
        return lines;
    }
    // The layout breaks lines only at line separators, not at '\n' (same length: the
    // offsets still index text_).
    QTextLayout layout(QString(text_).replace('\n', QChar::LineSeparator), font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        // A line has no extent until it is given a width, so this must come before textStart and
        // textLength are read. The minimum of 1 covers a widget not yet sized.
        line.setLineWidth(std::max(1, width));
        lines.emplace_back(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

QStringList SmartText::visibleLines() const {
    QStringList result;
    const auto lines = wrap(width());
    for (std::size_t i = 0; i < lines.size() && static_cast<int>(i) < maxLines_; ++i) {
        // Cuts from text_, not from the layout's copy, so a line's trailing '\n' or break space is
        // removed by trimmed().
        result << text_.mid(lines[i].first, lines[i].second).trimmed();
    }
    return result;
}

int SmartText::heightForWidth(int width) const {
    // Five wrapped lines with maxLines_ 2 give two line heights; an empty text still keeps the
    // height of one.
    const int count = std::min<int>(maxLines_, std::max<int>(1, wrap(width).size()));
    return count * QFontMetrics(font()).lineSpacing();
}

QSize SmartText::sizeHint() const {
    // Fractional advances: a box rounded down would wrap the last word of its own text.
    const QFontMetricsF metrics(font());
    int widest = 0;
    for (const QString& part : text_.split('\n')) {
        widest = std::max(widest, static_cast<int>(std::ceil(metrics.horizontalAdvance(part))) + 1);
    }
    return {widest, heightForWidth(std::max(1, widest))};
}

QSize SmartText::minimumSizeHint() const {
    return {0, QFontMetrics(font()).lineSpacing()};
}

void SmartText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Must precede the return for an empty text: with WA_OpaquePaintEvent Qt no longer clears the
    // area, and old text would stay.
    if (background_) {
        painter.fillRect(rect(), *background_);
    }
    const QStringList lines = visibleLines();
    if (lines.isEmpty()) {
        return;
    }
    painter.setClipRect(rect());
    painter.setFont(font());
    painter.setPen(style_.color);
    const QFontMetrics metrics(font());
    const int lineHeight = metrics.lineSpacing();
    int y = (height() - static_cast<int>(lines.size()) * lineHeight) / 2;
    // Two lines of 20 in a height of 100 start at 30; a block taller than the widget starts at 0,
    // so the cut falls on its last lines.
    y = std::max(0, y);
    const Qt::Alignment horizontal = alignment_ & Qt::AlignHorizontal_Mask;
    for (const QString& line : lines) {
        const QRect box(0, y, width(), lineHeight);
        // Left-aligned when wider than the box, so the cut falls on the right.
        const bool fits = metrics.horizontalAdvance(line) <= width();
        painter.drawText(box, Qt::AlignVCenter | (fits ? horizontal : Qt::AlignLeft), line);
        y += lineHeight;
    }
}

}  // namespace melvora
