#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <variant>

#include <qcoro/qcorotask.h>

#include "melvora_core/failures/error_model.hpp"
#include "platform/cubit.hpp"

namespace melvora {

class AutoUpdateRepository;

// No check has run yet.
struct AutoUpdateInitial {
    friend bool operator==(const AutoUpdateInitial&, const AutoUpdateInitial&) = default;
};
// A check has run. Each check makes a new one that equals no other, so every check
// reaches the listeners.
struct AutoUpdateChecked {
    std::uint64_t check = 0;  // counts the checks of the process
    friend bool operator==(const AutoUpdateChecked&, const AutoUpdateChecked&) = default;
};
// A check failed.
struct AutoUpdateError {
    ErrorModel error;
    friend bool operator==(const AutoUpdateError&, const AutoUpdateError&) = default;
};

using AutoUpdateState = std::variant<AutoUpdateInitial, AutoUpdateChecked, AutoUpdateError>;

// The update check: a hook that records that it ran; nothing is compared, downloaded or
// installed.
class AutoUpdateCubit final : public Cubit<AutoUpdateState> {
public:
    static constexpr const char* errorTitle = "AutoUpdate Error";
    static constexpr const char* errorDescription =
        "It was not possible to initialize the AutoUpdate";

    // `baseFolder` is where updates would be kept.
    AutoUpdateCubit(std::shared_ptr<AutoUpdateRepository> repository,
                    std::filesystem::path baseFolder);

    const std::filesystem::path& baseFolder() const noexcept { return baseFolder_; }

    // Publishes AutoUpdateChecked, or AutoUpdateError when that fails. Never throws.
    QCoro::Task<> initialize();

private:
    std::shared_ptr<AutoUpdateRepository> repository_;
    std::filesystem::path baseFolder_;
};

}  // namespace melvora
