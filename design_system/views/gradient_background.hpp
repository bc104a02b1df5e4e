#pragma once

#include <QWidget>

namespace melvora {

// Fills its area with the page background: a diagonal gradient of the dialog background
// colour (both ends the same colour).
class GradientBackground : public QWidget {
    Q_OBJECT
public:
    explicit GradientBackground(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace melvora
