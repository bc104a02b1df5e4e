#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "features/advertisements/domain/entities/announcement.hpp"
#include "features/download/domain/entities/source_file.hpp"
#include "features/player/domain/entities/mix.hpp"
#include "platform/cubit.hpp"
#include "platform/stream.hpp"

namespace melvora {

class DownloadRepository;

// Keeps the downloads folder in step with the programme and resolves file URLs for
// playback. Its state is the URL list of the last finished synchronisation.
class DownloadCubit : public Cubit<std::vector<std::string>> {
public:
    // Per mix id, how many of its song paths the running synchronisation has found or put
    // on disk (a failed download is not counted).
    using MixDownloadCounts = std::map<std::int64_t, std::int64_t>;
    // Per mix id, the playable time stored: the summed lengths (whole seconds) of its songs
    // whose files the running synchronisation has found or put on disk, each file once.
    using MixStoredSeconds = std::map<std::int64_t, std::int64_t>;

    static constexpr int channelCount = 2;

    explicit DownloadCubit(std::shared_ptr<DownloadRepository> repository);
    ~DownloadCubit() override;

    // Deletes the stored files nobody names any more, then downloads the missing ones, at
    // most two at a time. Returns at once while another synchronisation runs. Ends once
    // the last download has started (up to two may still run). Never throws.
    QCoro::Task<> sync(std::vector<MixPtr> mixes, std::vector<Announcement> announcements);

    // The verified local file of `url`, or the URL when the host answers for it. Throws
    // what DownloadRepository::retrieveSourceFile throws.
    QCoro::Task<SourceFile> retrieveFile(std::string url);

    // HEAD to `url`, the answer discarded; throws on a network failure.
    QCoro::Task<> head(std::string url);

    ReplayStream<MixDownloadCounts>& mixDownloadCounts() noexcept { return mixDownloadCounts_; }
    // Published with each change of the counts.
    ReplayStream<MixStoredSeconds>& mixStoredSeconds() noexcept { return mixStoredSeconds_; }

    int freeChannels() const noexcept { return freeChannels_; }
    bool isSyncing() const noexcept { return syncing_; }

private:
    // Waits for a free channel (woken as soon as a download ends, the poll as a fallback),
    // then starts the download of `url` without waiting for it. `length`: the song's length
    // in whole seconds (0 for an advert).
    QCoro::Task<> checkChannelsAndDownload(std::string url, std::optional<std::int64_t> mixId,
                                           std::int64_t length);
    QCoro::Task<> download(std::string url, std::optional<std::int64_t> mixId, std::int64_t length);

    std::shared_ptr<DownloadRepository> repository_;
    ReplayStream<MixDownloadCounts> mixDownloadCounts_;
    ReplayStream<MixStoredSeconds> mixStoredSeconds_;
    // Per mix id, the paths whose length is in mixStoredSeconds_ (a song in two segments is
    // one file). Cleared when a synchronisation starts.
    std::map<std::int64_t, std::set<std::string>> storedPaths_;
    int freeChannels_ = channelCount;
    bool syncing_ = false;
    // Resumes the synchronisation waiting for a channel, if one waits; set by that wait.
    std::function<void()> channelFreed_;
    // Shared with running coroutines: a download that ends after the holder is gone must
    // not touch it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace melvora
