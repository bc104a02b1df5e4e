#pragma once

#include <QWidget>
#include <functional>

#include <qcoro/qcorotask.h>

namespace melvora {

// The splash screen: logo, loading view and the help area. The first time it is shown it
// starts the start-up sequence once, without waiting for it (the sequence ends by navigating
// away).
class SplashPage : public QWidget {
    Q_OBJECT
public:
    // The route gives `[cubit] { return cubit->startApp(); }` with a new holder per view.
    using StartApp = std::function<QCoro::Task<>()>;

    explicit SplashPage(StartApp startApp, QWidget* parent = nullptr);

    bool started() const noexcept { return started_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    StartApp startApp_;
    bool started_ = false;
};

}  // namespace melvora
