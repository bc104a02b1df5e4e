#pragma once

#include <QWidget>
#include <chrono>
#include <functional>

#include <qcoro/qcorotask.h>

#include "features/common/frame/frame_widgets.hpp"
#include "features/common/routes/routes.hpp"
#include "melvora_core/failures/error_model.hpp"
#include "platform/clock.hpp"

namespace melvora {

class CountdownWidget;
class MvExpandable;

// What the server answered when asked whether the player is still suspended.
enum class SuspensionAnswer {
    suspended,  // status 402
    lifted,     // any other answer
    noAnswer,   // nothing came back (no network, no answer in time): ask again later
};

// What the page does beyond showing its model; the defaults are the program's own.
struct ErrorPageActions {
    // Restarts the application from the splash screen.
    std::function<void()> retry = [] { navigateTo(Routes::splash); };
    OpenUrl openUrl = openInBrowser;
    // Asks the server whether the suspension still holds. Never throws.
    std::function<QCoro::Task<SuspensionAnswer>()> askSuspension = askServerAboutSuspension;

    // The player data request of the API registered in the service locator: a read-only
    // GET with a small answer, and the first request of the start-up sequence, so an
    // answer that is not 402 means that the sequence can pass it. No answer without the
    // registration.
    static QCoro::Task<SuspensionAnswer> askServerAboutSuspension();
};

// The screen every failure the player cannot handle ends on: the logo, the model's title and
// description, the details behind "Read more", "Retry", the countdown and the help area.
// Built when the router puts it on screen: it then logs the model at error level and retries
// by itself 300 seconds later (on the clock) unless it has gone by then. The model's own retry
// delay is not used. For a suspension it also asks the server every 30 seconds and retries
// as soon as the answer is not 402.
class ErrorPage : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* retryButtonName = "Retry button";
    static constexpr std::chrono::seconds retryAfter{300};
    static constexpr std::chrono::seconds suspensionCheckPeriod{30};

    explicit ErrorPage(ErrorModel model, ErrorPageActions actions = {}, QWidget* parent = nullptr);

    const ErrorModel& model() const noexcept { return model_; }
    bool retryPending() const noexcept { return retryTimer_.isActive(); }
    bool checkingSuspension() const noexcept { return suspensionTimer_.isActive(); }

private:
    // Runs the retry after the current event, so the page (and the pressed button) are not
    // released while they are still handling it.
    void retryLater();
    // One question to the server; none while the previous one still waits.
    QCoro::Task<> checkSuspension();

    ErrorModel model_;
    ErrorPageActions actions_;
    Timer retryTimer_;
    Timer suspensionTimer_;
    bool asking_ = false;
};

}  // namespace melvora
