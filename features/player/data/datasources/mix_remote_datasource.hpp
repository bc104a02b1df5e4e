#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

#include "features/player/data/dtos/mix_dto.hpp"

namespace melvora {

class HttpHelper;

// The four content routes of the API. Every operation throws the helper's failures
// unchanged, or ParsingException (with the operation's message, the reader's error and
// the body) for an answer that does not read.
class MixRemoteDatasource {
public:
    static constexpr const char* mixesRoute = "/players/mixes";
    static constexpr const char* radiosRoute = "/players/my_radios";
    static constexpr const char* segmentsRoute = "/players/radios/:radioId:/segments";
    static constexpr const char* songsRoute = "/players/songs?ids=";
    static constexpr std::size_t songsPerRequest = 50;

    static constexpr const char* mixesParsingMessage =
        "It was not possible to parse the mixes response";
    static constexpr const char* radiosParsingMessage =
        "It was not possible to parse the radios response";
    static constexpr const char* segmentsParsingMessage =
        "It was not possible to parse the segments response";
    static constexpr const char* songsParsingMessage =
        "It was not possible to parse the songs response";

    explicit MixRemoteDatasource(std::shared_ptr<HttpHelper> http);

    // Sends the application version in the "app-version" header.
    QCoro::Task<MixDto> getMixes();
    QCoro::Task<RadioDto> getRadios();
    QCoro::Task<SegmentDto> getSegments(std::int64_t radioId);
    // One request per 50 ids, one after the other; no request for no ids. Any chunk's
    // failure fails the call.
    QCoro::Task<SongDto> getSongs(std::vector<std::int64_t> ids);

private:
    std::shared_ptr<HttpHelper> http_;
};

}  // namespace melvora
