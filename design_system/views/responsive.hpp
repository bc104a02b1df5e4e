#pragma once

#include <QWidget>

#include "design_system/views/gradient_background.hpp"

namespace melvora {

class Wrapper;

// The page frame: the page background over the whole window and, centred on it, a column as
// high as the window and as wide as the smaller of its width and height, holding the content
// inside a page wrapper. Every element below it is sized for the frame's height. (The menu
// drawer is a page of its own, put above this one by the router.)
class Responsive : public GradientBackground {
    Q_OBJECT
public:
    explicit Responsive(QWidget* content, QWidget* parent = nullptr);

    QWidget* content() const noexcept { return content_; }
    // The column's geometry within the frame.
    QRect columnGeometry() const;

    // Rescales the elements below the frame, e.g. after content was swapped.
    void rescaleContent();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* content_;
    Wrapper* column_;
};

}  // namespace melvora
