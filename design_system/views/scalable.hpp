#pragma once

class QWidget;

namespace melvora {

// An element whose sizes are factors of the window height. The page frame tells every
// element below it the height whenever the window changes and when content is added.
class Scalable {
public:
    virtual ~Scalable() = default;
    virtual void rescale(int windowHeight) = 0;
};

// The window height the elements under `widget` are sized for: the one the nearest page
// frame (or drawer) above it last set, else the top-level widget's height.
int scaleHeight(const QWidget* widget);
// Records `windowHeight` on `root` and rescales every Scalable in its subtree.
void rescaleTree(QWidget* root, int windowHeight);
// Rescales the subtree of `widget` (content added after the frame was sized) for the height
// recorded above it.
void rescaleWithin(QWidget* widget);

}  // namespace melvora
