#pragma once

#include <QPixmap>
#include <QWidget>

#include "design_system/views/scalable.hpp"

namespace melvora {

// The packaged white logo with the name, 4 % of the window height high, padded by step s.
class LogoNameHorizontal : public QWidget, public Scalable {
    Q_OBJECT
public:
    static constexpr const char* assetPath =
        ":/packages/design_system/assets/logos/logo_full_white.png";

    explicit LogoNameHorizontal(QWidget* parent = nullptr);

    // The logo's own height, without the padding.
    int logoHeight() const noexcept { return logoHeight_; }
    QSize sizeHint() const override;
    void rescale(int windowHeight) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap logo_;
    int logoHeight_ = 0;
    int padding_ = 0;
};

// Shows its logo child centred; nothing else.
class HiddenAppInfo : public QWidget {
    Q_OBJECT
public:
    explicit HiddenAppInfo(QWidget* logo, QWidget* parent = nullptr);
};

}  // namespace melvora
