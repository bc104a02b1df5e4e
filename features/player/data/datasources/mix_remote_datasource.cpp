/*
 * Fetches the player's content over HTTP, one coroutine per kind of answer. Each operation builds
 * its route, awaits the body from the shared HttpHelper and hands the text to readAnswer, which
 * turns it into the DTO or raises ParsingException. Songs take a longer path: their ids are split
 * over several requests, sent in turn, and the records are gathered into one result.
 */
#include "features/player/data/datasources/mix_remote_datasource.hpp"

#include <algorithm>

#include "melvora_core/environment/melvora_environment.hpp"
#include "melvora_core/extensions/json_reading.hpp"
#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/helpers/http_helper/http_helper.hpp"

namespace melvora {

namespace {

// Catches everything, because a JSON syntax error and a JsonReadError both have to surface as one
// exception type. std::current_exception keeps the original and must be called inside the handler.
template <class Dto>
Dto readAnswer(const std::string& body, const char* message) {
    try {
        return Dto::fromJsonText(body);
    } catch (...) {
        throw ParsingException(message, std::current_exception(), StackTrace::current(), body);
    }
}

// Radio 7 gives "/players/radios/7/segments". The placeholder must match the one in segmentsRoute,
// or find returns npos and replace throws std::out_of_range.
std::string segmentsRouteOf(std::int64_t radioId) {
    std::string route = MixRemoteDatasource::segmentsRoute;
    const std::string placeholder = ":radioId:";
    route.replace(route.find(placeholder), placeholder.size(), std::to_string(radioId));
    return route;
}

}  // namespace

MixRemoteDatasource::MixRemoteDatasource(std::shared_ptr<HttpHelper> http)
    : http_(std::move(http)) {}

QCoro::Task<MixDto> MixRemoteDatasource::getMixes() {
    HttpHeaders headers{{"app-version", std::string(MelvoraEnvironment::appVersion)}};
    // Arguments named, no temporaries in the co_await expressions: GCC 12 mishandles them.
    std::string route = mixesRoute;
    const std::string body = co_await http_->get(std::move(route), std::move(headers));
    co_return readAnswer<MixDto>(body, mixesParsingMessage);
}

QCoro::Task<RadioDto> MixRemoteDatasource::getRadios() {
    std::string route = radiosRoute;
    const std::string body = co_await http_->get(std::move(route));
    co_return readAnswer<RadioDto>(body, radiosParsingMessage);
}

QCoro::Task<SegmentDto> MixRemoteDatasource::getSegments(std::int64_t radioId) {
    std::string route = segmentsRouteOf(radioId);
    const std::string body = co_await http_->get(std::move(route));
    co_return readAnswer<SegmentDto>(body, segmentsParsingMessage);
}

// With 120 ids the requests cover positions 0-49, 50-99 and 100-119; std::min cuts the last one
// short. The ids come by value so that they live in the coroutine frame across each co_await.
QCoro::Task<SongDto> MixRemoteDatasource::getSongs(std::vector<std::int64_t> ids) {
    SongDto songs;
    for (std::size_t first = 0; first < ids.size(); first += songsPerRequest) {
        const std::size_t end = std::min(ids.size(), first + songsPerRequest);
        std::string route = songsRoute;
        for (std::size_t i = first; i < end; ++i) {
            if (i > first) {
                route += ',';
            }
            route += std::to_string(ids[i]);
        }
        const std::string body = co_await http_->get(std::move(route));
        SongDto chunk = readAnswer<SongDto>(body, songsParsingMessage);
        // The reader limits each answer on its own, so the running total needs this check before
        // the chunk is added. A total of exactly maxContentListLength still passes.
        if (songs.data.size() + chunk.data.size() > maxContentListLength) {
            throw ParsingException(songsParsingMessage,
                                   std::make_exception_ptr(JsonReadError(
                                       "The songs answers hold more than " +
                                       std::to_string(maxContentListLength) + " records")),
                                   StackTrace::current(), body);
        }
        songs.data.insert(songs.data.end(), std::make_move_iterator(chunk.data.begin()),
                          std::make_move_iterator(chunk.data.end()));
    }
    co_return songs;
}

}  // namespace melvora
