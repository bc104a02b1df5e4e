/*
 * Lays out the splash screen and starts the given sequence from the first show event, not from the
 * constructor, so a page that is built but not shown starts nothing.
 */
#include "features/splash/presentation/splash_page.hpp"

#include <QVBoxLayout>

#include "design_system/elements/logo_name_horizontal.hpp"
#include "design_system/views/responsive.hpp"
#include "features/common/frame/frame_widgets.hpp"
#include "platform/detach.hpp"

namespace melvora {

SplashPage::SplashPage(StartApp startApp, QWidget* parent)
    : QWidget(parent), startApp_(std::move(startApp)) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new LogoNameHorizontal(column));
    layout->addStretch(1);
    layout->addWidget(new PageLoadingView(column));
    layout->addStretch(1);
    layout->addWidget(new Bottom(false, openInBrowser, column));
    auto* frame = new Responsive(column, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
}

// Qt sends a show event again whenever a hidden widget reappears, so the flag limits the start to
// one. An empty function leaves the flag unset.
void SplashPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (started_ || !startApp_) {
        return;
    }
    // Set before the call, because the coroutine can run some way, or even navigate, before
    // control returns here.
    started_ = true;
    detach(startApp_());
}

}  // namespace melvora
