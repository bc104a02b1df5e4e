#pragma once

#include <QUrl>
#include <QWidget>
#include <functional>

#include "design_system/views/scalable.hpp"
#include "platform/clock.hpp"

class QBoxLayout;

namespace melvora {

class IconGlyph;
class SmartIconButton;
class SmartText;

// Opens a web page in the default browser.
using OpenUrl = std::function<void(const QUrl&)>;
// QDesktopServices::openUrl; a page that cannot be opened is logged.
void openInBrowser(const QUrl& url);

// The header of the player and library pages: the drawer control ("Open drawer button"),
// the bold one-line title and, when the flag is set, the amber alerts symbol ("Open alerts
// button").
class MelvoraHeaderRow : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* drawerButtonName = "Open drawer button";
    static constexpr const char* alertsButtonName = "Open alerts button";

    MelvoraHeaderRow(const QString& title, bool showAlerts, std::function<void()> openDrawer,
                     QWidget* parent = nullptr);

    void setShowAlerts(bool show);
    bool alertsShown() const;

private:
    IconGlyph* alerts_;
};

// The connection status line of the drawer: a check symbol and "Online" or "Offline".
class ConnectionStatusWidget : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionStatusWidget(bool offline, QWidget* parent = nullptr);
    bool isOffline() const noexcept { return offline_; }

private:
    bool offline_;
};

// The foot of the splash, PIN and error pages: the sign-up button (only when asked), the
// help button and the version.
class Bottom : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* signUpButtonName = "Signup button";
    static constexpr const char* helpButtonName = "Help button";

    explicit Bottom(bool showSignUp, OpenUrl openUrl = openInBrowser, QWidget* parent = nullptr);
};

// "Retrying in " with the seconds left and " s": counts down once a second from its start
// value and stops at 0. The timer ends with the view.
class CountdownWidget : public QWidget {
    Q_OBJECT
public:
    explicit CountdownWidget(int startSeconds, QWidget* parent = nullptr);

    int remaining() const noexcept { return remaining_; }
    bool running() const noexcept { return timer_.isActive(); }
    QString text() const;
    // Sets the seconds back to `startSeconds` and (re)starts the timer.
    void start(int startSeconds);

private:
    void tick();

    SmartText* text_;
    int remaining_ = 0;
    Timer timer_;
};

// A white ring with a gap: a progress indicator that costs nothing while a page waits.
class ProgressRing : public QWidget, public Scalable {
    Q_OBJECT
public:
    explicit ProgressRing(QWidget* parent = nullptr);
    void rescale(int windowHeight) override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A white progress indicator over "Loading".
class PageLoadingView : public QWidget {
    Q_OBJECT
public:
    explicit PageLoadingView(QWidget* parent = nullptr);
};

// The loading view centred in a widget of its own: a page's content while it loads.
QWidget* centredPageLoadingView();

// Puts `next` in a page's content area in place of `current` (which may be null). The old
// content is hidden at once and deleted at the next turn of the loop, since the state change
// that replaces it may come from one of its own buttons.
void replacePageContent(QBoxLayout& area, QWidget*& current, QWidget* next);

}  // namespace melvora
