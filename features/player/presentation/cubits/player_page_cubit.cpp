/*
 * Prepares playback of the selected mix and publishes the page's state along with a separate
 * stream of warnings. initialize readies the predictor, lets play publish the state, starts
 * warningsCheck without waiting for it and then listens to the sound output. The check and the
 * listener both feed current_, and each change to it republishes the whole list. Both coroutines
 * hold a shared pointer to the object and test isClosed after their waits, because the page may
 * close while they are suspended.
 */
#include "features/player/presentation/cubits/player_page_cubit.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "features/authentication/domain/cubits/authentication_cubit.hpp"
#include "features/download/domain/cubits/download_cubit.hpp"
#include "features/player/domain/audio_handler/mv_audio_handler.hpp"
#include "features/player/domain/cubits/mix_cubit.hpp"
#include "features/player/domain/cubits/reproduction_algorithm_cubit.hpp"
#include "features/player/domain/utils/media_item_extension.hpp"
#include "features/player/domain/utils/mix_utils.hpp"
#include "features/player/domain/volume/volume_manager.hpp"
#include "features/player/presentation/player_page_audio.hpp"
#include "melvora_core/domain_cubits/connectivity/connectivity_cubit.hpp"
#include "melvora_core/logger/logger.hpp"
#include "platform/clock.hpp"
#include "platform/detach.hpp"
#include "platform/error_text.hpp"
#include "platform/service_locator.hpp"
#include "platform/stack_trace.hpp"

namespace melvora {

PlayerPageCubit::Dependencies PlayerPageCubit::Dependencies::fromLocator(ServiceLocator& locator) {
    auto authentication = locator.get<AuthenticationCubit>();
    auto mixes = locator.get<MixCubit>();
    // The members are filled by position, so this list must follow their order of declaration. The
    // first two are closures that ask the holders at each call, so a later change of zone data or
    // mix is seen.
    return Dependencies{
        [authentication] { return authentication->state(); },
        [mixes] { return mixes->currentMix(); },
        std::make_shared<HandlerPlayerPageAudio>(locator.get<MVAudioHandler>()),
        locator.get<ConnectivityCubit>(),
        locator.get<DownloadCubit>(),
        locator.get<ReproductionAlgorithmCubit>(),
        locator.get<VolumeManager>(),
    };
}

PlayerPageCubit::PlayerPageCubit(Dependencies dependencies)
    : Cubit(PlayerPageLoading{}), deps_(std::move(dependencies)) {}

PlayerPageCubit::~PlayerPageCubit() = default;

QCoro::Task<> PlayerPageCubit::initialize() {
    // Keeps the object alive across the waits below. It must already be owned by a shared_ptr, or
    // this call throws std::bad_weak_ptr.
    auto self = shared_from_this();
    try {
        MixPtr mix = deps_.selectedMix();
        if (!mix) {
            throw std::logic_error("There is no selected mix");
        }
        if (deps_.predictor->mixId() == mix->id) {
            co_await clock().wait(samePredictorWait);
        } else {
            co_await deps_.predictor->init(mix);
        }
        // The page may have closed during either wait. Going on would publish from a closed holder
        // and open a subscription after close had already cancelled it.
        if (isClosed()) {
            co_return;
        }
        play();
        // Detached so that slow volume or network checks do not hold up the rest; the check
        // handles its own failures, so they cannot replace the ready state with an error.
        detach(warningsCheck());
        // initialize may run again, for instance after an error; the test keeps a single listener,
        // so one output change is not handled twice.
        if (!soundOutputSubscription_.isActive()) {
            // Cancelled with the holder, so the listener never outlives it.
            soundOutputSubscription_ = deps_.audio->soundOutputs().listen(
                [this](const SoundOutput& output) { onSoundOutput(output); });
        }
    } catch (...) {
        if (!isClosed()) {
            emit(PlayerPageError{
                ErrorModel("It was not possible to initialize the player",
                           "There was an error initializing the player:", std::current_exception(),
                           StackTrace::current(), ErrorModel::defaultRetryDelay)});
        }
    }
}

void PlayerPageCubit::play() {
    const std::optional<PlayerData> data = deps_.playerData();
    if (!data) {
        // Thrown outside the try below, so it leaves play; when initialize is the caller, its
        // handler turns it into the error state.
        throw std::logic_error("There is no player data");
    }
    try {
        MixPtr mix = deps_.selectedMix();
        if (!mix) {
            throw std::logic_error("There is no selected mix");
        }
        emit(PlayerPageReady{std::move(mix), PlayerDataUtils::canPause(*data),
                             PlayerDataUtils::canSkip(*data)});
    } catch (...) {
        // The failure ends here, so initialize still goes on to the warnings check and the sound
        // output.
        emit(PlayerPageError{ErrorModel("It was not possible to play.",
                                        "There was an error playing.", std::current_exception(),
                                        StackTrace::current(), ErrorModel::defaultRetryDelay)});
    }
}

QCoro::Task<> PlayerPageCubit::warningsCheck() {
    auto self = shared_from_this();
    try {
        // Gathered locally and added in one go, so listeners get one new set instead of one per
        // condition. If a step throws, what was found until then is dropped.
        std::vector<WarningEnum> found;
        if (co_await deps_.volume->isMuted()) {
            found.push_back(WarningEnum::audioMuted);
        }
        // Strictly below the limit: 19 raises the warning, 20 does not. It is tested apart from
        // muting, so both can stand together.
        if (co_await deps_.volume->getCurrentVolume() < lowVolumePercent) {
            found.push_back(WarningEnum::audioVolume);
        }
        // Must finish before isOnline is read, so that the answer reflects this check.
        co_await deps_.connectivity->checkConnectivity();
        if (!deps_.connectivity->isOnline()) {
            found.push_back(WarningEnum::noInternet);
        }
        if (!isClosed()) {
            addWarnings(found);
        }
    } catch (...) {
        logger("There was an error checking the warnings: " + errorText(std::current_exception()),
               LogLevel::error);
    }
}

void PlayerPageCubit::addWarnings(const std::vector<WarningEnum>& found) {
    for (WarningEnum warning : found) {
        // A warning that already stands keeps its place: audioMuted, noInternet joined by
        // noInternet, audioVolume becomes audioMuted, noInternet, audioVolume. The set is
        // published even when nothing was new.
        if (std::find(current_.begin(), current_.end(), warning) == current_.end()) {
            current_.push_back(warning);
        }
    }
    warnings_.add(current_);
}

void PlayerPageCubit::onSoundOutput(SoundOutput output) {
    if (isClosed()) {
        return;
    }
    const bool shown =
        std::find(current_.begin(), current_.end(), WarningEnum::noSoundDevice) != current_.end();
    if (output == SoundOutput::none) {
        addWarnings({WarningEnum::noSoundDevice});
    } else if (shown) {
        // Reached only while the warning stands; otherwise each report of a working output would
        // republish an unchanged set.
        removeWarning(WarningEnum::noSoundDevice);
    }
}

void PlayerPageCubit::removeWarning(WarningEnum warning) {
    // Removing a warning that is not in the list changes nothing, yet the list is still published.
    current_.erase(std::remove(current_.begin(), current_.end(), warning), current_.end());
    warnings_.add(current_);
}

void PlayerPageCubit::addFeedbackWarning() {
    addWarnings({WarningEnum::feadbackProvided});
}

SongPtr PlayerPageCubit::currentSong() const {
    const std::optional<MediaItem> item = deps_.audio->currentMediaItem();
    if (!item || !isSong(*item)) {
        throw std::runtime_error("There is no current song");
    }
    const MixPtr mix = deps_.selectedMix();
    if (!mix) {
        throw std::runtime_error("There is no current song");
    }
    // The item's id is text and must start with a number, or std::stoll throws. The segment id is
    // needed too, since one song may be listed in several segments.
    return findSong(*mix, std::stoll(item->id), segmentId(*item));
}

bool PlayerPageCubit::isOnline() const {
    // Without a connectivity holder the page counts as offline.
    return deps_.connectivity && deps_.connectivity->isOnline();
}

void PlayerPageCubit::close() {
    // The listener goes first, so no sound output report can add to the warnings stream once that
    // is closed.
    soundOutputSubscription_.cancel();
    warnings_.close();
    Cubit::close();
}

}  // namespace melvora
