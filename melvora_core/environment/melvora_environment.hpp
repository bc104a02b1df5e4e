#pragma once

#include <string_view>

#include "melvora_core/environment/build_settings.hpp"

namespace melvora {

// Settings fixed at build time (CMake cache variables); the program reads no configuration.
struct MelvoraEnvironment {
    static constexpr std::string_view errorReportingDsn = build_settings::errorReportingDsn;
    static constexpr std::string_view apiBaseUrl = build_settings::apiBaseUrl;
    static constexpr std::string_view helpCenterUrl = build_settings::helpCenterUrl;
    static constexpr std::string_view signUpUrl = build_settings::signUpUrl;
    static constexpr std::string_view locationFeedbackUrl = build_settings::locationFeedbackUrl;
    static constexpr std::string_view appVersion = build_settings::appVersion;
    // Demo builds only (empty in the product): "host=address:port;..." and the path of a
    // PEM root certificate trusted besides the usual ones.
    static constexpr std::string_view hostMap = build_settings::hostMap;
    static constexpr std::string_view extraRootCertificate = build_settings::extraRootCertificate;
};

}  // namespace melvora
