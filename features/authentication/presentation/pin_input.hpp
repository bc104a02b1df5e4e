#pragma once

#include <QString>
#include <QWidget>

#include "design_system/views/scalable.hpp"

namespace melvora {

// The input filter of the PIN field: every edit keeps only the digits 0 to 9 of its new
// text.
class NumericInputFormatter {
public:
    static constexpr const char* pattern = "[^0-9]";
    static QString formatEditUpdate(const QString& newText);
};

// Six boxes for one digit each, filled from the left as the user types or pastes. Every
// edit keeps only the digits 0 to 9 of what was typed or pasted. An empty box shows a short
// light bar, the box the next digit goes to (while the field has the focus) a white bar.
//
// The field asks for a validation (`submitted`) when its sixth digit is entered, after
// which it gives up the focus; when Enter is pressed, whatever the boxes hold; and when a
// paste brings it more digits than it has boxes (the boxes are emptied and the whole digit
// text is submitted, so the caller can reject it without asking anyone). A paste of
// exactly six digits is a whole PIN and replaces what was typed.
class PinInput : public QWidget, public Scalable {
    Q_OBJECT
public:
    static constexpr int length = 6;

    explicit PinInput(QWidget* parent = nullptr);

    const QString& text() const noexcept { return text_; }
    void clear();
    // A read-only field takes no edits and submits nothing.
    void setReadOnly(bool readOnly);
    bool isReadOnly() const noexcept { return readOnly_; }

    // What a key press or a paste does with `typed`. A typed digit beyond the sixth box is
    // dropped; pasted digits beyond it make the overflow described above.
    void type(const QString& typed);
    void paste(const QString& pasted);
    // Removes the last digit.
    void backspace();
    // What Enter does.
    void submit();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void rescale(int windowHeight) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

Q_SIGNALS:
    void textChanged(const QString& text);
    void submitted(const QString& pin);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setText(const QString& text);
    // Box side and gap for the current width.
    int boxSide() const;
    int gap() const;

    QString text_;
    bool readOnly_ = false;
    int preferredSide_ = 48;
};

}  // namespace melvora
