/*
 * Builds the alert card from a text and a close button in one row, and paints its rounded
 * background by hand. Margins depend on the window height, so they are set once while building and
 * again on each rescale.
 */
#include "design_system/views/alert_widget.hpp"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "design_system/elements/smart_icon_button.hpp"
#include "design_system/elements/smart_text.hpp"
#include "design_system/elements/wrapper.hpp"
#include "design_system/theme/melvora_icons.hpp"
#include "design_system/theme/melvora_theme.hpp"

namespace melvora {

AlertWidget::AlertWidget(QString text, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent) {
    text_ =
        new SmartText(std::move(text), TextStyle{TextRole::small, true}, 4, Qt::AlignHCenter, this);
    auto* close = new SmartIconButton(std::move(onClose), icons::close, SmartIconSize::xxs,
                                      MelvoraTheme::primary(), this);
    close->setObjectName(closeButtonName);
    close->setAccessibleName(closeButtonName);
    auto* layout = new QHBoxLayout(this);
    // The stretch of 1 gives the text all spare width; the button keeps its own size and stays at
    // the top when the text wraps.
    layout->addWidget(text_, 1);
    layout->addWidget(close, 0, Qt::AlignTop);
    // Must come after the layout exists, since rescale writes to layout(). It gives the card its
    // margins even when no frame pass follows.
    rescale(scaleHeight(this));
}

void AlertWidget::rescale(int windowHeight) {
    const int pad = paddingPixels(WrapperPadding::s, windowHeight);
    // Integer halves: a pad of 9 gives 9 on the left and 4 on the other sides.
    layout()->setContentsMargins(pad, pad / 2, pad / 2, pad / 2);
}

void AlertWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), MelvoraTheme::alertRadius, MelvoraTheme::alertRadius);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, MelvoraTheme::indicator());
    gradient.setColorAt(1, MelvoraTheme::indicator());
    painter.fillPath(path, gradient);
}

}  // namespace melvora
