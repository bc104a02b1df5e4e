/*
 * Takes the player from the splash screen to the player page: authentication, update check,
 * removal of old data, session, mixes, announcements and first song, in that order. startApp
 * drives the sequence, and its helper steps answer with a bool or an optional; a negative answer
 * means the step has already dealt with the failure, so startApp just stops. Failures of the
 * update check and the data removal are only logged. Later steps build on earlier ones: the
 * heartbeat needs a session, and the first song is checked against the current mix.
 */
#include "features/splash/presentation/cubits/splash_page_cubit.hpp"

#include <chrono>
#include <stdexcept>
#include <string>

#include "features/advertisements/domain/cubits/announcement_cubit.hpp"
#include "features/authentication/domain/cubits/authentication_cubit.hpp"
#include "features/common/routes/routes.hpp"
#include "features/config/domain/cubits/auto_update_cubit.hpp"
#include "features/player/domain/audio_handler/mv_audio_handler.hpp"
#include "features/player/domain/cubits/mix_cubit.hpp"
#include "features/player/domain/cubits/reproduction_algorithm_cubit.hpp"
#include "features/player/domain/utils/mix_utils.hpp"
#include "features/sessions/domain/cubits/session_cubit.hpp"
#include "melvora_core/environment/melvora_environment.hpp"
#include "melvora_core/failures/error_model.hpp"
#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/failures/failures.hpp"
#include "melvora_core/logger/logger.hpp"
#include "platform/clock.hpp"
#include "platform/detach.hpp"
#include "platform/error_text.hpp"
#include "platform/stack_trace.hpp"

namespace melvora {

namespace {

constexpr std::chrono::milliseconds settleDelay{1100};

// Every model of the sequence offers the retry after the same delay.
void showError(std::string title, std::string description, std::exception_ptr error,
               StackTrace stackTrace = StackTrace::current(1)) {
    navigateTo(Routes::error, ErrorModel(std::move(title), std::move(description), std::move(error),
                                         std::move(stackTrace), ErrorModel::defaultRetryDelay));
}

// Finds the type by rethrowing and catching, so classes derived from E match too and other types
// give null. The error itself must not be null, since rethrowing a null exception_ptr is
// undefined.
template <class E>
const E* as(const std::exception_ptr& error) noexcept {
    try {
        std::rethrow_exception(error);
    } catch (const E& typed) {
        return &typed;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

// Nothing runs until startApp is called. The object must be owned by a shared_ptr by then, because
// startApp takes shared_from_this.
SplashPageCubit::SplashPageCubit(std::shared_ptr<AnnouncementCubit> announcementCubit,
                                 std::shared_ptr<AuthenticationCubit> authenticationCubit,
                                 std::shared_ptr<AutoUpdateCubit> autoUpdateCubit,
                                 std::shared_ptr<MVAudioHandler> audioHandler,
                                 std::shared_ptr<MixCubit> mixCubit,
                                 std::shared_ptr<ReproductionAlgorithmCubit> predictorCubit,
                                 std::shared_ptr<SessionCubit> sessionCubit,
                                 SyncAllContent syncAllContent, CheckDownloads checkDownloads)
    : Cubit(SplashPageLoading{}),
      announcementCubit_(std::move(announcementCubit)),
      authenticationCubit_(std::move(authenticationCubit)),
      autoUpdateCubit_(std::move(autoUpdateCubit)),
      audioHandler_(std::move(audioHandler)),
      mixCubit_(std::move(mixCubit)),
      predictorCubit_(std::move(predictorCubit)),
      sessionCubit_(std::move(sessionCubit)),
      syncAllContent_(std::move(syncAllContent)),
      checkDownloads_(std::move(checkDownloads)) {}

SplashPageCubit::~SplashPageCubit() = default;

QCoro::Task<> SplashPageCubit::startApp() {
    // The sequence outlives the view that started it when a navigation from elsewhere
    // (a 402 answer, a failed token refresh) replaces the splash screen meanwhile.
    const auto self = shared_from_this();
    try {
        logger("App Startup version: " + std::string(MelvoraEnvironment::appVersion));
        if (!co_await authenticate()) {
            co_return;
        }

        // The player can work without an update check, so a failure here is logged and start-up
        // goes on.
        try {
            co_await autoUpdateCubit_->initialize();
            logger("Auto update checked.");
        } catch (...) {
            logger("It was not possible to auto update the App: " +
                       errorText(std::current_exception()),
                   LogLevel::warning);
        }

        try {
            co_await authenticationCubit_->deleteOldData();
        } catch (...) {
            logger("There was an error deleting old data. " + errorText(std::current_exception()),
                   LogLevel::warning);
        }

        if (!co_await startSession()) {
            co_return;
        }

        // The wait does not depend on what follows, so a start with stored mixes is held back by
        // the same 1.1 seconds as one that has to sync.
        co_await clock().wait(settleDelay);

        // Three outcomes: empty means an error page was already requested, false means stored
        // mixes were used, true means a content sync ran. The first test below asks whether there
        // is a value, the second what it is; only false leads to the announcements being
        // initialized here.
        const std::optional<bool> synced = co_await loadProgramme();
        if (!synced) {
            co_return;
        }

        if (!*synced) {
            try {
                co_await announcementCubit_->init();
            } catch (...) {
                showError(
                    "It was not possible to initialize the announcements",
                    "There was an issue initializing the announcements:", std::current_exception());
                co_return;
            }
        }

        if (!co_await queueFirstSong()) {
            co_return;
        }

        // Started but not awaited, so the player page does not wait for the download check to
        // finish.
        detach(checkDownloads_());
        navigateTo(Routes::player);
    } catch (...) {
        // Only a navigation itself can fail here; the sequence promises not to throw.
        logger("The start-up sequence failed: " + errorText(std::current_exception()),
               LogLevel::error, std::current_exception());
    }
}

// The failure is kept in a variable because the clean-up awaits, which a catch block does not
// allow. A token not found or not refreshed leads to clean-up and logout without an error page
// from here; any other failure shows one.
QCoro::Task<bool> SplashPageCubit::authenticate() {
    std::exception_ptr failure;
    try {
        co_await authenticationCubit_->initialize();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const auto* refused = as<AuthenticationException>(failure);
        if (refused && (refused->issue() == AuthenticationExceptionIssue::notFound ||
                        refused->issue() == AuthenticationExceptionIssue::notRefreshed)) {
            // No usable token: nothing of another zone may stay behind for the next one.
            co_await mixCubit_->clearMixes();
            co_await announcementCubit_->clear();
            // Comes last, so it is reached only when both the mixes and the announcements have
            // been cleared.
            co_await authenticationCubit_->logout();
        } else {
            showError("It was not possible to authenticate", "Please contact support", failure);
        }
        co_return false;
    }
    const PlayerData& data = *authenticationCubit_->state();
    logger("Authentication successful. Account: " + data.brandName + " - zone: " + data.shopName);
    co_return true;
}

// Success needs only a session object, not a finished registration. A 402 answer opens the
// suspended page and starts no heartbeat; after any other registration failure the timer still
// starts. Its callback holds its own copy of syncAllContent_, so it does not depend on this cubit
// staying alive.
QCoro::Task<bool> SplashPageCubit::startSession() {
    std::exception_ptr failure;
    try {
        co_await sessionCubit_->init();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure && sessionCubit_->state()) {
        // Null after a successful registration, hence the test before as, which must not be given
        // a null pointer.
        const std::exception_ptr refused = sessionCubit_->registrationFailure();
        const auto* remote = refused ? as<RemoteRequestException>(refused) : nullptr;
        if (remote && remote->statusCode() == 402) {
            navigateTo(Routes::error, ErrorModel::suspendedPlayer(refused, StackTrace::current()));
            co_return false;
        }
        // Any other failed registration (no network yet, an answer that does not read, a
        // bucket that cannot be written) was logged; the heartbeat registers the session
        // once it can, and the shop keeps its music meanwhile.
        sessionCubit_->registerTimer([sync = syncAllContent_] { return sync(true); });
        co_return true;
    }
    // No session could be made at all: a heartbeat would have nothing to report.
    if (!failure) {
        // init returned without throwing yet left no session, so the reason is the one the session
        // cubit kept.
        failure = sessionCubit_->registrationFailure();
    }
    showError("It was not possible starting the session", "Please contact support", failure);
    co_return false;
}

QCoro::Task<std::optional<bool>> SplashPageCubit::loadProgramme() {
    bool synced = false;
    try {
        if (co_await mixCubit_->hasMixes()) {
            co_await mixCubit_->initializeMix();
            // The exception is built for the error page and not thrown: a throw would land in the
            // catch below and show the general mix message instead.
            if (!mixCubit_->hasSongs()) {
                showError("No music content", "No music content description",
                          std::make_exception_ptr(std::runtime_error("No music content")));
                co_return std::nullopt;
            }
            co_await predictorCubit_->init(currentMix());
        } else {
            // The inner try sends a sync failure to navigateToError with its original exception,
            // before the outer catch could replace it with the general mix page.
            std::exception_ptr syncFailure;
            try {
                co_await syncAllContent_(false);
            } catch (...) {
                syncFailure = std::current_exception();
            }
            if (syncFailure) {
                navigateToError(syncFailure);
                co_return std::nullopt;
            }
            synced = true;
        }
        // Serves both paths as a check as well as for the log: if no mix is current even after a
        // sync, currentMix throws and the result is empty, not true.
        const MixPtr mix = currentMix();
        logger("Mix initialized. Mix " + mix->title + " has " + std::to_string(totalSongs(*mix)) +
               " songs.");
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (as<NoMusicContentFailure>(failure)) {
            navigateToError(failure);
        } else {
            showError("It was not possible to initialize the Mix",
                      "There was an issue initializing the Mix:", failure);
        }
        co_return std::nullopt;
    }
    co_return synced;
}

// Turns a missing mix into an exception, so callers can dereference the result without a test. The
// calls stand inside try blocks that show an error page.
MixPtr SplashPageCubit::currentMix() const {
    MixPtr mix = mixCubit_->currentMix();
    if (!mix) {
        throw std::logic_error("There is no current mix");
    }
    return mix;
}

// The handler is first asked to make sure a song is added, and only then is the current one
// compared with the mix. With songs 1, 2 and 3 in the mix, a current song 2 stays and a current
// song 7 is skipped, unless silence is playing, which is left alone. A missing mix or a failing
// handler shows the error page and gives false.
QCoro::Task<bool> SplashPageCubit::queueFirstSong() {
    try {
        co_await audioHandler_->ensureAddNewSong();
        const MixPtr mix = currentMix();
        const auto songId = audioHandler_->currentSongId();
        if (!containsSong(*mix, songId) && !audioHandler_->playingSilence()) {
            // A song left over from another mix must not play.
            co_await audioHandler_->skipToNext(MVAudioHandler::SkipOptions{.pushEvents = false});
        }
    } catch (...) {
        showError("It was not possible to initialize the player",
                  "There was an issue initializing the player:", std::current_exception());
        co_return false;
    }
    co_return true;
}

}  // namespace melvora
