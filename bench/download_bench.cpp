// The download manager at programme scale: checking a 50 MB stored file (against the
// system's sha1sum on the same file), a synchronisation that finds 10,000 files already
// present, and downloading 200 files of 5 MB from a local HTTPS host through the two
// channels, with the peak resident memory of the process.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSslConfiguration>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "bench/qt_benchmark_main.hpp"
#include "bench/temp_folder.hpp"
#include "features/download/data/datasources/download_filesystem_datasource.hpp"
#include "features/download/data/datasources/download_remote_datasource.hpp"
#include "features/download/data/repositories/download_repository_impl.hpp"
#include "features/download/domain/cubits/download_cubit.hpp"
#include "features/player/domain/entities/mix.hpp"
#include "features/player/domain/entities/song.hpp"
#include "melvora_core/helpers/file_helper/file_helper.hpp"
#include "melvora_core/helpers/http_helper/host_map.hpp"
#include "platform/debug_log.hpp"
#include "platform/service_locator.hpp"
#include "platform/system_clock.hpp"
#include "support/fake_file_host.hpp"
#include "support/run_to_end.hpp"

namespace melvora {
namespace {

namespace fs = std::filesystem;
using testing::FakeFileHost;

class Folder : public bench::TempFolder {
public:
    explicit Folder(const std::string& name) : TempFolder("melvora_download_bench_" + name) {}
};

// Fills a buffer with repeatable pseudo-random bytes: the same size and seed give the same
// content, so the two 50 MB benchmarks hash identical data. The unsigned arithmetic wraps at 32
// bits by design, and the top eight bits of the state become the byte. With seed 0 the state
// starts at 1, the first step gives 1664525 + 1013904223 = 1015568748, and the shift by 24 leaves
// 60.
QByteArray bytesOf(std::size_t size, std::uint32_t seed) {
    QByteArray bytes(qsizetype(size), '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = char(state >> 24);
    }
    return bytes;
}

// Peak resident memory of this process so far, in MiB (VmHWM).
double peakResidentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            // The six characters of the label are cut off; stod skips the blanks before the number
            // and stops at the unit after it. A line with 204800 kB gives 200.0. Without such a
            // line, or without the file, the function ends with 0.
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

// What a benchmark needs to keep from servicesIn. The optional allows an empty Services to exist
// until the base folder is filled in.
struct Services {
    std::optional<AvailableDirectories> directories;
    std::shared_ptr<FileHelper> fileHelper;
    std::shared_ptr<DownloadFilesystemDatasource> filesystem;
    std::shared_ptr<DownloadRepositoryImpl> repository;
};

// Sets up a fresh locator and the download classes over one base folder. Call it before
// registering anything else, because the reset drops earlier registrations, including those of the
// benchmark that ran before.
Services servicesIn(const fs::path& base) {
    ServiceLocator& locator = ServiceLocator::instance();
    locator.reset();
    locator.registerSingleton<Clock>(std::make_shared<SystemClock>());
    // No log file here: the lines the logger cannot write are dropped, not printed.
    setDebugLogSink([](const std::string&) {});
    Services services;
    services.directories.emplace(base, PlatformDirectories{});
    services.fileHelper = std::make_shared<FileHelper>(*services.directories);
    services.filesystem = std::make_shared<DownloadFilesystemDatasource>(services.fileHelper);
    // The network manager and the TLS configuration are passed as look-ups, not as objects. This
    // lets a benchmark register them after servicesIn has returned, as the download benchmark
    // does; the other two callers register neither.
    auto remote = std::make_shared<DownloadRemoteDatasource>(
        [] { return ServiceLocator::instance().get<QNetworkAccessManager>(); },
        [] { return ServiceLocator::instance().get<QSslConfiguration>(); });
    services.repository = std::make_shared<DownloadRepositoryImpl>(remote, services.filesystem);
    return services;
}

// Wraps the URLs in the smallest tree that holds them: one mix, one radio, one segment. Songs get
// the ids 1, 2, 3 and so on in the order of the URLs, with null metadata, so nothing here may read
// a song's metadata.
MixPtr mixOf(const std::vector<std::string>& urls) {
    auto mix = std::make_shared<Mix>();
    mix->id = 1;
    std::vector<SongPtr> songs;
    std::int64_t id = 0;
    for (const auto& url : urls) {
        songs.push_back(std::make_shared<Song>(++id, url, 1, 1, nullptr, 1));
    }
    auto radio = std::make_shared<Radio>();
    radio->segments.push_back(std::make_shared<Segment>(1, "", "", "", std::vector<std::string>{},
                                                        0, std::move(songs), 0, 0.0,
                                                        std::vector<std::string>{}, false));
    mix->radios.push_back(radio);
    return mix;
}

// Checking a stored 50 MB song before playback: read in blocks and hashed.
void BM_VerifyStoredFile50MB(benchmark::State& state) {
    Folder folder("verify");
    Services services = servicesIn(folder.path());
    const QByteArray body = bytesOf(50u << 20, 1);
    // The name carries the SHA-1 of the body, so name and content agree when the stored file is
    // checked.
    const std::string name = FakeFileHost::sha1Of(body).toStdString() + ".mp3";
    const fs::path place = services.fileHelper->fetchDownloadedFilePath("songs/" + name);
    // An ofstream does not create missing directories, so the parent has to exist first.
    fs::create_directories(place.parent_path());
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // first check reads the file.
    std::ofstream(place, std::ios::binary).write(body.constData(), body.size());

    for (auto _ : state) {
        const std::string path = testing::runToEnd(services.filesystem->getPath("songs/" + name));
        benchmark::DoNotOptimize(path);
    }
    // Counts 50 * 1,048,576 = 52,428,800 bytes per iteration, from which the library reports a
    // throughput that can be compared with the sha1sum benchmark.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * body.size());
}
BENCHMARK(BM_VerifyStoredFile50MB)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The same file through the system's sha1sum program (started once per iteration).
void BM_Sha1sum50MB(benchmark::State& state) {
    Folder folder("sha1sum");
    const fs::path file = folder.path() / "file.mp3";
    const QByteArray body = bytesOf(50u << 20, 1);
    std::ofstream(file, std::ios::binary).write(body.constData(), body.size());
    const QString expected = QString::fromLatin1(FakeFileHost::sha1Of(body));

    for (auto _ : state) {
        QProcess sha1sum;
        sha1sum.start("sha1sum", {QString::fromStdString(file.string())});
        // waitForFinished also returns false when the program could not be started or runs longer
        // than 60 seconds. On success sha1sum prints the digest before the file name, so comparing
        // the start of the output is enough.
        if (!sha1sum.waitForFinished(60'000) ||
            !QString::fromLatin1(sha1sum.readAllStandardOutput()).startsWith(expected)) {
            state.SkipWithError("sha1sum failed");
            // SkipWithError does not leave a range-based loop by itself, so the break is needed.
            break;
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * body.size());
}
// The hashing happens in a child process, whose CPU time is not in this process's figure; real
// time is what makes the result comparable.
BENCHMARK(BM_Sha1sum50MB)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// A synchronisation whose 10,000 files are all present: the clean-up listing plus one
// existence check per URL.
void BM_SyncAllPresent(benchmark::State& state) {
    const int count = int(state.range(0));
    Folder folder("present");
    Services services = servicesIn(folder.path());
    std::vector<std::string> urls;
    for (int i = 0; i < count; ++i) {
        // The index is padded with zeros to 40 characters, the length of a SHA-1 in hex: 42
        // becomes 38 zeros and "42". The loop below must build the same names, or the files on
        // disk would not match the URLs.
        const std::string name =
            QByteArray::number(i).rightJustified(40, '0').toStdString() + ".mp3";
        urls.push_back("https://music.melvora.test/songs/" + name);
    }
    fs::create_directories(services.directories->downloadsDirectory() / "songs");
    for (int i = 0; i < count; ++i) {
        const std::string name =
            QByteArray::number(i).rightJustified(40, '0').toStdString() + ".mp3";
        // Opening the temporary stream creates an empty file and closes it at once. The content
        // does not match the name, which is enough for a check of existence but would not be for
        // one of content.
        std::ofstream(services.fileHelper->fetchDownloadedFilePath("songs/" + name));
    }
    const std::vector<MixPtr> mixes = {mixOf(urls)};
    // One cubit serves all iterations, so from the second synchronisation on it starts with the
    // state the previous one left.
    DownloadCubit cubit(services.repository);

    for (auto _ : state) {
        testing::runToEnd(cubit.sync(mixes, {}));
        // Expects one state entry per URL and both channels free, so a synchronisation that lost a
        // URL or left a download running is reported as an error instead of a time.
        if (cubit.state().size() != std::size_t(count) || cubit.freeChannels() != 2) {
            state.SkipWithError("the synchronisation did not end with every URL");
            break;
        }
    }
    state.counters["files"] = count;
    state.counters["per_file_us"] = benchmark::Counter(
        double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SyncAllPresent)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Downloading a programme from a local HTTPS host: every body differs only in its last
// bytes, so the host holds one copy of the common part.
void BM_DownloadThroughTwoChannels(benchmark::State& state) {
    const int count = int(state.range(0));
    // The second argument is in MiB: 5 becomes 5,242,880 bytes.
    const qsizetype size = qsizetype(state.range(1)) << 20;
    Folder folder("download");
    Services services = servicesIn(folder.path());
    FakeFileHost host;
    ServiceLocator& locator = ServiceLocator::instance();
    // These three go into the locator after servicesIn has reset it and before the first
    // synchronisation, when the remote datasource's look-ups need the manager and the
    // configuration.
    locator.registerSingleton<HostMap>(std::make_shared<HostMap>(host.hostMap()));
    locator.registerSingleton<QSslConfiguration>(
        std::make_shared<QSslConfiguration>(host.identity().trustingConfiguration()));
    locator.registerSingleton<QNetworkAccessManager>(std::make_shared<QNetworkAccessManager>());

    // Leaves 16 bytes for the tail that tells the files apart, so that both parts together have
    // exactly the requested size.
    const QByteArray common = bytesOf(std::size_t(size - 16), 7);
    std::vector<std::string> urls;
    for (int i = 0; i < count; ++i) {
        FakeFileHost::File file;
        // File 42 ends in fourteen '#' and "42". The different tails give different hashes, and so
        // a different path for each file.
        file.parts = {common, QByteArray::number(i).rightJustified(16, '#')};
        const QByteArray path = "/songs/" + FakeFileHost::sha1Of(file) + ".mp3";
        host.serve(path, file);
        urls.push_back("https://music.melvora.test" + path.toStdString());
    }
    const std::vector<MixPtr> mixes = {mixOf(urls)};
    // The peak never falls, so this value, taken after the host and its files are set up, is the
    // base line for the one read at the end.
    const double residentBefore = peakResidentMiB();

    for (auto _ : state) {
        state.PauseTiming();
        // Without this a second iteration would find the files of the first and download nothing.
        // It runs with the timer paused.
        fs::remove_all(services.directories->downloadsDirectory());
        DownloadCubit cubit(services.repository);
        state.ResumeTiming();
        testing::runToEnd(cubit.sync(mixes, {}));
        // The end of sync is not taken as the end of the downloads: the measured time runs on
        // until both channels are free again, for an hour at most.
        FakeFileHost::waitUntil([&] { return cubit.freeChannels() == 2; }, std::chrono::hours(1));
        state.PauseTiming();
        std::size_t stored = 0;
        // Counts files on disk, not states of the cubit, so the result is checked independently of
        // the code being measured. Missing files and leftover extra ones both make the number
        // differ.
        for (const auto& entry :
             fs::recursive_directory_iterator(services.directories->downloadsDirectory())) {
            stored += entry.is_regular_file() ? 1 : 0;
        }
        if (stored != std::size_t(count)) {
            state.SkipWithError("not every file was stored");
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * count * size);
    state.counters["peak_rss_before_MiB"] = residentBefore;
    state.counters["peak_rss_MiB"] = peakResidentMiB();
    state.counters["max_parallel"] = host.maxActiveGets();
    // The client and its connections go while the application still runs.
    ServiceLocator::instance().reset();
}
// One iteration already moves 200 * 5 MiB = 1000 MiB, so it is not repeated. Real time includes
// the waiting for the network that CPU time would leave out.
BENCHMARK(BM_DownloadThroughTwoChannels)
    ->Args({200, 5})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace melvora

MELVORA_QT_BENCHMARK_MAIN()
