// Playback cost of the libmpv player against bare libmpv, and what a growing playlist costs.
// A plain program rather than a Google Benchmark one: each figure needs a process of its own
// (peak resident memory is per process) and a stretch of real time.
//
//   build/bench/audio_bench [seconds=30] [growth-hours=1] [output=null]
//
// `output` is mpv's audio output of the bare and engine children; with "pulse", run it
// inside scripts/with-sound-server: the sound client's threads then count too, as they do
// when the program plays (the growth child always plays untimed through the null output).
//
// It makes music-like MP3 files with ffmpeg in a temporary folder, then runs itself as a
// child per measurement:
//   idle    - libmpv created and started, nothing played (the library's own footprint);
//   bare    - bare libmpv playing the files in a loop through ao=null for `seconds`;
//   bare-tuned - the same with the mpv options that MpvAudioPlayer sets;
//   engine  - MpvAudioPlayer playing the same files the same way, with stream listeners;
//   engine-unmetered - the same without its output level meter (the astats filter), to
//             price that meter;
//   growth  - MpvAudioPlayer with ao-null-untimed playing `growth-hours` of items, one item
//             appended when the last one starts (as the audio handler does), then 5,000
//             more items appended without playing them, to price one item.
// Each child prints its CPU time (user + system, all threads), its peak resident set
// (VmHWM) and, at the sample of /proc/self/smaps_rollup with the largest Rss, the split into
// file-backed pages (shared libraries, mapped files) and anonymous (private) memory.

#include <mpv/client.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_cpu.hpp"
#include "platform/audio/mpv_audio_player.hpp"
#include "platform/clock.hpp"
#include "platform/detach.hpp"
#include "platform/paths.hpp"
#include "platform/service_locator.hpp"
#include "platform/system_clock.hpp"

namespace melvora {
namespace {

// The children's audio output, handed down by the parent.
constexpr const char* outputVariable = "MELVORA_AUDIO_BENCH_OUTPUT";

std::string benchOutput() {
    const QByteArray output = qgetenv(outputVariable);
    return output.isEmpty() ? std::string("null") : output.toStdString();
}

using namespace std::chrono_literals;

// Fields of a /proc file of "Key:   value kB" lines, in kB.
std::map<std::string, long> procFields(const char* path) {
    std::map<std::string, long> fields;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::istringstream value(line.substr(colon + 1));
        long kb = 0;
        if (value >> kb) {
            fields[line.substr(0, colon)] = kb;
        }
    }
    return fields;
}

struct MemorySample {
    long rss = 0;
    long anonymous = 0;
    long privateDirty = 0;
};

MemorySample sampleMemory() {
    auto fields = procFields("/proc/self/smaps_rollup");
    return {fields["Rss"], fields["Anonymous"], fields["Private_Dirty"]};
}

// Keeps the sample with the largest Rss.
struct PeakMemory {
    MemorySample peak;
    void sample() {
        const auto now = sampleMemory();
        if (now.rss > peak.rss) {
            peak = now;
        }
    }
};

void report(const std::string& mode, double cpu, const PeakMemory& memory,
            const std::string& extra = {}) {
    const auto status = procFields("/proc/self/status");
    std::printf(
        "RESULT mode=%s cpu_s=%.3f vmhwm_kb=%ld peak_rss_kb=%ld peak_file_kb=%ld "
        "peak_anon_kb=%ld peak_private_dirty_kb=%ld%s\n",
        mode.c_str(), cpu, status.at("VmHWM"), memory.peak.rss,
        memory.peak.rss - memory.peak.anonymous, memory.peak.anonymous, memory.peak.privateDirty,
        extra.c_str());
    std::fflush(stdout);
}

// A queue item as the audio handler makes one for a song.
MediaItem songItem(int id, const std::string& url) {
    MediaItem item;
    item.id = std::to_string(id);
    item.title = "Song title number " + item.id;
    item.album = "An album with a name of usual length";
    item.artist = "Some Artist";
    item.duration = 195s;
    item.artUri = "https://cdn.melvora.example/covers/" + item.id + ".jpg";
    item.extras = {{"url", url},
                   {"advert", false},
                   {"isSong", true},
                   {"segmentId", std::int64_t{4711}},
                   {"songId", std::int64_t{id}}};
    return item;
}

// Appends `count` song items for `files` in turn, ids from `firstId`; clears `*busy` after.
QCoro::Task<> appendSongs(std::shared_ptr<ConcatenatingPlaylist> playlist,
                          std::vector<std::string> files, int firstId, int count, bool* busy) {
    for (int i = 0; i < count; ++i) {
        const int id = firstId + i;
        const auto& file = files[static_cast<std::size_t>(id) % files.size()];
        co_await playlist->add(AudioSource::file(pathFromUtf8(file), songItem(id, file)));
    }
    if (busy) {
        *busy = false;
    }
}

QCoro::Task<> startPlaying(MpvAudioPlayer* player, std::shared_ptr<ConcatenatingPlaylist> playlist,
                           std::vector<std::string> files) {
    co_await player->setAudioSource(playlist);
    co_await appendSongs(playlist, files, 0, 2, nullptr);
    co_await player->play();
}

int idleChild() {
    std::setlocale(LC_NUMERIC, "C");
    PeakMemory memory;
    mpv_handle* handle = mpv_create();
    mpv_set_option_string(handle, "config", "no");
    mpv_set_option_string(handle, "ao", "null");
    mpv_set_option_string(handle, "idle", "yes");
    mpv_initialize(handle);
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(100ms);
        memory.sample();
    }
    report("idle", bench::processCpuSeconds(), memory);
    mpv_terminate_destroy(handle);
    return 0;
}

// Bare libmpv: the options a plain program needs for audio only, the files appended in a
// loop, events read on this thread.
// With `tuned`, also the options MpvAudioPlayer sets (kept in step with it by hand), so
// the difference to the engine is the player's own work.
int bareChild(double seconds, const std::vector<std::string>& files, bool tuned) {
    std::setlocale(LC_NUMERIC, "C");
    PeakMemory memory;
    mpv_handle* handle = mpv_create();
    const std::string output = benchOutput();
    std::vector<std::pair<const char*, const char*>> options{
        {"config", "no"}, {"ao", output.c_str()}, {"vo", "null"},          {"vid", "no"},
        {"idle", "yes"},  {"keep-open", "yes"},   {"gapless-audio", "yes"}};
    if (tuned) {
        options.insert(options.end(), {{"audio-display", "no"},
                                       {"keep-open-pause", "no"},
                                       {"demuxer-max-bytes", "4MiB"},
                                       {"demuxer-max-back-bytes", "512KiB"},
                                       {"audio-buffer", "0.25"},
                                       {"pulse-buffer", "250"},
                                       {"ytdl", "no"},
                                       {"load-scripts", "no"},
                                       {"osc", "no"},
                                       {"load-stats-overlay", "no"},
                                       {"load-osd-console", "no"},
                                       {"load-auto-profiles", "no"},
                                       {"input-default-bindings", "no"},
                                       {"terminal", "no"}});
    }
    for (const auto& [name, value] : options) {
        mpv_set_option_string(handle, name, value);
    }
    mpv_initialize(handle);
    std::size_t next = 0;
    auto append = [&] {
        const char* argv[] = {"loadfile", files[next % files.size()].c_str(), "append-play",
                              nullptr};
        mpv_command(handle, argv);
        ++next;
    };
    append();
    append();
    mpv_observe_property(handle, 1, "time-pos", MPV_FORMAT_DOUBLE);
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 lastSample = 0;
    std::int64_t positions = 0;
    while (elapsed.elapsed() < static_cast<qint64>(seconds * 1000)) {
        const mpv_event* event = mpv_wait_event(handle, 0.5);
        if (event->event_id == MPV_EVENT_START_FILE) {
            append();  // one item after the current one
        } else if (event->event_id == MPV_EVENT_PROPERTY_CHANGE) {
            ++positions;
        }
        if (elapsed.elapsed() - lastSample >= 500) {
            lastSample = elapsed.elapsed();
            memory.sample();
        }
    }
    report(tuned ? "bare-tuned" : "bare", bench::processCpuSeconds(), memory,
           " position_events=" + std::to_string(positions));
    if (tuned) {
        // mpv's own share of one item: 5,000 entries appended, not played.
        const char* pause[] = {"set", "pause", "yes", nullptr};
        mpv_command(handle, pause);
        const auto before = sampleMemory();
        for (int i = 0; i < 5000; ++i) {
            const char* argv[] = {"loadfile",
                                  files[static_cast<std::size_t>(i) % files.size()].c_str(),
                                  "append", nullptr};
            mpv_command(handle, argv);
        }
        const auto after = sampleMemory();
        std::printf("RESULT mode=mpv-per-item items_added=5000 bytes_per_item=%.0f\n",
                    static_cast<double>(after.anonymous - before.anonymous) * 1024.0 / 5000.0);
        std::fflush(stdout);
    }
    mpv_terminate_destroy(handle);
    return 0;
}

// The engine: MpvAudioPlayer on the Qt event loop, streams listened to.
int engineChild(int argc, char** argv, double seconds, const std::vector<std::string>& files,
                bool untimed, double growthHours, bool measureLevel = true) {
    QCoreApplication app(argc, argv);
    ServiceLocator::instance().registerSingleton<Clock>(std::make_shared<SystemClock>());
    PeakMemory memory;
    MpvAudioPlayer::Options options{untimed ? std::string("null") : benchOutput(), {}};
    options.measureLevel = measureLevel;
    if (untimed) {
        options.extraOptions.emplace_back("ao-null-untimed", "yes");
    }
    auto player = std::make_unique<MpvAudioPlayer>(options);
    if (!player->backEndError().empty()) {
        std::cerr << player->backEndError() << "\n";
        return 1;
    }
    auto playlist = std::make_shared<ConcatenatingPlaylist>();
    std::int64_t positions = 0;
    std::int64_t itemsPlayed = 0;
    Microseconds mediaPlayed{0};
    Microseconds lastPosition{0};
    int nextId = 2;
    bool appending = false;
    auto positionSub = player->positionStream().listen([&](const Microseconds& position) {
        ++positions;
        if (position > lastPosition) {
            mediaPlayed += position - lastPosition;
        }
        lastPosition = position;
    });
    auto indexSub = player->currentIndexStream().listen([&](const std::optional<int>& index) {
        ++itemsPlayed;
        lastPosition = Microseconds(0);
        // As the handler: one item waiting after the current one.
        if (index && !player->hasNext() && !appending) {
            appending = true;
            detach(appendSongs(playlist, files, nextId++, 1, &appending));
        }
    });
    auto eventSub = player->playbackEventStream().listen([](const PlaybackEventItem&) {});
    std::int64_t levels = 0;
    auto levelSub = player->outputLevelStream().listen([&levels](const double&) { ++levels; });

    detach(startPlaying(player.get(), playlist, files));

    QElapsedTimer elapsed;
    elapsed.start();
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { memory.sample(); });
    sampler.start(500);
    const auto mediaTarget = std::chrono::duration_cast<Microseconds>(
        std::chrono::duration<double>(growthHours * 3600.0));
    QTimer stopper;
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        if (untimed ? mediaPlayed >= mediaTarget
                    : elapsed.elapsed() >= static_cast<qint64>(seconds * 1000)) {
            app.quit();
        }
    });
    stopper.start(untimed ? 50 : 100);
    app.exec();
    memory.sample();
    const double cpu = bench::processCpuSeconds();
    std::ostringstream extra;
    extra << " position_reports=" << positions << " items=" << playlist->length()
          << " wall_s=" << elapsed.elapsed() / 1000.0
          << " media_s=" << static_cast<double>(mediaPlayed.count()) / 1e6
          << " level_reports=" << levels;
    if (!untimed) {
        report(measureLevel ? "engine" : "engine-unmetered", cpu, memory, extra.str());
        return 0;
    }
    report("growth", cpu, memory, extra.str());

    // One item's price: append 5,000 more without playing them.
    detach(player->pause());
    const auto before = sampleMemory();
    const std::size_t lengthBefore = playlist->length();
    bool adding = true;
    detach(appendSongs(playlist, files, nextId, 5000, &adding));
    while (adding) {
        QCoreApplication::processEvents();
    }
    const auto after = sampleMemory();
    const double perItem = static_cast<double>(after.anonymous - before.anonymous) * 1024.0 /
                           static_cast<double>(playlist->length() - lengthBefore);
    std::printf(
        "RESULT mode=per-item items_added=%zu anon_before_kb=%ld anon_after_kb=%ld "
        "bytes_per_item=%.0f\n",
        playlist->length() - lengthBefore, before.anonymous, after.anonymous, perItem);
    std::fflush(stdout);
    player.reset();
    return 0;
}

// Music-like stereo MP3s (chords over noise), 44.1 kHz, 192 kbit/s.
std::vector<std::string> makeFiles(const std::filesystem::path& folder, int count, int seconds) {
    const auto ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    if (ffmpeg.isEmpty()) {
        throw std::runtime_error("ffmpeg is needed to make the files");
    }
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
        const auto file = folder / ("song-" + std::to_string(i) + ".mp3");
        const int base = 180 + 40 * i;
        const QString graph = QString(
                                  "sine=f=%1:d=%4[a];sine=f=%2:d=%4[b];sine=f=%3:d=%4[c];"
                                  "anoisesrc=d=%4:c=pink:a=0.08[n];"
                                  "[a][b][c][n]amix=inputs=4,aformat=channel_layouts=stereo,"
                                  "tremolo=f=3:d=0.4")
                                  .arg(base)
                                  .arg(base * 5 / 4)
                                  .arg(base * 3 / 2)
                                  .arg(seconds);
        QProcess process;
        process.start(ffmpeg,
                      {"-hide_banner", "-loglevel", "error", "-y", "-filter_complex", graph, "-ar",
                       "44100", "-c:a", "libmp3lame", "-b:a", "192k", pathToQString(file)});
        if (!process.waitForFinished(120000) || process.exitCode() != 0) {
            throw std::runtime_error("ffmpeg failed: " +
                                     process.readAllStandardError().toStdString());
        }
        files.push_back(pathToUtf8(file));
    }
    return files;
}

int parent(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::stod(argv[1]) : 30.0;
    const double hours = argc > 2 ? std::stod(argv[2]) : 1.0;
    qputenv(outputVariable, argc > 3 ? QByteArray(argv[3]) : QByteArray("null"));
    QTemporaryDir folder;
    std::cout << "Making files...\n" << std::flush;
    const auto files = makeFiles(pathFromQString(folder.path()), 4, 180);
    auto run = [&](QStringList args) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), args);
        child.waitForFinished(-1);
        std::cout << child.readAllStandardOutput().toStdString() << std::flush;
    };
    QStringList fileArgs;
    for (const auto& file : files) {
        fileArgs << QString::fromStdString(file);
    }
    const auto secondsText = QString::number(seconds);
    run({"--child", "idle"});
    run(QStringList{"--child", "bare", secondsText} + fileArgs);
    run(QStringList{"--child", "bare-tuned", secondsText} + fileArgs);
    run(QStringList{"--child", "engine", secondsText} + fileArgs);
    run(QStringList{"--child", "engine-unmetered", secondsText} + fileArgs);
    run(QStringList{"--child", "growth", QString::number(hours)} + fileArgs);
    return 0;
}

}  // namespace
}  // namespace melvora

int main(int argc, char** argv) {
    using namespace melvora;
    if (argc >= 3 && std::string(argv[1]) == "--child") {
        const std::string mode = argv[2];
        std::vector<std::string> files(argv + (argc > 3 ? 4 : 3), argv + argc);
        const double amount = argc > 3 ? std::stod(argv[3]) : 0;
        if (mode == "idle") {
            return idleChild();
        }
        if (mode == "bare" || mode == "bare-tuned") {
            return bareChild(amount, files, mode == "bare-tuned");
        }
        if (mode == "engine" || mode == "engine-unmetered") {
            return engineChild(argc, argv, amount, files, false, 0, mode == "engine");
        }
        if (mode == "growth") {
            return engineChild(argc, argv, 0, files, true, amount);
        }
        return 2;
    }
    return parent(argc, argv);
}
