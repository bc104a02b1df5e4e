#pragma once

#include <QString>
#include <string>

namespace melvora {

// The program's texts are UTF-8 std::strings; widgets take QStrings.
inline QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace melvora
