#pragma once

#include <QColor>
#include <QStringList>
#include <QWidget>
#include <optional>

#include "design_system/theme/melvora_theme.hpp"

namespace melvora {

// Text wrapped at word boundaries into at most `maxLines` lines; what does not fit is cut
// off without an ellipsis. The block of lines is centred in the widget.
class SmartText : public QWidget {
    Q_OBJECT
public:
    SmartText(QString text, TextStyle style = {}, int maxLines = 1,
              Qt::Alignment alignment = Qt::AlignHCenter, QWidget* parent = nullptr);

    void setText(const QString& text);
    // Fills the widget with `colour` under the text and lets Qt know it covers its whole
    // area, so that a new text repaints this widget alone rather than everything under it.
    // For a text that changes often in front of a plain background of that colour.
    void setBackground(const QColor& colour);
    const QString& text() const noexcept { return text_; }
    int maxLines() const noexcept { return maxLines_; }
    // The lines drawn at the current width (a line wider than the widget is cut on the right).
    QStringList visibleLines() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Start and length of each wrapped line at `width`, all of them.
    std::vector<std::pair<int, int>> wrap(int width) const;

    QString text_;
    TextStyle style_;
    int maxLines_;
    Qt::Alignment alignment_;
    std::optional<QColor> background_;
};

}  // namespace melvora
