#pragma once

#include <QWidget>
#include <functional>

#include "design_system/views/scalable.hpp"

namespace melvora {

class SmartText;

// A rounded card with a warning text (bold, small, at most four lines) and a close icon
// ("Close alert button") that runs the close action.
class AlertWidget : public QWidget, public Scalable {
    Q_OBJECT
public:
    static constexpr const char* closeButtonName = "Close alert button";

    AlertWidget(QString text, std::function<void()> onClose, QWidget* parent = nullptr);

    SmartText* textView() const noexcept { return text_; }
    void rescale(int windowHeight) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SmartText* text_;
};

}  // namespace melvora
