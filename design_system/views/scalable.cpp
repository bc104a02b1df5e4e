/*
 * Carries the window height through the widget tree as a dynamic property on a root widget.
 * Lookups climb the parents to the nearest recorded value, and rescaling walks down to every
 * Scalable below.
 */
#include "design_system/views/scalable.hpp"

#include <QVariant>
#include <QWidget>

namespace melvora {

namespace {
constexpr const char* heightProperty = "melvoraWindowHeight";
}

int scaleHeight(const QWidget* widget) {
    // Starts at the widget itself, so a root that holds the property answers with its own value.
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant value = w->property(heightProperty);
        if (value.isValid()) {
            return value.toInt();
        }
    }
    // A null widget gives 0.
    return widget ? widget->window()->height() : 0;
}

void rescaleTree(QWidget* root, int windowHeight) {
    // Recorded first, so that a rescale below that asks scaleHeight already gets the new height.
    root->setProperty(heightProperty, windowHeight);
    if (auto* own = dynamic_cast<Scalable*>(root)) {
        own->rescale(windowHeight);
    }
    // findChildren searches all levels. Scalable is no QObject, so the cast is what picks out the
    // elements to rescale.
    for (QWidget* child : root->findChildren<QWidget*>()) {
        if (auto* scalable = dynamic_cast<Scalable*>(child)) {
            scalable->rescale(windowHeight);
        }
    }
}

void rescaleWithin(QWidget* widget) {
    // Only reads the height; nothing is recorded on the widget, so it keeps following the root
    // above it.
    const int height = scaleHeight(widget);
    if (auto* own = dynamic_cast<Scalable*>(widget)) {
        own->rescale(height);
    }
    for (QWidget* child : widget->findChildren<QWidget*>()) {
        if (auto* scalable = dynamic_cast<Scalable*>(child)) {
            scalable->rescale(height);
        }
    }
}

}  // namespace melvora
