#pragma once

#include <filesystem>

namespace melvora {

// The folder that holds everything the player stores: C:\Melvora on the system drive on
// Windows, the user's data folder elsewhere (~/.local/share/Melvora on Linux). Only the
// entry point asks for it; everything below receives it.
std::filesystem::path melvoraBaseFolder();

}  // namespace melvora
