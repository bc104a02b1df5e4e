#pragma once

#include <filesystem>
#include <string_view>

namespace melvora {

// Packaged assets ship in an "assets" folder beside the executable: the build copies it
// there, and on Windows it sits beside the .exe. A Linux installation keeps the executable
// in <prefix>/bin and its data in <prefix>/share/melvora-player.

// The file of the asset `relative` ("assets/audio/..." as the programme names it, with
// "/"), looked for under `applicationDir`, then under `applicationDir`/../share/melvora-player,
// then under the source tree the program was built from (test and benchmark programs in the
// build tree). Throws PlatformException when none holds the file.
std::filesystem::path packagedAssetPath(std::string_view relative,
                                        const std::filesystem::path& applicationDir);

// The same under the running application's folder (QCoreApplication::applicationDirPath;
// the Qt application must exist).
std::filesystem::path packagedAssetPath(std::string_view relative);

}  // namespace melvora
