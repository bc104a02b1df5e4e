/*
 * Shows the description of an error model in a single text element over a filled area; the text is
 * read once while building, so later changes to the model do not show.
 */
#include "design_system/views/error_view.hpp"

#include <QPainter>
#include <QVBoxLayout>

#include "design_system/elements/smart_text.hpp"
#include "design_system/theme/melvora_theme.hpp"
#include "melvora_core/failures/error_model.hpp"

namespace melvora {

ErrorView::ErrorView(const ErrorModel& model, QWidget* parent) : QWidget(parent) {
    description_ = new SmartText(QString::fromStdString(model.description()),
                                 TextStyle{TextRole::medium}, 20, Qt::AlignHCenter, this);
    auto* layout = new QVBoxLayout(this);
    // Equal stretches above and below share the spare height and keep the text vertically centred.
    layout->addStretch();
    layout->addWidget(description_);
    layout->addStretch();
}

void ErrorView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), MelvoraTheme::errorArea());
}

}  // namespace melvora
