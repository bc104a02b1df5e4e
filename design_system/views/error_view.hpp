#pragma once

#include <QWidget>

namespace melvora {

class ErrorModel;
class SmartText;

// The plain error view: the model's description in medium text, at most 20 lines, centred
// on a red area.
class ErrorView : public QWidget {
    Q_OBJECT
public:
    explicit ErrorView(const ErrorModel& model, QWidget* parent = nullptr);

    SmartText* description() const noexcept { return description_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SmartText* description_;
};

}  // namespace melvora
