#pragma once

#include <QAbstractButton>
#include <functional>
#include <optional>

#include "design_system/views/scalable.hpp"

namespace melvora {

// Icon size steps; each is a factor of the window height.
enum class SmartIconSize { xxs, xs };

double iconSizeFactor(SmartIconSize size) noexcept;

// An icon of the icon font that runs its action when any part of it is clicked. The icon is
// the size step times the window height; the colour defaults to the theme's highlight.
class SmartIconButton : public QAbstractButton, public Scalable {
    Q_OBJECT
public:
    SmartIconButton(std::function<void()> action, char16_t icon,
                    SmartIconSize size = SmartIconSize::xs,
                    std::optional<QColor> color = std::nullopt, QWidget* parent = nullptr);

    void setIcon(char16_t icon);
    char16_t icon() const noexcept { return icon_; }
    int iconPixels() const noexcept { return pixels_; }

    QSize sizeHint() const override;
    void rescale(int windowHeight) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    char16_t icon_;
    SmartIconSize size_;
    QColor color_;
    int pixels_ = 0;
};

// An icon that is shown, not pressed (detail lines, status symbols).
class IconGlyph : public QWidget, public Scalable {
    Q_OBJECT
public:
    IconGlyph(char16_t icon, SmartIconSize size, QColor color, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    void rescale(int windowHeight) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    char16_t icon_;
    SmartIconSize size_;
    QColor color_;
    int pixels_ = 0;
};

}  // namespace melvora
