/*
 * Builds the error screen and runs two ways out of it that need no press: a single-shot timer for
 * the timed retry and, for a suspension, a periodic question to the server. The button, the timer
 * and a lifted suspension all go through retryLater(), which queues the retry action. The server's
 * reply is reduced to a SuspensionAnswer, and only `lifted` cuts the waiting short. Replies may
 * arrive after the page has been destroyed, so members are touched again only once the page is
 * known to exist.
 */
#include "features/error/presentation/error_page.hpp"

#include <QMetaObject>
#include <QPointer>
#include <QVBoxLayout>

#include "design_system/elements/buttons.hpp"
#include "design_system/elements/logo_name_horizontal.hpp"
#include "design_system/elements/smart_text.hpp"
#include "design_system/translations/qt_text.hpp"
#include "design_system/views/responsive.hpp"
#include "features/authentication/data/datasources/authentication_remote_datasource.hpp"
#include "features/error/presentation/mv_expandable.hpp"
#include "features/l10n/app_localizations.hpp"
#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/logger/logger.hpp"
#include "platform/detach.hpp"
#include "platform/error_text.hpp"
#include "platform/service_locator.hpp"

namespace melvora {

ErrorPage::ErrorPage(ErrorModel model, ErrorPageActions actions, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), actions_(std::move(actions)) {
    const AppLocalizations& texts = AppLocalizations::of();
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new LogoNameHorizontal(column));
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
    // Takes the same constant as retryTimer_ below, so the number passed here and the real delay
    // stay equal.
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
    // A lifted suspension should not wait for the retry: the server is asked meanwhile.
    if (model_.isSuspension() && actions_.askSuspension) {
        // A tick that finds a question still open is dropped, not queued. A question asked at 30 s
        // and answered at 100 s skips the ticks at 60 and 90; the next one goes out at 120.
        suspensionTimer_ = clock().periodic(suspensionCheckPeriod, [this] {
            if (!asking_) {
                detach(checkSuspension());
            }
        });
    }
}

QCoro::Task<> ErrorPage::checkSuspension() {
    const QPointer<ErrorPage> self(this);
    asking_ = true;
    // Copied into the coroutine frame: actions_ goes with the page, while the callable must
    // outlive the wait below.
    const auto ask = actions_.askSuspension;
    // Stays in place if the question throws, so the page keeps asking.
    SuspensionAnswer answer = SuspensionAnswer::noAnswer;
    try {
        answer = co_await ask();
    } catch (...) {
        logger("The suspension could not be checked: " + errorText(std::current_exception()),
               LogLevel::warning);
    }
    // The page may have been destroyed during the wait; no member may be used before this test.
    if (!self) {
        co_return;
    }
    asking_ = false;
    if (answer == SuspensionAnswer::lifted && suspensionTimer_.isActive()) {
        logger("The server no longer answers 402: the suspension was lifted");
        // Both timers stop first, so neither can start a second retry after this one.
        suspensionTimer_.cancel();
        retryTimer_.cancel();
        retryLater();
    }
}

QCoro::Task<SuspensionAnswer> ErrorPageActions::askServerAboutSuspension() {
    auto& locator = ServiceLocator::instance();
    if (!locator.isRegistered<AuthenticationRemoteDatasource>()) {
        co_return SuspensionAnswer::noAnswer;
    }
    const auto remote = locator.get<AuthenticationRemoteDatasource>();
    try {
        co_await remote->getPlayerData();
    } catch (const RemoteRequestException& error) {
        if (error.statusCode() == 402) {
            co_return SuspensionAnswer::suspended;
        }
        // Any other status, such as 500, passes both tests and leaves the handler, ending as
        // `lifted` below.
        if (error.statusCode() == RemoteRequestException::noStatusCode ||
            error.issue() == RemoteRequestIssue::noConnection ||
            error.issue() == RemoteRequestIssue::timeout) {
            co_return SuspensionAnswer::noAnswer;
        }
    } catch (const ParsingException&) {
        // An answer that does not read is still an answer that is not 402.
    } catch (...) {
        co_return SuspensionAnswer::noAnswer;
    }
    co_return SuspensionAnswer::lifted;
}

void ErrorPage::retryLater() {
    // With the page as context, Qt drops the queued call if the page is destroyed first. The
    // lambda owns a copy of the action, which therefore survives the page being released while it
    // runs.
    QMetaObject::invokeMethod(
        this, [retry = actions_.retry] { retry(); }, Qt::QueuedConnection);
}

}  // namespace melvora
