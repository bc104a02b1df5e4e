/*
 * Runs a real audio handler over in-memory fakes, so a test can steer its inputs and read back
 * what it did. SetUp fills the service locator and builds the collaborators, but no handler; the
 * test then calls createHandler or startPlaying, which pass those collaborators to
 * MVAudioHandler::initAudioService. The fixture keeps a shared pointer to each fake, so a field
 * such as failAll, delay or songs can still be changed while the handler runs. Coroutines are
 * driven through run and drain, and time moves through the virtual clock.
 */
#pragma once

#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "features/authentication/domain/cubits/authentication_cubit.hpp"
#include "features/authentication/domain/repositories/authentication_repository.hpp"
#include "features/download/domain/cubits/download_cubit.hpp"
#include "features/download/domain/repositories/download_repository.hpp"
#include "features/events/domain/cubits/event_cubit.hpp"
#include "features/events/domain/repositories/event_repository.hpp"
#include "features/player/domain/audio_handler/mv_audio_handler.hpp"
#include "features/player/domain/cubits/reproduction_algorithm_cubit.hpp"
#include "features/sessions/domain/cubits/session_cubit.hpp"
#include "features/sessions/domain/repositories/session_repository.hpp"
#include "melvora_core/logger/logger_service.hpp"
#include "platform/router/router.hpp"
#include "platform/service_locator.hpp"
#include "support/blank_router.hpp"
#include "support/bucket_fixture.hpp"
#include "support/fake_audio_player.hpp"
#include "support/fake_volume_manager.hpp"
#include "tests/features/player/content_fixtures.hpp"

namespace melvora::testing {

// Keeps every log line in memory, with its level.
class RecordingLogger final : public LoggerService {
public:
    struct Line {
        LogLevel level;
        std::string text;
    };
    // The override is noexcept, so an exception from push_back, such as running out of memory,
    // would end the program; it is swallowed and that line is lost. The exception pointer passed
    // in is not kept, so tests can match on level and text alone.
    void log(const std::string& text, const std::exception_ptr&, LogLevel level) noexcept override {
        try {
            lines.push_back({level, text});
        } catch (...) {
        }
    }
    // Lines at `level` holding `part`.
    std::size_t count(LogLevel level, const std::string& part) const {
        std::size_t n = 0;
        for (const auto& line : lines) {
            // The comparison yields a bool that adds 0 or 1. An empty `part` is found in any text,
            // so it counts all lines of the level.
            n += line.level == level && line.text.find(part) != std::string::npos;
        }
        return n;
    }
    std::vector<Line> lines;
};

// Accepts any pin and answers both player data calls with a copy of `data`. A test changes what
// the login sees by editing `data` and initializing the cubit again, as setPermissions does.
class FakeAuthenticationRepository final : public AuthenticationRepository {
public:
    QCoro::Task<> validatePin(std::string) override { co_return; }
    QCoro::Task<> initializeToken() override { co_return; }
    QCoro::Task<std::string> refreshToken() override { co_return std::string(); }
    QCoro::Task<> deleteToken() override { co_return; }
    QCoro::Task<PlayerData> fetchPlayerData() override { co_return PlayerData(data); }
    QCoro::Task<> refreshPlayerData() override { co_return; }
    QCoro::Task<PlayerData> getOldPlayerData() override { co_return PlayerData(data); }
    QCoro::Task<> deleteOldData(std::vector<std::filesystem::path>) override { co_return; }

    // SetUp asserts that exactly these two permissions arrive and that they allow both skipping
    // and pausing, so a change to the list must be matched there.
    PlayerData data{"player", "account", "Brand", "Shop", {"skip_song", "pause_song"}};
};

// Resolves every URL to itself (a remote source) unless told otherwise; a URL can be made
// to fail, or to answer only after a wait on the clock.
class FakeDownloadRepository final : public DownloadRepository {
public:
    QCoro::Task<> downloadFile(std::string) override { co_return; }
    // The URL is taken by value because the coroutine may suspend on the clock, and a reference to
    // the caller's string could dangle by then.
    QCoro::Task<SourceFile> retrieveSourceFile(std::string url) override {
        // Recorded before the wait and the failure check, so requests that are still pending or
        // that fail are listed too, and a repeated URL is listed once per request.
        retrieved.push_back(url);
        if (delay.count() > 0) {
            co_await clock().wait(delay);
        }
        // Checked after the wait, so a test can change failAll or `failing` while a request is
        // pending and still decide its outcome. A failure wins over an entry in `local` for the
        // same URL.
        if (failAll || failing.count(url)) {
            throw std::runtime_error("The file is not available at the given URL");
        }
        const auto it = local.find(url);
        if (it != local.end()) {
            co_return SourceFile{SourceType::local, it->second};
        }
        co_return SourceFile{SourceType::remote, url};
    }
    QCoro::Task<> head(std::string url) override {
        heads.push_back(url);
        co_return;
    }
    QCoro::Task<> cleanFolders(std::vector<std::string>) override { co_return; }

    // Maps a URL to the path handed back as a local source; a URL without an entry is answered as
    // remote.
    std::map<std::string, std::string> local;
    std::set<std::string> failing;
    bool failAll = false;
    Microseconds delay{0};
    std::vector<std::string> retrieved;
    std::vector<std::string> heads;
};

// Hands out the songs it was given, then new songs of segment 7 with rising ids.
class ScriptedPredictor final : public ReproductionAlgorithmCubit {
public:
    QCoro::Task<> init(MixPtr) override { co_return; }
    // Each call is counted and its time stored before a song is chosen, so `calls` and `callTimes`
    // grow together. With two songs queued, the first two calls return those in order, the third
    // returns id 100 and the fourth id 101.
    SongPtr getNextSong(const DateTime& now) override {
        ++calls;
        callTimes.push_back(now);
        if (!songs.empty()) {
            SongPtr song = songs.front();
            songs.pop_front();
            return song;
        }
        // The length is read at each call, so changing nextLength affects songs made from then on,
        // not those already handed out.
        return makeSong(nextId++, 7, nextLength);
    }
    // A fixed answer that does not follow the queue: it stays 10 until a test sets `total`,
    // however many songs were handed out.
    std::int64_t totalSongs() const override { return total; }
    std::int64_t mixId() const override { return 1; }

    std::deque<SongPtr> songs;
    std::int64_t nextId = 100;
    std::int64_t nextLength = 180;
    std::int64_t total = 10;
    int calls = 0;
    std::vector<DateTime> callTimes;
};

class RecordingEventRepository final : public EventRepository {
public:
    struct Posted {
        DateTime at;
        Event event;
    };
    QCoro::Task<> post(Event event) override {
        // The clock is read when the event is posted, so a test can check when it was sent as well
        // as what it held.
        posted.push_back({clock().now(), std::move(event)});
        co_return;
    }
    std::vector<Posted> posted;
};

// Answers both calls with a default-constructed response at once, so the session cubit gets a
// result without any network.
class OfflineSessionRepository final : public SessionRepository {
public:
    QCoro::Task<SessionResponse> create(Session) override { co_return SessionResponse{}; }
    QCoro::Task<SessionResponse> update(Session) override { co_return SessionResponse{}; }
};

// The handler as the wiring builds it, over the fake player, with a scripted song chooser
// (or a real one), fake downloads, a recording event queue and a blank router.
class AudioHandlerTest : public BucketTest {
protected:
    // The locator entries for logging, routing, playlists, sessions and events are made before the
    // login, the downloads and the player are built. Those that follow are plain members, which
    // createHandler passes on directly.
    void SetUp() override {
        BucketTest::SetUp();
        auto& locator = ServiceLocator::instance();
        logs = std::make_shared<RecordingLogger>();
        locator.registerSingleton<LoggerService>(logs);
        router = makeBlankRouter("/player");
        locator.registerSingleton<Router>(router);
        // Registered as a factory rather than a singleton: each call of the lambda makes a
        // separate playlist.
        locator.registerFactory<ConcatenatingPlaylist>(
            [] { return std::make_shared<ConcatenatingPlaylist>(); });
        sessions = std::make_shared<SessionCubit>(std::make_shared<OfflineSessionRepository>(),
                                                  std::make_shared<FakeVolumeManager>(),
                                                  []() -> QCoro::Task<> { co_return; });
        locator.registerSingleton<SessionCubit>(sessions);
        events = std::make_shared<RecordingEventRepository>();
        locator.registerSingleton<EventCubit>(std::make_shared<EventCubit>(events));
        run(sessions->init());

        authRepository = std::make_shared<FakeAuthenticationRepository>();
        authentication = std::make_shared<AuthenticationCubit>(
            authRepository, AvailableDirectories(tempDir(), PlatformDirectories{}));
        run(authentication->initialize());
        // A failed ASSERT leaves SetUp at once. GoogleTest then skips the test body but still runs
        // TearDown, which works because `logs` and `sessions` are already set by this point and
        // resetting a null pointer does nothing.
        ASSERT_TRUE(authentication->isAuthenticated()) << "not authenticated";
        ASSERT_EQ(authentication->state()->permissions.size(), 2u);
        ASSERT_TRUE(authentication->canSkip() && authentication->canPause());
        downloadRepository = std::make_shared<FakeDownloadRepository>();
        downloads = std::make_shared<DownloadCubit>(downloadRepository);
        player = std::make_shared<FakeAudioPlayer>();
        scripted = std::make_shared<ScriptedPredictor>();
        // Both pointers name the same object: `scripted` gives tests its extra fields, while
        // `predictor` is what createHandler passes on. To use another chooser, assign `predictor`
        // before creating the handler.
        predictor = scripted;
        adverts = std::make_shared<Stream<ScheduledAdverts>>();
    }

    void TearDown() override {
        // The log is printed only for a failed test and only when it has fewer than 400 lines; a
        // longer one is left out entirely, not cut short.
        if (HasFailure() && logs->lines.size() < 400) {
            for (const auto& line : logs->lines) {
                std::cerr << logLevelName(line.level) << ' ' << line.text << '\n';
            }
        }
        // The fixture lets go of the handler before its player, and closes the sessions before the
        // base class takes down what it set up.
        handler.reset();
        player.reset();
        sessions->close();
        BucketTest::TearDown();
    }

    // What the wiring does: build, then register the handler. Again: a new handler over a
    // new player.
    void createHandler() {
        // The first call uses the player made in SetUp, so a test can prepare that one beforehand.
        // A later call replaces handler and player together and keeps the other collaborators.
        // Reassignment must be allowed first, because the registration at the end then replaces an
        // existing handler; the fixture does not switch it off again.
        if (handler) {
            ServiceLocator::instance().setAllowReassignment(true);
            handler.reset();
            player = std::make_shared<FakeAudioPlayer>();
        }
        handler = run(MVAudioHandler::initAudioService(authentication, downloads, player,
                                                       std::make_shared<ConcatenatingPlaylist>(),
                                                       predictor, adverts),
                      Advance::whenIdle);
        ServiceLocator::instance().registerSingleton<MVAudioHandler>(handler);
    }

    // What the start-up sequence does: queue the first song (which starts playback).
    void startPlaying() {
        createHandler();
        // Queues the song to its end, then drains the work this left behind, so the test starts
        // from a settled state.
        run(handler->ensureAddNewSong());
        drain();
    }

    // Editing the repository alone would not reach the cubit, so it is initialized again to fetch
    // the new list. This works before or after the handler is created, as both share the one
    // cubit.
    void setPermissions(std::vector<std::string> permissions) {
        authRepository->data.permissions = std::move(permissions);
        run(authentication->initialize());
    }

    void advance(Microseconds by) { virtualClock().advance(by); }

    // Gives an empty string both when there is no current route and when the route has no full
    // path.
    std::string errorRoute() const {
        const RouterState* current = router->current();
        return current && current->fullPath ? *current->fullPath : std::string();
    }

    // Picks events by the dynamic type of their data, so types derived from Kind match too, and
    // keeps the order of posting. The pointers refer to the recorded data, not to copies, so use
    // them while `posted` still holds its entries.
    template <class Kind>
    std::vector<const Kind*> postedOf() const {
        std::vector<const Kind*> found;
        for (const auto& posted : events->posted) {
            if (const auto* kind = dynamic_cast<const Kind*>(&posted.event.data())) {
                found.push_back(kind);
            }
        }
        return found;
    }

    std::shared_ptr<RecordingLogger> logs;
    std::shared_ptr<Router> router;
    std::shared_ptr<SessionCubit> sessions;
    std::shared_ptr<RecordingEventRepository> events;
    std::shared_ptr<FakeAuthenticationRepository> authRepository;
    std::shared_ptr<AuthenticationCubit> authentication;
    std::shared_ptr<FakeDownloadRepository> downloadRepository;
    std::shared_ptr<DownloadCubit> downloads;
    std::shared_ptr<FakeAudioPlayer> player;
    std::shared_ptr<ScriptedPredictor> scripted;
    std::shared_ptr<ReproductionAlgorithmCubit> predictor;
    std::shared_ptr<Stream<ScheduledAdverts>> adverts;
    std::shared_ptr<MVAudioHandler> handler;
};

}  // namespace melvora::testing
