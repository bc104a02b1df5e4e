/*
 * Paints the widget's whole rectangle on every paint event, using theme colours read at that
 * moment.
 */
#include "design_system/views/gradient_background.hpp"

#include <QLinearGradient>
#include <QPainter>

#include "design_system/theme/melvora_theme.hpp"

namespace melvora {

GradientBackground::GradientBackground(QWidget* parent) : QWidget(parent) {
    // Tells Qt not to clear the area before painting, so paintEvent has to cover every pixel
    // itself; filling rect() does.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void GradientBackground::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, MelvoraTheme::dialogBackground());
    gradient.setColorAt(1, MelvoraTheme::dialogBackground());
    painter.fillRect(rect(), gradient);
}

}  // namespace melvora
