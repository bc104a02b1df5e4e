#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

#include "features/common/frame/menu_drawer.hpp"
#include "features/common/routes/routes.hpp"
#include "features/feedback/presentation/cubits/feedback_widget_cubit.hpp"
#include "features/feedback/presentation/feedback_widget.hpp"
#include "features/player/presentation/cubits/player_page_cubit.hpp"
#include "platform/date_time.hpp"
#include "platform/stream.hpp"

class QVBoxLayout;

namespace melvora {

class AlertWidget;
class MelvoraHeaderRow;
class Responsive;

// Times of the progress row: minutes and two-digit seconds under an hour (3:07), else hours,
// two-digit minutes and seconds (1:02:09). Negative times read 0:00.
QString formatPlayerTime(Microseconds time);

// The text of a warning in the active language.
std::string warningText(WarningEnum warning);

// What the page does beyond showing its holder's state; the defaults are the program's own.
struct PlayerPageActions {
    std::function<void(Routes)> navigate = [](Routes route) { navigateTo(route); };
    std::function<void(MenuDrawerArgs)> openDrawer = openMenuDrawer;
    // The feedback control's holder, a new one per page; none leaves the control out.
    std::function<std::shared_ptr<FeedbackWidgetCubit>()> feedbackCubit = registeredFeedbackCubit;
    // Closes what lies above the page (the dislike dialog, the drawer).
    std::function<void()> closeTop = closeTopLayer;
    // Loads a cover picture; throws when it cannot.
    std::function<QCoro::Task<QPixmap>(QString url)> loadCover = loadCoverFromNetwork;

    static QCoro::Task<QPixmap> loadCoverFromNetwork(QString url);
    // A new holder from the service locator; none when the locator has no feedback wiring.
    static std::shared_ptr<FeedbackWidgetCubit> registeredFeedbackCubit();
};

// The screen that stays open while the player runs: header and warnings, then by state the
// loading view (which starts initialize), the playing view or the error view.
class PlayerPage : public QWidget {
    Q_OBJECT
public:
    // Object names of the controls, for tests and accessibility.
    static constexpr const char* pauseButtonName = "Pause button";
    static constexpr const char* skipButtonName = "Skip button";
    static constexpr const char* backButtonName = "Navigate to library";
    static constexpr const char* likeButtonName = FeedbackWidget::likeButtonName;
    static constexpr const char* dislikeButtonName = FeedbackWidget::dislikeButtonName;

    explicit PlayerPage(std::shared_ptr<PlayerPageCubit> cubit, PlayerPageActions actions = {},
                        QWidget* parent = nullptr);
    ~PlayerPage() override;

    const std::shared_ptr<PlayerPageCubit>& cubit() const noexcept { return cubit_; }
    const std::shared_ptr<FeedbackWidgetCubit>& feedbackCubit() const noexcept {
        return feedbackCubit_;
    }
    MelvoraHeaderRow* header() const noexcept { return header_; }
    std::vector<AlertWidget*> alerts() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showState(const PlayerPageState& state);
    void showWarnings(const std::vector<WarningEnum>& warnings);
    void setContent(QWidget* content);

    std::shared_ptr<PlayerPageCubit> cubit_;
    PlayerPageActions actions_;
    std::shared_ptr<FeedbackWidgetCubit> feedbackCubit_;
    Responsive* frame_ = nullptr;
    MelvoraHeaderRow* header_ = nullptr;
    QWidget* alertArea_ = nullptr;
    QVBoxLayout* alertLayout_ = nullptr;
    QVBoxLayout* contentLayout_ = nullptr;
    QWidget* content_ = nullptr;
    bool initializeStarted_ = false;
    Subscription stateSubscription_;
    Subscription warningSubscription_;
};

}  // namespace melvora
