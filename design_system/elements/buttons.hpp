#pragma once

#include <QAbstractButton>
#include <functional>

#include "design_system/views/scalable.hpp"

namespace melvora {

// A rounded button filled with a diagonal gradient from the hint to the highlight colour,
// with a one-line label in small text and, when asked, a forward arrow after it.
class GradientButton : public QAbstractButton, public Scalable {
    Q_OBJECT
public:
    GradientButton(std::function<void()> action, QString label, bool withArrow = false,
                   QWidget* parent = nullptr);

    bool hasArrow() const noexcept { return withArrow_; }
    QSize sizeHint() const override;
    void rescale(int windowHeight) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool withArrow_;
    int padding_ = 8;
};

// A rounded button outlined in the highlight colour, with a one-line label in small text.
class MvOutlinedButton : public QAbstractButton, public Scalable {
    Q_OBJECT
public:
    MvOutlinedButton(std::function<void()> action, QString label, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    void rescale(int windowHeight) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int padding_ = 8;
};

}  // namespace melvora
