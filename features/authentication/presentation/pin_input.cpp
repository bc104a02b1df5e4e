/*
 * Collects the digits of a PIN from keys, input methods and the clipboard and draws them as a row
 * of boxes. Events end in type or paste, which filter the input and pass it to setText; that
 * stores it and emits textChanged, and a full PIN then emits submitted. The size starts from the
 * window height given to rescale, and boxSide shrinks it to the width at hand whenever the row is
 * painted.
 */
#include "features/authentication/presentation/pin_input.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "design_system/theme/melvora_theme.hpp"

namespace melvora {

namespace {

constexpr double sideFactor = 0.07;  // of the window height
constexpr double gapFactor = 0.25;   // of the box side

QColor emptyBar() {
    QColor color = MelvoraTheme::primary();
    color.setAlphaF(0.35);
    return color;
}

QColor boxFill() {
    QColor color = MelvoraTheme::scaffoldBackground();
    color.setAlphaF(0.6);
    return color;
}

}  // namespace

PinInput::PinInput(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setInputMethodHints(Qt::ImhDigitsOnly);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::IBeamCursor);
    setObjectName("PIN input");
    setAccessibleName("PIN input");
    rescale(scaleHeight(this));
}

QString NumericInputFormatter::formatEditUpdate(const QString& newText) {
    static const QRegularExpression notADigit(QString::fromLatin1(pattern));
    // Works on a copy, because remove changes the string it is called on; every match is taken
    // out, not just the first.
    return QString(newText).remove(notADigit);
}

void PinInput::setText(const QString& text) {
    // Stopping on an equal text keeps textChanged to real changes and saves a repaint.
    if (text == text_) {
        return;
    }
    text_ = text;
    update();
    Q_EMIT textChanged(text_);
}

void PinInput::clear() {
    setText({});
}

// Blocks typing, pasting, deleting and submitting by the user; setText and clear still work from
// code.
void PinInput::setReadOnly(bool readOnly) {
    readOnly_ = readOnly;
    update();
}

void PinInput::type(const QString& typed) {
    if (readOnly_ || text_.size() >= length) {
        return;
    }
    const QString digits = NumericInputFormatter::formatEditUpdate(typed);
    if (digits.isEmpty()) {
        return;
    }
    // Extra digits are cut off here, unlike in paste, where too many digits reject the whole
    // input.
    setText((text_ + digits).left(length));
    if (text_.size() == length) {
        // The text is complete and the focus gone before submitted is emitted, so a receiver may
        // clear the input or take the focus back without having it undone here.
        clearFocus();
        Q_EMIT submitted(text_);
    }
}

// Suppose length is 6 and "123" is typed: pasting "45" gives "12345", pasting "456789" replaces
// everything, and pasting "4567" makes seven digits, so the input is cleared and "1234567" is
// submitted.
void PinInput::paste(const QString& pasted) {
    if (readOnly_) {
        return;
    }
    const QString digits = NumericInputFormatter::formatEditUpdate(pasted);
    if (digits.isEmpty()) {
        return;
    }
    // A whole PIN stands for itself, whatever was typed before it.
    const QString combined = digits.size() == length ? digits : text_ + digits;
    if (combined.size() > length) {
        // Not a PIN: nothing of it is kept, and the caller tells the user.
        clear();
        Q_EMIT submitted(combined);
        return;
    }
    setText(combined);
    if (text_.size() == length) {
        clearFocus();
        Q_EMIT submitted(text_);
    }
}

void PinInput::backspace() {
    if (!readOnly_ && !text_.isEmpty()) {
        setText(text_.left(text_.size() - 1));
    }
}

// Sends the text as it stands, even short or empty, so receivers of submitted must check its
// length.
void PinInput::submit() {
    if (!readOnly_) {
        Q_EMIT submitted(text_);
    }
}

void PinInput::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Paste)) {
        if (const QClipboard* clipboard = QGuiApplication::clipboard()) {
            paste(clipboard->text());
        }
        return;
    }
    switch (event->key()) {
        case Qt::Key_Backspace:
            backspace();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            submit();
            return;
        // Tab carries a text of its own and would otherwise be swallowed by the typing branch
        // below.
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            QWidget::keyPressEvent(event);
            return;
        default:
            break;
    }
    // Control combinations can carry a text as well; they go to the base class so that shortcuts
    // are not taken for typing.
    if (!event->text().isEmpty() && !(event->modifiers() & Qt::ControlModifier)) {
        type(event->text());
        return;
    }
    QWidget::keyPressEvent(event);
}

void PinInput::inputMethodEvent(QInputMethodEvent* event) {
    // An input method may commit a whole text at once: that is a paste, not a key.
    const QString committed = event->commitString();
    if (committed.size() > 1) {
        paste(committed);
    } else if (!committed.isEmpty()) {
        type(committed);
    }
    event->accept();
}

QVariant PinInput::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
        case Qt::ImHints:
            return static_cast<int>(Qt::ImhDigitsOnly);
        case Qt::ImSurroundingText:
            return text_;
        // Editing happens only at the end of the text, so the cursor stands there; an equal anchor
        // means that nothing is selected.
        case Qt::ImCursorPosition:
        case Qt::ImAnchorPosition:
            return static_cast<int>(text_.size());
        default:
            return QWidget::inputMethodQuery(query);
    }
}

void PinInput::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    event->accept();
}

void PinInput::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void PinInput::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void PinInput::rescale(int windowHeight) {
    // A window height of 1000 gives a side of 70; 200 would give 14 and is raised to 16.
    preferredSide_ = std::max(16, static_cast<int>(std::lround(sideFactor * windowHeight)));
    setFixedHeight(preferredSide_);
    updateGeometry();
    update();
}

int PinInput::gap() const {
    // Taken from the side actually drawn, so the gaps shrink along with the boxes.
    return static_cast<int>(std::lround(gapFactor * boxSide()));
}

int PinInput::boxSide() const {
    // Narrow columns shrink the boxes rather than cut them.
    const double fitting = width() / (length + gapFactor * (length - 1));
    return std::max(8, std::min(preferredSide_, static_cast<int>(fitting)));
}

QSize PinInput::sizeHint() const {
    // Uses the preferred side and not boxSide, which depends on the current width and would make a
    // shrunken widget ask to stay small.
    const int side = preferredSide_;
    const int gapWidth = static_cast<int>(std::lround(gapFactor * side));
    return {length * side + (length - 1) * gapWidth, side};
}

QSize PinInput::minimumSizeHint() const {
    return {length * 8, preferredSide_};
}

void PinInput::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int side = boxSide();
    const int spacing = gap();
    const int total = length * side + (length - 1) * spacing;
    int x = (width() - total) / 2;
    const int y = (height() - side) / 2;
    QFont digitFont = MelvoraTheme::font(TextStyle{TextRole::large, true});
    digitFont.setPixelSize(std::max(8, side * 11 / 20));
    painter.setFont(digitFont);
    // The index of the next box to fill. It matches no box when it is -1, or when the PIN is full
    // and it equals length.
    const int active = hasFocus() && !readOnly_ ? static_cast<int>(text_.size()) : -1;
    const int barHeight = std::max(2, side / 16);
    for (int i = 0; i < length; ++i, x += side + spacing) {
        const QRect box(x, y, side, side);
        QPainterPath outline;
        outline.addRoundedRect(QRectF(box), side / 6.0, side / 6.0);
        painter.fillPath(outline, boxFill());
        if (i < text_.size()) {
            painter.setPen(MelvoraTheme::primary());
            painter.drawText(box, Qt::AlignCenter, QString(text_[i]));
            continue;
        }
        const bool isActive = i == active;
        // The box that takes the next digit shows a bar twice as wide as the other empty ones: 20
        // against 10 for a side of 40.
        const int barWidth = isActive ? side / 2 : side / 4;
        const QRect bar(box.center().x() - barWidth / 2, box.bottom() - side / 4, barWidth,
                        barHeight);
        painter.fillRect(bar, isActive ? MelvoraTheme::primary() : emptyBar());
    }
}

}  // namespace melvora
