#pragma once

#include <QString>
#include <QWidget>

#include "design_system/views/scalable.hpp"
#include "platform/clock.hpp"

class QAbstractButton;
class QScrollArea;

namespace melvora {

class SmartText;

// A heading that shows and hides a body of up to 50 lines in a scrolling area about a third
// of the window high. The body starts hidden; each tap on the heading fades it in or out over
// 300 ms (on the clock). The body keeps its place while hidden, so the page does not jump.
class MvExpandable : public QWidget, public Scalable {
    Q_OBJECT
public:
    static constexpr const char* headingName = "Expandable heading";
    static constexpr int bodyMaxLines = 50;
    static constexpr Microseconds fadeDuration{300'000};

    MvExpandable(const QString& heading, const QString& body, QWidget* parent = nullptr);

    // The body's opacity the last tap asked for: 0 (hidden) or 1.
    double opacity() const noexcept { return target_; }
    // The opacity drawn right now, between the two while fading.
    double shownOpacity() const noexcept { return shown_; }
    QAbstractButton* heading() const noexcept { return heading_; }
    SmartText* body() const noexcept { return body_; }

    void toggle();
    void rescale(int windowHeight) override;

private:
    void step();
    void showBody(const QString& text, double opacity);

    QAbstractButton* heading_;
    SmartText* body_;
    QScrollArea* area_;
    double shown_ = 0.0;
    double target_ = 0.0;
    double from_ = 0.0;
    DateTime fadeStart_;
    Timer fade_;
};

}  // namespace melvora
