#include "features/download/domain/cubits/download_cubit.hpp"

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <utility>

#include "features/advertisements/domain/utils/announcement_utils.hpp"
#include "features/download/domain/entities/download_type.hpp"
#include "features/download/domain/repositories/download_repository.hpp"
#include "features/player/domain/utils/mix_utils.hpp"
#include "melvora_core/logger/logger.hpp"
#include "platform/clock.hpp"
#include "platform/detach.hpp"
#include "platform/error_text.hpp"

namespace melvora {

namespace {

// A channel freed just after a poll is noticed up to a second later.
constexpr std::chrono::seconds channelPoll{1};

// Resumes the waiting coroutine at the next poll or when `wake` is called, whichever comes
// first; the other one then does nothing.
struct ChannelWait {
    std::function<void()>& wake;
    Timer poll;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        auto resumed = std::make_shared<bool>(false);
        auto resumeOnce = [handle, resumed] {
            if (!std::exchange(*resumed, true)) {
                handle.resume();
            }
        };
        wake = resumeOnce;
        poll = clock().singleShot(channelPoll, resumeOnce);
    }
    void await_resume() const noexcept {}
};

}  // namespace

DownloadCubit::DownloadCubit(std::shared_ptr<DownloadRepository> repository)
    : Cubit(std::vector<std::string>{}), repository_(std::move(repository)) {}

// Running coroutines hold their own reference to the flag, so they can still read it afterwards.
// It is a plain bool, which requires them and the destructor to run on one thread.
DownloadCubit::~DownloadCubit() {
    *alive_ = false;
}

QCoro::Task<> DownloadCubit::sync(std::vector<MixPtr> mixes,
                                  std::vector<Announcement> announcements) {
    // Tested and set with no wait in between: a second call while one runs returns here.
    if (syncing_) {
        co_return;
    }
    syncing_ = true;
    const auto alive = alive_;
    try {
        emit({});
        mixDownloadCounts_.add({});
        mixStoredSeconds_.add({});
        storedPaths_.clear();

        std::vector<std::string> keep = allSongUrls(mixes);
        const std::vector<std::string> advertUrls = allAdvertUrls(announcements);
        keep.insert(keep.end(), advertUrls.begin(), advertUrls.end());

        auto repository = repository_;
        co_await repository->cleanFolders(keep);
        if (!*alive) {
            co_return;
        }

        try {
            for (const MixPtr& mix : mixes) {
                for (const RadioPtr& radio : mix->radios) {
                    // Named: a temporary ranged over across a suspension is not safe with
                    // every compiler.
                    const std::vector<SegmentPtr> segments = radio->segments;
                    for (const SegmentPtr& segment : segments) {
                        const std::vector<SongPtr> songs = segment->songs;
                        for (const SongPtr& song : songs) {
                            co_await checkChannelsAndDownload(song->path, mix->id, song->length);
                            if (!*alive) {
                                co_return;
                            }
                        }
                    }
                }
            }
        } catch (...) {
            logger("It was not possible to complete the mix download sync.\n" +
                       errorText(std::current_exception()),
                   LogLevel::error, std::current_exception());
            syncing_ = false;
            co_return;
        }

        try {
            for (const std::string& url : advertUrls) {
                co_await checkChannelsAndDownload(url, std::nullopt, 0);
                if (!*alive) {
                    co_return;
                }
            }
        } catch (...) {
            logger("It was not possible to complete the announcements download sync.\n" +
                       errorText(std::current_exception()),
                   LogLevel::error, std::current_exception());
            syncing_ = false;
            co_return;
        }

        emit(std::move(keep));
    } catch (...) {
        if (!*alive) {
            co_return;
        }
        logger("It was not possible to sync the data: " + errorText(std::current_exception()),
               LogLevel::error, std::current_exception());
    }
    if (*alive) {
        syncing_ = false;
    }
}

QCoro::Task<> DownloadCubit::checkChannelsAndDownload(std::string url,
                                                      std::optional<std::int64_t> mixId,
                                                      std::int64_t length) {
    // A URL of an unknown kind ends the synchronisation here, before a channel is taken.
    (void)downloadTypeFromUrl(url);
    const auto alive = alive_;
    while (freeChannels_ <= 0) {
        co_await ChannelWait{channelFreed_, {}};
        if (!*alive) {
            co_return;
        }
        channelFreed_ = nullptr;
    }
    // Taken before anything waits, so the next poll sees the channel in use.
    --freeChannels_;
    detach(download(std::move(url), mixId, length));
}

QCoro::Task<> DownloadCubit::download(std::string url, std::optional<std::int64_t> mixId,
                                      std::int64_t length) {
    const auto alive = alive_;
    auto repository = repository_;
    try {
        co_await repository->downloadFile(url);
    } catch (...) {
        // downloadFile keeps its failures; anything else still frees the channel.
        if (*alive) {
            logger(
                "There was an issue downloading the file: " + errorText(std::current_exception()),
                LogLevel::warning, std::current_exception());
        }
    }
    if (!*alive) {
        co_return;
    }
    // A failed download is handled too, but the mix is not any nearer to being on disk.
    if (mixId && repository->isStored(url)) {
        MixDownloadCounts counts = mixDownloadCounts_.value().value_or(MixDownloadCounts{});
        ++counts[*mixId];
        mixDownloadCounts_.add(std::move(counts));
        MixStoredSeconds stored = mixStoredSeconds_.value().value_or(MixStoredSeconds{});
        std::int64_t& seconds = stored[*mixId];
        if (length > 0 && storedPaths_[*mixId].insert(url).second) {
            // Saturated: lengths come from the server.
            if (__builtin_add_overflow(seconds, length, &seconds)) {
                seconds = std::numeric_limits<std::int64_t>::max();
            }
        }
        mixStoredSeconds_.add(std::move(stored));
    }
    ++freeChannels_;
    // The next download starts now rather than at the next poll.
    if (auto wake = std::exchange(channelFreed_, nullptr)) {
        wake();
    }
}

QCoro::Task<SourceFile> DownloadCubit::retrieveFile(std::string url) {
    auto repository = repository_;
    co_return co_await repository->retrieveSourceFile(std::move(url));
}

QCoro::Task<> DownloadCubit::head(std::string url) {
    auto repository = repository_;
    co_await repository->head(std::move(url));
}

}  // namespace melvora
