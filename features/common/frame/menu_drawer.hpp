#pragma once

#include <QUrl>
#include <QWidget>
#include <functional>
#include <string>

#include "features/authentication/domain/entities/player_data.hpp"
#include "features/common/frame/frame_widgets.hpp"
#include "features/common/routes/routes.hpp"

namespace melvora {

// What the drawer is opened with: the zone's data and whether the page that opens it sees
// the player offline.
struct MenuDrawerArgs {
    PlayerData playerData;
    bool offline = false;
};

// What the drawer's entries do; the defaults are the program's own.
struct MenuDrawerActions {
    std::function<void(Routes)> navigate = [](Routes route) { navigateTo(route); };
    OpenUrl openUrl = openInBrowser;
    // Ends the process at once with exit code 0.
    std::function<void()> quit = quitAtOnce;
    // Closes the drawer.
    std::function<void()> close = popDrawer;

    static void quitAtOnce();
};

// The menu drawer, as wide as the window: brand and account, shop, connection status and
// zone, the entries (Zone, Mixes, Support, Give us your feedback, Quit), the logo and the
// version. A tap outside the entries closes it.
class MenuDrawer : public QWidget {
    Q_OBJECT
public:
    // Object names of the entries, for tests and accessibility.
    static constexpr const char* zoneEntry = "Zone entry";
    static constexpr const char* mixesEntry = "Mixes entry";
    static constexpr const char* supportEntry = "Support entry";
    static constexpr const char* feedbackEntry = "Feedback entry";
    static constexpr const char* quitEntry = "Quit entry";

    // The route the drawer is pushed on, above the current screen.
    static constexpr const char* routePath = "/drawer";

    explicit MenuDrawer(MenuDrawerArgs args, MenuDrawerActions actions = {},
                        QWidget* parent = nullptr);

    // The location-feedback page of a zone.
    static QUrl locationFeedbackUrl(const std::string& playerId);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    MenuDrawerActions actions_;
};

// Opens the menu drawer above the current screen through the registered router.
void openMenuDrawer(MenuDrawerArgs args);

}  // namespace melvora
