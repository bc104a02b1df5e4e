#pragma once

#include <QMainWindow>

class QLabel;

namespace melvora {

class ErrorModel;

// The root window. Shows the splash until the pages take over, and an error when the
// start or an uncaught error ends there.
class PlayerApp : public QMainWindow {
    Q_OBJECT
public:
    PlayerApp();

    void showError(const ErrorModel& model);

private:
    QLabel* title_;
    QLabel* detail_;
};

}  // namespace melvora
