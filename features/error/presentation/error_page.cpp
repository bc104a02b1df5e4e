/*
 * Builds the whole error page once, from the model it is given, and arranges the way out of it.
 * The constructor stacks the widgets from top to bottom, then logs the model and starts the
 * one-shot retry timer. The button and the timer both end in retryLater(), which queues the action
 * on the event loop.
 */
#include "features/error/presentation/error_page.hpp"

#include <QMetaObject>
#include <QVBoxLayout>

#include "design_system/elements/buttons.hpp"
#include "design_system/elements/logo_name_horizontal.hpp"
#include "design_system/elements/smart_text.hpp"
#include "design_system/translations/qt_text.hpp"
#include "design_system/views/responsive.hpp"
#include "features/error/presentation/mv_expandable.hpp"
#include "features/l10n/app_localizations.hpp"
#include "melvora_core/logger/logger.hpp"

namespace melvora {

// Both parameters are moved from here, so the body must read model_ and actions_ instead.
ErrorPage::ErrorPage(ErrorModel model, ErrorPageActions actions, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), actions_(std::move(actions)) {
    const AppLocalizations& texts = AppLocalizations::of();
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new LogoNameHorizontal(column));
    // Shares the spare height equally with the stretch after the countdown, which keeps the
    // message block between the logo and the bottom area.
    layout->addStretch(1);
    auto* title = new SmartText(qt(model_.title()), TextStyle{TextRole::medium, true}, 2,
                                Qt::AlignHCenter, column);
    title->setObjectName("Error title");
    layout->addWidget(title);
    auto* description = new SmartText(qt(model_.description()), TextStyle{TextRole::small}, 3,
                                      Qt::AlignHCenter, column);
    description->setObjectName("Error description");
    layout->addWidget(description);
    layout->addSpacing(8);
    layout->addWidget(new MvExpandable("Read more", qt(model_.errorDescription()), column));
    layout->addSpacing(8);
    auto* retry = new GradientButton([this] { retryLater(); }, qt(texts.retry()), false, column);
    retry->setObjectName(retryButtonName);
    layout->addWidget(retry, 0, Qt::AlignHCenter);
    // Takes the same retryAfter (300) as the timer, so the countdown and the real retry start from
    // one value.
    layout->addWidget(new CountdownWidget(static_cast<int>(retryAfter.count()), column));
    layout->addStretch(1);
    layout->addWidget(new Bottom(false, actions_.openUrl, column));
    auto* frame = new Responsive(column, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);

    logger(model_.log(), LogLevel::error);
    // Cancelled with the page: a page that has gone does not retry.
    retryTimer_ = clock().singleShot(retryAfter, [this] { retryLater(); });
}

void ErrorPage::retryLater() {
    // The lambda carries its own copy of the action, and Qt drops the queued call if the page is
    // destroyed first.
    QMetaObject::invokeMethod(
        this, [retry = actions_.retry] { retry(); }, Qt::QueuedConnection);
}

}  // namespace melvora
