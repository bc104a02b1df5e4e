/*
 * Keeps a centred page column in step with the window: each resize first passes the new height
 * down the tree, then places the column.
 */
#include "design_system/views/responsive.hpp"

#include <QResizeEvent>
#include <algorithm>

#include "design_system/elements/wrapper.hpp"
#include "design_system/views/scalable.hpp"

namespace melvora {

Responsive::Responsive(QWidget* content, QWidget* parent)
    : GradientBackground(parent), content_(content) {
    column_ = Wrapper::page(content_, this);
}

QRect Responsive::columnGeometry() const {
    // A 1200x800 frame gives a column 800 wide at x 200; a 600x800 frame gives 600 at x 0.
    const int columnWidth = std::min(width(), height());
    return {(width() - columnWidth) / 2, 0, columnWidth, height()};
}

void Responsive::rescaleContent() {
    rescaleTree(this, height());
}

void Responsive::resizeEvent(QResizeEvent* event) {
    GradientBackground::resizeEvent(event);
    // Before the geometry, so that the column is laid out with sizes that already fit the new
    // height.
    rescaleTree(this, height());
    column_->setGeometry(columnGeometry());
}

}  // namespace melvora
