#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <qcoro/qcorotask.h>

#include "features/authentication/domain/entities/player_data.hpp"
#include "features/player/domain/entities/mix.hpp"
#include "features/player/domain/entities/song.hpp"
#include "melvora_core/failures/error_model.hpp"
#include "platform/audio/audio_player.hpp"
#include "platform/cubit.hpp"
#include "platform/stream.hpp"

namespace melvora {

class ConnectivityCubit;
class DownloadCubit;
class PlayerPageAudio;
class ReproductionAlgorithmCubit;
class ServiceLocator;
class VolumeManager;

struct PlayerPageLoading {
    friend bool operator==(const PlayerPageLoading&, const PlayerPageLoading&) = default;
};

struct PlayerPageReady {
    MixPtr mix;  // compared by identity, like every entity
    bool canPause = false;
    bool canSkip = false;
    friend bool operator==(const PlayerPageReady&, const PlayerPageReady&) = default;
};

struct PlayerPageError {
    ErrorModel error;
    friend bool operator==(const PlayerPageError&, const PlayerPageError&) = default;
};

using PlayerPageState = std::variant<PlayerPageLoading, PlayerPageReady, PlayerPageError>;

// The conditions the page warns about (feadbackProvided thanks for feedback).
// noSoundDevice stands while the player finds no sound device, and goes when one opens.
enum class WarningEnum { noInternet, audioVolume, audioMuted, feadbackProvided, noSoundDevice };

// The player page's state holder: prepares playback of the selected mix, publishes what the
// page shows and keeps the page's warnings. One per page; owned through a shared_ptr (its
// running operations keep it alive and publish nothing once it is closed).
class PlayerPageCubit final : public Cubit<PlayerPageState>,
                              public std::enable_shared_from_this<PlayerPageCubit> {
public:
    // Volumes below this many per cent raise the low-volume warning.
    static constexpr int lowVolumePercent = 20;
    static constexpr std::chrono::milliseconds samePredictorWait{500};

    struct Dependencies {
        // The zone's data (the authentication holder's state); none when not signed in.
        std::function<std::optional<PlayerData>()> playerData;
        // The selected mix (the mix holder's state); null before the first selection.
        std::function<MixPtr()> selectedMix;
        std::shared_ptr<PlayerPageAudio> audio;
        std::shared_ptr<ConnectivityCubit> connectivity;
        std::shared_ptr<DownloadCubit> downloads;
        std::shared_ptr<ReproductionAlgorithmCubit> predictor;
        std::shared_ptr<VolumeManager> volume;

        // From the registered services: AuthenticationCubit, MixCubit, MVAudioHandler,
        // ConnectivityCubit, DownloadCubit, ReproductionAlgorithmCubit and VolumeManager.
        static Dependencies fromLocator(ServiceLocator& locator);
    };

    explicit PlayerPageCubit(Dependencies dependencies);
    ~PlayerPageCubit() override;

    // Prepares the predictor for the selected mix (or, when it already works on that mix,
    // waits 500 ms), publishes the ready state, starts the warnings check and follows the
    // sound output from then on. Any failure publishes PlayerPageError. Never throws.
    QCoro::Task<> initialize();
    // Publishes PlayerPageReady with the selected mix and the zone's permissions; a failure
    // while building it publishes PlayerPageError. Throws std::logic_error without zone data.
    void play();

    // The warnings in the order they were raised; replays the latest set.
    ReplayStream<std::vector<WarningEnum>>& warnings() noexcept { return warnings_; }
    const std::vector<WarningEnum>& currentWarnings() const noexcept { return current_; }
    void removeWarning(WarningEnum warning);
    void addFeedbackWarning();

    // The song playing now. Throws std::runtime_error("There is no current song") when the
    // current item is not a song, and what finding it in the mix throws.
    SongPtr currentSong() const;

    const Dependencies& dependencies() const noexcept { return deps_; }
    bool isOnline() const;

    void close() override;

private:
    QCoro::Task<> warningsCheck();
    void addWarnings(const std::vector<WarningEnum>& found);
    void onSoundOutput(SoundOutput output);

    Dependencies deps_;
    std::vector<WarningEnum> current_;
    ReplayStream<std::vector<WarningEnum>> warnings_{std::vector<WarningEnum>{}};
    Subscription soundOutputSubscription_;
};

}  // namespace melvora
