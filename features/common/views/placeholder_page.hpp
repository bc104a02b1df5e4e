#pragma once

#include <QWidget>
#include <string>

namespace melvora {

// Stands for a screen whose page is not built yet: shows the screen's name and a line of
// detail, so navigation can be followed on the real window.
class PlaceholderPage : public QWidget {
    Q_OBJECT
public:
    PlaceholderPage(std::string name, std::string detail = {});

    const std::string& name() const noexcept { return name_; }
    const std::string& detail() const noexcept { return detail_; }

private:
    std::string name_;
    std::string detail_;
};

}  // namespace melvora
