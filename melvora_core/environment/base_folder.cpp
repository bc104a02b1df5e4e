/*
 * Picks the storage root per platform and only builds the path; the folder is not created here.
 */
#include "melvora_core/environment/base_folder.hpp"

#include <QStandardPaths>
#include <QString>
#include <cstdlib>

#include "platform/paths.hpp"

namespace melvora {

std::filesystem::path melvoraBaseFolder() {
#ifdef _WIN32
    // An unset or empty variable falls back to "C:"; with "D:" the result is D:\Melvora.
    const char* drive = std::getenv("SystemDrive");
    // "C:" alone is drive-relative; the root needs its separator.
    const std::string root = std::string(drive && *drive ? drive : "C:") + "\\";
    return std::filesystem::path(root) / "Melvora";
#else
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return pathFromQString(data) / "Melvora";
#endif
}

}  // namespace melvora
