/*
 * Shows a logo scaled to the window height, and a plain container that centres a given logo
 * widget. rescale sets the logo height and padding that both sizeHint and paintEvent read.
 */
#include "design_system/elements/logo_name_horizontal.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <cmath>

#include "design_system/elements/wrapper.hpp"

namespace melvora {

LogoNameHorizontal::LogoNameHorizontal(QWidget* parent) : QWidget(parent), logo_(assetPath) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    rescale(scaleHeight(this));
}

QSize LogoNameHorizontal::sizeHint() const {
    // Multiplying before dividing keeps the ratio in integers: a 400 x 100 logo at height 43
    // becomes 172 wide. A logo that failed to load counts as width 0.
    const int width =
        logo_.isNull() || logo_.height() == 0 ? 0 : logo_.width() * logoHeight_ / logo_.height();
    return {width + 2 * padding_, logoHeight_ + 2 * padding_};
}

void LogoNameHorizontal::rescale(int windowHeight) {
    logoHeight_ = std::max(1, static_cast<int>(std::lround(0.04 * windowHeight)));
    padding_ = paddingPixels(WrapperPadding::s, windowHeight);
    // At window height 1080 this is 43 + 2 * 22 = 87.
    setFixedHeight(logoHeight_ + 2 * padding_);
    updateGeometry();
    update();
}

void LogoNameHorizontal::paintEvent(QPaintEvent*) {
    if (logo_.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const int width = logo_.width() * logoHeight_ / logo_.height();
    const QRect target((this->width() - width) / 2, padding_, width, logoHeight_);
    painter.drawPixmap(target, logo_);
}

HiddenAppInfo::HiddenAppInfo(QWidget* logo, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout makes the logo a child of this widget, which then owns it.
    layout->addWidget(logo, 0, Qt::AlignCenter);
}

}  // namespace melvora
