/*
 * Sends sessions in their transfer form over HTTP and reads the answers back. Both calls run the
 * same way: build the JSON body, drop some of its keys, await the helper, log the raw answer and
 * hand it to readAnswer together with the body that was sent. Failures of the helper pass through
 * untouched, because the await stands outside any try block; a ParsingException from readAnswer
 * means that an answer did arrive.
 */
#include "features/sessions/data/datasources/session_remote_datasource.hpp"

#include <QByteArray>

#include "melvora_core/extensions/json_reading.hpp"
#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/helpers/http_helper/http_helper.hpp"
#include "melvora_core/logger/logger.hpp"
#include "platform/error_text.hpp"

namespace melvora {

namespace {

// A stored UUID is ours, but it must stay one path segment whatever it holds.
std::string pathSegment(const std::string& text) {
    // Qt keeps letters, digits, '-', '.', '_' and '~' and escapes the rest, so "a/b" becomes
    // "a%2Fb" and cannot open a second segment.
    return QByteArray::fromStdString(text).toPercentEncoding().toStdString();
}

SessionResponseDto readAnswer(const std::string& answer, const Json& request, const char* message) {
    try {
        return SessionResponseDto::fromJsonText(answer);
    } catch (...) {
        // Taken while the handler is active, so the new exception can carry the original parse or
        // read error along with the raw answer.
        const std::exception_ptr failure = std::current_exception();
        throw ParsingException(
            std::string(message) + dumpJson(request) + "\nError: " + errorText(failure), failure,
            StackTrace::current(), answer);
    }
}

}  // namespace

SessionRemoteDatasource::SessionRemoteDatasource(std::shared_ptr<HttpHelper> http)
    : http_(std::move(http)) {}

QCoro::Task<SessionResponseDto> SessionRemoteDatasource::post(SessionRequestDto session,
                                                              std::optional<std::string> baseUuid,
                                                              std::optional<std::string> headUuid) {
    Json body = session.toJson();
    body.erase("creation_time");
    std::string route = sessionsRoute;
    if (baseUuid) {
        // Without a head the range stays open: base "A" gives "/sessions/A...", and with head "C"
        // it gives "/sessions/A...C".
        const std::string head = headUuid.value_or("");
        logger("Creating session " + session.localUuid + " in between of " + *baseUuid + " and " +
               head);
        route += "/" + pathSegment(*baseUuid) + "..." + pathSegment(head);
        body["started_at"] = body["local_time"];
    }
    const std::string answer = co_await http_->post(route, dumpJson(body));
    logger("Created session " + session.localUuid);
    logger("[SESSION POST RESPONSE]: " + answer);
    co_return readAnswer(answer, body, postParsingMessage);
}

QCoro::Task<SessionResponseDto> SessionRemoteDatasource::put(SessionRequestDto session) {
    Json body = session.toJson();
    // toJson writes nine keys; removing these five leaves the four that a heartbeat sends.
    for (const char* key :
         {"os_version", "creation_time", "app_version", "confirmed", "os_platform"}) {
        body.erase(key);
    }
    const std::string text = dumpJson(body);
    logger("Session update: " + text + " ");
    const std::string answer = co_await http_->put(
        std::string(sessionsRoute) + "/" + pathSegment(session.localUuid), text);
    logger("[SESSION PUT RESPONSE]: " + answer);
    co_return readAnswer(answer, body, putParsingMessage);
}

}  // namespace melvora
