#pragma once

class QScrollArea;
class QWidget;

namespace melvora {

// A frameless, transparent area that scrolls `content` vertically when it does not fit,
// with a thin scroll bar in the theme's colours. The area owns `content`.
QScrollArea* makeScrollColumn(QWidget* content, QWidget* parent = nullptr);

}  // namespace melvora
