/*
 * Keeps the local store of mixes in step with the remote source and answers reads from that store.
 * A sync gathers mixes, radios, segments and songs, joins them with MixMapper and hands the result
 * to the local datasource as its last step, so a failure on the way there leaves the stored mixes
 * as they were. The fetch methods read locally first and fall back to one forced sync followed by
 * a second read, whose errors reach the caller. syncing_ lets unforced calls return at once while
 * a sync runs.
 */
#include "features/player/data/repositories/mix_repository_impl.hpp"

#include <algorithm>
#include <unordered_set>

#include "features/events/domain/utils/event_push.hpp"
#include "features/player/data/datasources/mix_local_datasource.hpp"
#include "features/player/data/datasources/mix_remote_datasource.hpp"
#include "features/player/data/mappers/mix_mapper.hpp"
#include "features/player/domain/utils/mix_utils.hpp"
#include "melvora_core/extensions/json_reading.hpp"
#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/failures/failures.hpp"
#include "melvora_core/logger/logger.hpp"
#include "platform/error_text.hpp"

namespace melvora {

RadioUpdateEvents RadioUpdateEvents::eventPush() {
    // Aggregate order counts here: started and removed have the same signature, so swapping them
    // would compile and report the wrong event.
    return {&EventPush::radioUpdateStarted, &EventPush::radioUpdateFinished,
            &EventPush::radioUpdateRemove};
}

MixRepositoryImpl::MixRepositoryImpl(std::shared_ptr<MixLocalDatasource> local,
                                     std::shared_ptr<MixRemoteDatasource> remote,
                                     RadioUpdateEvents events)
    : local_(std::move(local)), remote_(std::move(remote)), events_(std::move(events)) {}

QCoro::Task<> MixRepositoryImpl::sync(bool force) {
    if (syncing_ && !force) {
        co_return;
    }
    syncing_ = true;
    try {
        co_await runSync();
    } catch (...) {
        // Cleared on failure too; otherwise later unforced calls would return without syncing.
        syncing_ = false;
        throw;
    }
    syncing_ = false;
}

QCoro::Task<> MixRepositoryImpl::runSync() {
    MixDto mixes = co_await remote_->getMixes();
    if (mixes.data.empty()) {
        throw NoValidGroupFailure();
    }
    RadioDto radios = co_await remote_->getRadios();
    // Taken before anything is replaced: the snapshot yields both the removed radios and the
    // former song counts.
    const std::vector<MixLocalDto> stored = co_await local_->getAll();

    // Stored radios the server no longer has, once per mix that holds them.
    std::unordered_set<std::int64_t> serverIds;
    for (const auto& radio : radios.data) {
        serverIds.insert(radio.id);
    }
    for (const auto& mix : stored) {
        for (const auto& radio : mix.radios) {
            if (!serverIds.contains(radio.id)) {
                events_.removed(radio.title, radio.id);
            }
        }
    }

    std::vector<RadioDatumDto> adjustedRadios;
    adjustedRadios.reserve(radios.data.size());
    std::vector<SegmentDatumDto> segments;
    std::size_t songReferences = 0;
    for (const auto& radio : radios.data) {
        events_.started(radio.title, radio.id);
        SegmentDto answer = co_await remote_->getSegments(radio.id);
        std::int64_t newCount = 0;
        for (auto& segment : answer.data) {
            newCount += static_cast<std::int64_t>(segment.songIds.size());
            songReferences += segment.songIds.size();
            segments.push_back(std::move(segment));
        }
        // Checked after each radio's answer, so the loop stops at the first radio that crosses the
        // limit. A song listed by two segments counts twice, and a total of exactly
        // maxSongReferences still passes.
        if (songReferences > maxSongReferences) {
            throw ParsingException(
                MixRemoteDatasource::segmentsParsingMessage,
                std::make_exception_ptr(JsonReadError(
                    "The segments list more than " + std::to_string(maxSongReferences) + " songs")),
                StackTrace::current(), {});
        }
        const auto previous = static_cast<std::int64_t>(findRadioSongs(stored, radio.id).size());
        RadioDatumDto adjusted = radio;
        // The net loss of songs: 120 stored and 100 delivered give 20, while 100 stored and 120
        // delivered give -20. A radio not stored before has previous 0.
        adjusted.removedCount = previous - newCount;
        adjustedRadios.push_back(std::move(adjusted));
        events_.finished(radio.title, radio.id, previous);
    }

    std::vector<SongDatumDto> songs;
    for (const auto& segment : segments) {
        // Asked for per segment, so a song shared by segments can be in the list more than once;
        // MixMapper takes the first record of an id.
        SongDto answer = co_await remote_->getSongs(segment.songIds);
        songs.insert(songs.end(), std::make_move_iterator(answer.data.begin()),
                     std::make_move_iterator(answer.data.end()));
    }

    const std::vector<MixPtr> built = MixMapper(std::move(mixes), std::move(adjustedRadios),
                                                std::move(segments), std::move(songs))
                                          .fromDto();
    std::string content = "Syncing mixes from remote to local. [";
    for (std::size_t i = 0; i < built.size(); ++i) {
        content += (i ? ", " : "") + toStringContent(*built[i]);
    }
    logger(content + "]", LogLevel::debug);

    co_await local_->replaceAll(built);
}

QCoro::Task<MixPtr> MixRepositoryImpl::fetch(std::int64_t id) {
    try {
        co_return co_await tryFetch(id);
    } catch (...) {
        logger("There was an error fetching the mix with id " + std::to_string(id) + ".\n" +
                   errorText(std::current_exception()),
               LogLevel::error);
    }
    // Placed after the handler because C++ forbids co_await inside a catch block. Forced, so a
    // sync already running does not turn this into a no-op.
    co_await sync(true);
    co_return co_await tryFetch(id);
}

QCoro::Task<MixPtr> MixRepositoryImpl::tryFetch(std::int64_t id) {
    // Outside the try, so storage errors pass unchanged; ParsingException marks a record that was
    // read but could not become a model.
    const MixLocalDto record = co_await local_->get(id);
    try {
        co_return record.toModel();
    } catch (...) {
        throw ParsingException("It was not possible mapping the Mix from the dto",
                               std::current_exception(), StackTrace::current(),
                               dumpJson(record.toJson()));
    }
}

QCoro::Task<std::vector<SimpleMix>> MixRepositoryImpl::simpleMixes() {
    const std::vector<MixLocalDto> records = co_await local_->getAll();
    std::vector<SimpleMix> list;
    list.reserve(records.size());
    for (const auto& record : records) {
        // A stored mix without radios throws here and fails the complete listing, which
        // fetchSimpleMixes answers with a sync on its first try.
        list.push_back(record.toSimpleMix());
    }
    co_return list;
}

QCoro::Task<std::vector<SimpleMix>> MixRepositoryImpl::fetchSimpleMixes() {
    try {
        std::vector<SimpleMix> list = co_await simpleMixes();
        if (!list.empty()) {
            co_return list;
        }
    } catch (...) {
        logger(errorText(std::current_exception()), LogLevel::error);
    }
    co_await sync(true);
    co_return co_await simpleMixes();
}

QCoro::Task<bool> MixRepositoryImpl::hasMixes() {
    const std::vector<MixLocalDto> records = co_await local_->getAll();
    co_return !records.empty();
}

QCoro::Task<> MixRepositoryImpl::clearMixes() {
    co_await local_->clearStorage();
}

}  // namespace melvora
