/*
 * Puts a child widget in a box whose margins follow the window height. The static functions choose
 * the padding steps and pass them to the one constructor, which installs the layout and then calls
 * rescale to turn the steps into margins.
 */
#include "design_system/elements/wrapper.hpp"

#include <QVBoxLayout>
#include <cmath>

namespace melvora {

double paddingFactor(WrapperPadding step) noexcept {
    switch (step) {
        case WrapperPadding::zero:
            return 0.0;
        case WrapperPadding::xxs:
            return 0.005;
        case WrapperPadding::xs:
            return 0.01;
        case WrapperPadding::s:
            return 0.02;
        case WrapperPadding::m:
            return 0.04;
    }
    return 0.0;
}

int paddingPixels(WrapperPadding step, int windowHeight) noexcept {
    // At window height 1080, step s gives 21.6, rounded to 22, and m gives 43.
    return static_cast<int>(std::lround(paddingFactor(step) * windowHeight));
}

Wrapper* Wrapper::widget(QWidget* child, WrapperPadding padding, QWidget* parent) {
    return new Wrapper(child, padding, padding, false, parent);
}

Wrapper* Wrapper::symmetricalWidget(QWidget* child, WrapperPadding horizontalPadding,
                                    WrapperPadding verticalPadding, QWidget* parent) {
    return new Wrapper(child, horizontalPadding, verticalPadding, false, parent);
}

Wrapper* Wrapper::page(QWidget* child, QWidget* parent) {
    // The page flag is only stored for isPage(); the margins are computed as for other wrappers.
    return new Wrapper(child, WrapperPadding::s, WrapperPadding::s, true, parent);
}

Wrapper::Wrapper(QWidget* child, WrapperPadding horizontal, WrapperPadding vertical, bool isPage,
                 QWidget* parent)
    : QWidget(parent),
      child_(child),
      horizontal_(horizontal),
      vertical_(vertical),
      isPage_(isPage) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    // The layout reparents the child to this wrapper, which then deletes it along with itself.
    layout->addWidget(child_);
    // Must follow the creation of the layout, because rescale sets the margins through layout().
    rescale(scaleHeight(this));
}

void Wrapper::rescale(int windowHeight) {
    const int h = paddingPixels(horizontal_, windowHeight);
    const int v = paddingPixels(vertical_, windowHeight);
    layout()->setContentsMargins(h, v, h, v);
}

}  // namespace melvora
