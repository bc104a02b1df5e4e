/*
 * Wraps a content widget in a styled scroll area and hands the area back to the caller.
 */
#include "design_system/views/scroll_column.hpp"

#include <QScrollArea>

#include "design_system/theme/melvora_theme.hpp"

namespace melvora {

QScrollArea* makeScrollColumn(QWidget* content, QWidget* parent) {
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    // Makes the content follow the area's width; without it the content would keep its own size.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The second selector reaches the viewport and the content, which would otherwise paint over
    // the page background. %1 becomes the handle colour as a "#rrggbb" name.
    area->setStyleSheet(
        QStringLiteral(
            "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
            "QScrollBar:vertical { background: transparent; width: 6px; margin: 0; }"
            "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px; }"
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
            .arg(MelvoraTheme::progressUnplayed().name()));
    // From here the area deletes the content together with itself.
    area->setWidget(content);
    return area;
}

}  // namespace melvora
