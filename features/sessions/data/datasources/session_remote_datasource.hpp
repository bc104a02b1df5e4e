#pragma once

#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "features/sessions/data/dtos/session_request_dto.hpp"

namespace melvora {

class HttpHelper;

// The session routes of the API, through the HTTP helper with its recovery hooks.
class SessionRemoteDatasource {
public:
    static constexpr const char* sessionsRoute = "/sessions";
    static constexpr const char* postParsingMessage =
        "It was not possible to parse the Session Creation response. Json request:\n";
    static constexpr const char* putParsingMessage =
        "It was not possible to parse the Session response. Json request:\n";

    explicit SessionRemoteDatasource(std::shared_ptr<HttpHelper> http);

    // Registers the session: POST "/sessions", or, with `baseUuid`, POST
    // "/sessions/<base>...<head>" with "started_at" (the local time) added to the body. The
    // body never holds "creation_time". Throws the helper's failures, or ParsingException
    // for an answer that does not read.
    QCoro::Task<SessionResponseDto> post(SessionRequestDto session,
                                         std::optional<std::string> baseUuid = std::nullopt,
                                         std::optional<std::string> headUuid = std::nullopt);
    // A heartbeat: PUT "/sessions/<uuid>" with "local_time", "elapsed_seconds",
    // "local_uuid" and "data". Throws as post.
    QCoro::Task<SessionResponseDto> put(SessionRequestDto session);

private:
    std::shared_ptr<HttpHelper> http_;
};

}  // namespace melvora
