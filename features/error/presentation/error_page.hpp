#pragma once

#include <QWidget>
#include <chrono>
#include <functional>

#include "features/common/frame/frame_widgets.hpp"
#include "features/common/routes/routes.hpp"
#include "melvora_core/failures/error_model.hpp"
#include "platform/clock.hpp"

namespace melvora {

class CountdownWidget;
class MvExpandable;

// What the page does beyond showing its model; the defaults are the program's own.
struct ErrorPageActions {
    // Restarts the application from the splash screen.
    std::function<void()> retry = [] { navigateTo(Routes::splash); };
    OpenUrl openUrl = openInBrowser;
};

// The screen every failure the player cannot handle ends on: the logo, the model's title and
// description, the details behind "Read more", "Retry", the countdown and the help area.
// Built when the router puts it on screen: it then logs the model at error level and retries
// by itself 300 seconds later (on the clock) unless it has gone by then. The model's own retry
// delay is not used.
class ErrorPage : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* retryButtonName = "Retry button";
    static constexpr std::chrono::seconds retryAfter{300};

    explicit ErrorPage(ErrorModel model, ErrorPageActions actions = {}, QWidget* parent = nullptr);

    const ErrorModel& model() const noexcept { return model_; }
    bool retryPending() const noexcept { return retryTimer_.isActive(); }

private:
    // Runs the retry after the current event, so the page (and the pressed button) are not
    // released while they are still handling it.
    void retryLater();

    ErrorModel model_;
    ErrorPageActions actions_;
    Timer retryTimer_;
};

}  // namespace melvora
