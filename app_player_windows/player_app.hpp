#pragma once

#include <QMainWindow>
#include <memory>
#include <vector>

#include "platform/router/router.hpp"
#include "platform/stream.hpp"

class QLabel;
class QStackedWidget;

namespace melvora {

class ErrorModel;

// The root window: shows the router's top page. Before the router exists (or when wiring
// failed before it), a splash of its own that can also show an error.
class PlayerApp : public QMainWindow {
    Q_OBJECT
public:
    PlayerApp();
    // Hands the router's pages back before the window deletes its children.
    ~PlayerApp() override;

    // Follows the router's page stack from now on.
    void attach(std::shared_ptr<Router> router);
    // For errors that arrive while no router is attached.
    void showError(const ErrorModel& model);

private:
    void showPages(const std::vector<RouterPage>& stack);

    QStackedWidget* stack_;
    QWidget* splash_;
    QLabel* title_;
    QLabel* detail_;
    std::shared_ptr<Router> router_;
    std::vector<RouterPage> shown_;  // keeps the shown pages alive while on screen
    Subscription pages_;
};

}  // namespace melvora
