#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <qcoro/qcorotask.h>

#include "features/authentication/domain/entities/player_data.hpp"
#include "features/common/routes/routes.hpp"
#include "features/player/domain/entities/mix.hpp"
#include "melvora_core/failures/error_model.hpp"
#include "platform/cubit.hpp"

namespace melvora {

class ReproductionAlgorithmCubit;
class ServiceLocator;

struct LibraryPageLoading {
    friend bool operator==(const LibraryPageLoading&, const LibraryPageLoading&) = default;
};

struct LibraryPageReady {
    std::vector<SimpleMix> mixes;  // in the mix holder's order
    friend bool operator==(const LibraryPageReady&, const LibraryPageReady&) = default;
};

struct LibraryPageError {
    ErrorModel error;
    friend bool operator==(const LibraryPageError&, const LibraryPageError&) = default;
};

using LibraryPageState = std::variant<LibraryPageLoading, LibraryPageReady, LibraryPageError>;

// The library page's state holder: lists the zone's mixes and switches the music to another
// one. One per page; owned through a shared_ptr (its running operations keep it alive and
// publish nothing once it is closed).
class LibraryPageCubit final : public Cubit<LibraryPageState>,
                               public std::enable_shared_from_this<LibraryPageCubit> {
public:
    static constexpr const char* selectFailureTitle = "It was not possible to select the mix";
    static constexpr const char* selectFailureDescription =
        "There was an error preparing the new mix";

    struct Dependencies {
        // MixCubit::listMixes: never empty; throws when there is nothing to list.
        std::function<QCoro::Task<std::vector<SimpleMix>>()> listMixes;
        // The selected mix (the mix holder's state); null before the first selection.
        std::function<MixPtr()> selectedMix;
        // MixCubit::selectMix.
        std::function<QCoro::Task<>(std::int64_t)> selectMix;
        std::shared_ptr<ReproductionAlgorithmCubit> predictor;
        // The audio handler's skip to the next item without events.
        std::function<QCoro::Task<>()> skipWithoutEvents;
        // The zone's data (the authentication holder's state); none when not signed in.
        std::function<std::optional<PlayerData>()> playerData;
        std::function<void(Routes)> navigate = [](Routes route) { navigateTo(route); };
        std::function<void(std::exception_ptr)> showError = navigateToError;

        // From the registered services: MixCubit, ReproductionAlgorithmCubit, MVAudioHandler
        // and AuthenticationCubit; navigation through the registered router.
        static Dependencies fromLocator(ServiceLocator& locator);
    };

    explicit LibraryPageCubit(Dependencies dependencies);

    // Publishes the mixes; when they cannot be listed, shows the failure on the error page
    // and keeps the state. Never throws.
    QCoro::Task<> prepareMixes();
    // The mix that plays already: back to the player page. Another one: selected, the song
    // chooser restarted on it and the handler moved on to its first song (no skip is
    // reported), then back to the player page; a failure on the way publishes
    // LibraryPageError and the music that played goes on. A choice made while another one
    // is still being prepared is ignored. Never throws.
    QCoro::Task<> selectMix(std::int64_t mixId);

    bool selecting() const noexcept { return selecting_; }
    const Dependencies& dependencies() const noexcept { return deps_; }

private:
    Dependencies deps_;
    bool selecting_ = false;
};

}  // namespace melvora
