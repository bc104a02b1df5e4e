#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "features/player/domain/entities/mix.hpp"
#include "platform/cubit.hpp"

namespace melvora {

class AnnouncementCubit;
class AuthenticationCubit;
class AutoUpdateCubit;
class MVAudioHandler;
class MixCubit;
class ReproductionAlgorithmCubit;
class SessionCubit;

// The splash screen's only state: the start-up sequence publishes nothing else.
struct SplashPageLoading {
    friend bool operator==(const SplashPageLoading&, const SplashPageLoading&) = default;
};
using SplashPageState = SplashPageLoading;

// Runs the start-up sequence behind the splash screen: authenticates the zone, checks for
// updates, clears old data, starts the session, loads the stored programme (or fetches it),
// prepares the advert scheduler, queues the first song and opens the player screen. Every
// way out is a navigation: the PIN screen without a usable token, the error screen
// otherwise. One holder is made for each splash view and runs the sequence once.
class SplashPageCubit final : public Cubit<SplashPageState>,
                              public std::enable_shared_from_this<SplashPageCubit> {
public:
    // The full content sync; throws only when `silentFail` is false.
    using SyncAllContent = std::function<QCoro::Task<>(bool silentFail)>;
    // The download check; never throws.
    using CheckDownloads = std::function<QCoro::Task<>()>;

    SplashPageCubit(std::shared_ptr<AnnouncementCubit> announcementCubit,
                    std::shared_ptr<AuthenticationCubit> authenticationCubit,
                    std::shared_ptr<AutoUpdateCubit> autoUpdateCubit,
                    std::shared_ptr<MVAudioHandler> audioHandler,
                    std::shared_ptr<MixCubit> mixCubit,
                    std::shared_ptr<ReproductionAlgorithmCubit> predictorCubit,
                    std::shared_ptr<SessionCubit> sessionCubit, SyncAllContent syncAllContent,
                    CheckDownloads checkDownloads);
    ~SplashPageCubit() override;

    // The whole sequence. Never throws: every failure becomes a navigation. The holder must
    // be owned by a shared_ptr; it keeps itself alive until the sequence ends, so the view
    // that started it may go away meanwhile (a navigation from elsewhere replaces it).
    QCoro::Task<> startApp();

private:
    // Step two: false when the sequence must stop (a navigation was made).
    QCoro::Task<bool> authenticate();
    // Step five: false when the sequence must stop (a suspended player, or no session could
    // be made). A registration that failed otherwise keeps the heartbeat, which retries it.
    QCoro::Task<bool> startSession();
    // Step seven: whether it ran the full sync, or nothing when the sequence must stop.
    QCoro::Task<std::optional<bool>> loadProgramme();
    QCoro::Task<bool> queueFirstSong();
    // The selected mix; throws std::logic_error when there is none.
    MixPtr currentMix() const;

    std::shared_ptr<AnnouncementCubit> announcementCubit_;
    std::shared_ptr<AuthenticationCubit> authenticationCubit_;
    std::shared_ptr<AutoUpdateCubit> autoUpdateCubit_;
    std::shared_ptr<MVAudioHandler> audioHandler_;
    std::shared_ptr<MixCubit> mixCubit_;
    std::shared_ptr<ReproductionAlgorithmCubit> predictorCubit_;
    std::shared_ptr<SessionCubit> sessionCubit_;
    SyncAllContent syncAllContent_;
    CheckDownloads checkDownloads_;
};

}  // namespace melvora
