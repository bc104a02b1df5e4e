// What the player page costs while music plays: repaints per second of each widget and the
// process's CPU time, with positions arriving at the engine's own rate.
// A plain program: the figure needs a shown window and a stretch of real time.
//
//   QT_QPA_PLATFORM=xcb xvfb-run -a build/bench/player_page_bench [seconds=30] [width height]
//
// The page is shown with a ready mix; a song of 3:30 "plays": a position every 250 ms (the
// rate MpvAudioPlayer reports), a new song every 60 s. Every paint event is counted by the
// object name of the widget painted (its class when unnamed). The page should repaint the
// position text once a second, the progress track once per pixel gained, and nothing else.


#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "design_system/theme/melvora_theme.hpp"
#include "features/download/domain/cubits/download_cubit.hpp"
#include "features/l10n/app_localizations.hpp"
#include "features/player/domain/cubits/reproduction_algorithm_cubit.hpp"
#include "features/player/presentation/cubits/player_page_cubit.hpp"
#include "features/player/presentation/player_page.hpp"
#include "features/player/presentation/player_page_audio.hpp"
#include "melvora_core/domain_cubits/connectivity/connectivity_cubit.hpp"
#include "bench/process_cpu.hpp"
#include "platform/clock.hpp"
#include "platform/detach.hpp"
#include "platform/service_locator.hpp"
#include "platform/system_clock.hpp"
#include "support/fake_volume_manager.hpp"
#include "tests/features/player/content_fixtures.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;

// A song that plays by the wall clock, as the engine would publish it.
class TimedAudio : public PlayerPageAudio {
public:
    ReplayStream<MediaItem>& currentItems() override { return items_; }
    Stream<Microseconds>& positions() override { return positions_; }
    ReplayStream<PlaybackState>& playbackStates() override { return states_; }
    ReplayStream<SoundOutput>& soundOutputs() override { return outputs_; }
    std::optional<MediaItem> currentMediaItem() const override { return current_; }
    // Each song claims 210 s, or 210,000,000 microseconds, but start() replaces it after 60 s, so
    // positions stay below a third of the track.
    std::optional<Microseconds> duration() const override { return Microseconds(210s); }
    bool playing() const override { return true; }
    bool playingSilence() const override { return false; }
    bool playingAdvert() const override { return false; }
    // Completes at once and changes nothing, so a pause asked for by the page would not stop the
    // ticks.
    QCoro::Task<> pause() override { co_return; }
    QCoro::Task<> skipToNext() override { co_return; }

    // Publishes the playing state and the first song, then leaves the rest to tick_. Call it once:
    // a second call would connect a second handler to the same timer. Ticks arrive only while an
    // event loop runs.
    void start() {
        PlaybackState playing;
        playing.playing = true;
        states_.add(playing);
        nextSong();
        // The handler holds a bare this with no context object. That works because tick_ is a
        // member, so the connection ends together with the object it points to.
        QObject::connect(&tick_, &QTimer::timeout, [this] {
            const auto played = std::chrono::milliseconds(sinceStart_.elapsed());
            // A song change takes the place of a position here: ticks near 250, 500 and so on up
            // to 59,750 ms publish positions, and the first at or after 60,000 ms calls
            // nextSong().
            if (played >= 60s) {
                nextSong();
                return;
            }
            // The position comes from sinceStart_, not from a count of ticks, so late ticks add no
            // drift: 1,250 ms elapsed is sent as 1,250,000 microseconds.
            positions_.add(std::chrono::duration_cast<Microseconds>(played));
        });
        tick_.start(250ms);
    }

private:
    void nextSong() {
        ++song_;
        MediaItem item;
        item.id = std::to_string(song_);
        item.title = "Song number " + std::to_string(song_);
        item.artist = "The Bench Players";
        // Set before items_ publishes, so a listener that calls currentMediaItem() while handling
        // the new item finds the same song.
        current_ = item;
        items_.add(std::move(item));
        // The next tick measures from here. No position of zero is sent; the first one follows
        // about 250 ms later.
        sinceStart_.start();
    }

    ReplayStream<MediaItem> items_;
    Stream<Microseconds> positions_;
    ReplayStream<PlaybackState> states_{PlaybackState{}};
    ReplayStream<SoundOutput> outputs_{SoundOutput::device};
    std::optional<MediaItem> current_;
    QTimer tick_;
    QElapsedTimer sinceStart_;
    int song_ = 0;
};

class ReadyPredictor : public ReproductionAlgorithmCubit {
public:
    // Finishes without suspending, so nothing waits for the mix. The mix must not be null, and
    // mixId() stays 0 until this has run.
    QCoro::Task<> init(MixPtr mix) override {
        id_ = mix->id;
        co_return;
    }
    SongPtr getNextSong(const DateTime&) override { throw std::logic_error("not used here"); }
    std::int64_t totalSongs() const override { return 0; }
    std::int64_t mixId() const override { return id_; }

private:
    std::int64_t id_ = 0;
};

class WiredMonitor : public ConnectivityMonitor {
public:
    QCoro::Task<ConnectionKind> currentConnection() override { co_return ConnectionKind::ethernet; }
};

// Paint events by widget name.
class PaintCounter : public QObject {
public:
    // Installed on the application, it sees events before their targets do. Widgets that share a
    // name, or unnamed ones of one class, add to the same count.
    bool eventFilter(QObject* target, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            const QString name = target->objectName().isEmpty()
                                     ? QString(target->metaObject()->className())
                                     : target->objectName();
            ++counts[name.toStdString()];
        }
        // False passes the event on; true would swallow the paint and leave the widget undrawn.
        return false;
    }
    std::map<std::string, long> counts;
};

// Finds the VmRSS line and reads its number: "VmRSS:   84512 kB" gives 84512, since extraction
// skips the blanks and stops before the unit. Returns 0 where the file or the line does not exist.
long residentKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            std::istringstream value(line.substr(6));
            long kb = 0;
            value >> kb;
            return kb;
        }
    }
    return 0;
}

}  // namespace
}  // namespace melvora

int main(int argc, char** argv) {
    using namespace melvora;
    QApplication app(argc, argv);
    // Text that is not a number becomes 0 and is raised to 1, so the rates below are never taken
    // over an empty interval.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    // The size counts only when both numbers are given; a width alone leaves 1280x800.
    const int width = argc > 3 ? std::atoi(argv[2]) : 1280;
    const int height = argc > 3 ? std::atoi(argv[3]) : 800;

    ServiceLocator::instance().registerSingleton<Clock>(std::make_shared<SystemClock>());
    MelvoraTheme::loadFonts();
    AppLocalizations::installForPreferredLanguages({"en-US"});

    MixPtr mix = testing::makeMix(
        7, {testing::makeRadio(1, {testing::makeSegment(11, testing::makeSongs(11, 40))})});
    mix->title = "Morning Coffee";
    auto audio = std::make_shared<TimedAudio>();
    auto volume = std::make_shared<testing::FakeVolumeManager>();
    volume->volume = 80;
    auto cubit = std::make_shared<PlayerPageCubit>(PlayerPageCubit::Dependencies{
        [] {
            return std::optional<PlayerData>(
                PlayerData{"42", "acc-7", "Brand Co", "Main Street", {"skip_song", "pause_song"}});
        },
        [mix] { return mix; },
        audio,
        std::make_shared<ConnectivityCubit>(std::make_shared<WiredMonitor>()),
        std::make_shared<DownloadCubit>(nullptr),
        std::make_shared<ReadyPredictor>(),
        volume,
    });

    PlayerPageActions actions;
    // The cover comes from the program's built-in resources, so no network time enters the
    // figures.
    actions.loadCover = [](QString) -> QCoro::Task<QPixmap> {
        co_return QPixmap(":/packages/design_system/assets/images/cover_playlist.png");
    };
    PlayerPage page(cubit, actions);
    page.resize(width, height);
    page.show();
    // The first song is published inside this call; the position ticks wait for app.exec() below.
    audio->start();

    // Let the page settle (initialize, cover, first layout) before counting.
    QTimer::singleShot(2s, [&] {
        // Counting covers about 2 s to 32 s after the start with the default length, so it
        // includes no song change. A run longer than about 58 s does include one.
        PaintCounter counter;
        app.installEventFilter(&counter);
        const double cpuBefore = bench::processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        // A nested event loop keeps ticks and paints flowing while this handler waits; a plain
        // sleep would block the very work being measured.
        QEventLoop measuring;
        QTimer::singleShot(std::chrono::seconds(seconds), &measuring, &QEventLoop::quit);
        measuring.exec();
        app.removeEventFilter(&counter);
        // Rates use the time really elapsed, which can exceed the seconds asked for when the loop
        // quits late.
        const double elapsed = static_cast<double>(wall.elapsed()) / 1000.0;
        const double cpu = bench::processCpuSeconds() - cpuBefore;

        std::printf("player page %dx%d, %s, %.1f s\n", width, height,
                    qPrintable(QGuiApplication::platformName()), elapsed);
        // CPU time covers all threads of the process, so the share can pass 100 %. For example,
        // 0.6 s of CPU over 30 s prints 2.00 %.
        std::printf("CPU %.3f s (%.2f %% of one core), resident %ld kB\n", cpu,
                    100.0 * cpu / elapsed, residentKb());
        std::printf("%-32s %10s %10s\n", "painted widget", "paints", "per second");
        long total = 0;
        for (const auto& [name, count] : counter.counts) {
            total += count;
            std::printf("%-32s %10ld %10.2f\n", name.c_str(), count,
                        static_cast<double>(count) / elapsed);
        }
        std::printf("%-32s %10ld %10.2f\n", "all", total, static_cast<double>(total) / elapsed);
        app.quit();
    });
    return app.exec();
}
