#pragma once

#include <QWidget>

#include "design_system/views/scalable.hpp"

namespace melvora {

// Padding steps; each is a factor of the window height.
enum class WrapperPadding { zero, xxs, xs, s, m };

double paddingFactor(WrapperPadding step) noexcept;
int paddingPixels(WrapperPadding step, int windowHeight) noexcept;

// A padded box around one child. In page mode the padding is the minimum inset of the page
// content (a desktop window has no unsafe area, so it is the same padding).
class Wrapper : public QWidget, public Scalable {
    Q_OBJECT
public:
    // The same step on all sides.
    static Wrapper* widget(QWidget* child, WrapperPadding padding = WrapperPadding::s,
                           QWidget* parent = nullptr);
    static Wrapper* symmetricalWidget(QWidget* child,
                                      WrapperPadding horizontalPadding = WrapperPadding::s,
                                      WrapperPadding verticalPadding = WrapperPadding::s,
                                      QWidget* parent = nullptr);
    static Wrapper* page(QWidget* child, QWidget* parent = nullptr);

    Wrapper(QWidget* child, WrapperPadding horizontal, WrapperPadding vertical, bool isPage,
            QWidget* parent = nullptr);

    QWidget* child() const noexcept { return child_; }
    bool isPage() const noexcept { return isPage_; }
    void rescale(int windowHeight) override;

private:
    QWidget* child_;
    WrapperPadding horizontal_;
    WrapperPadding vertical_;
    bool isPage_;
};

}  // namespace melvora
