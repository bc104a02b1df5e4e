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
    // Entry points of the feedback control (true: like); the dialog comes with feedback.
    std::function<void(bool positive)> feedback = [](bool) {};
    // Loads a cover picture; throws when it cannot.
    std::function<QCoro::Task<QPixmap>(QString url)> loadCover = loadCoverFromNetwork;

    static QCoro::Task<QPixmap> loadCoverFromNetwork(QString url);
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
    static constexpr const char* likeButtonName = "Like button";
    static constexpr const char* dislikeButtonName = "Dislike button";

    explicit PlayerPage(std::shared_ptr<PlayerPageCubit> cubit, PlayerPageActions actions = {},
                        QWidget* parent = nullptr);
    ~PlayerPage() override;

    const std::shared_ptr<PlayerPageCubit>& cubit() const noexcept { return cubit_; }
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
