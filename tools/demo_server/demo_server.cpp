/*
 * Answers a player's API and file requests from one programme held in memory, and lets an admin
 * port inject faults while it runs. Requests enter through two gates on fixed ports that lead to
 * the inner servers. API replies pass through one adjusting step that applies suspension and delay
 * and writes the log, while file requests are gathered into the same log by a timer. Admin
 * commands set shared switches, and content changes reach the player when its next session answer
 * tells it to fetch again. The handlers share this state without locks, so they must all run on
 * the one event loop.
 */
#include "tools/demo_server/demo_server.hpp"

#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpServer>
#include <QUrlQuery>
#include <iostream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "support/http_server_compat.hpp"
#include "tools/demo_server/demo_identity.hpp"

namespace melvora::demo {

namespace {

using testing::FakeApiServer;
using Json = nlohmann::ordered_json;

// Serves twice: as the key that /auth/player accepts in place of the PIN, and as the subject of
// the token handed back.
constexpr const char* zoneKey = "melvora-demo-zone";

// Joins header, payload and a fixed third part with dots. The first two are base64url without
// padding, as the JWT format requires. The subject is pasted into the JSON unescaped, so it must
// hold no quote or backslash.
std::string jwtWithSubject(const std::string& subject) {
    auto part = [](const QByteArray& json) {
        return json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
            .toStdString();
    };
    return part(R"({"alg":"HS256","typ":"JWT"})") + "." +
           part(QByteArray::fromStdString(R"({"sub":")" + subject + R"("})")) + ".ZGVtbw";
}

FakeApiServer::Reply json(const Json& body, int status = 200) {
    return {status, QByteArray::fromStdString(body.dump())};
}

// For text that came from outside. The default dump throws on invalid UTF-8, and a logged body cut
// at 4000 bytes can end in the middle of a character; here such bytes become the replacement
// character instead.
std::string dump(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

QString timeText(const QDateTime& time) {
    return time.toString("yyyy-MM-dd HH:mm:ss.zzz");
}

// The same length, other bytes in the middle: the digest no longer matches the name.
QByteArray damaged(QByteArray body) {
    // Inverting a byte always changes it. A body of 1000 bytes has bytes 500 to 563 inverted, one
    // of 10 bytes has 5 to 9, and an empty body comes back as it is.
    for (qsizetype i = body.size() / 2; i < body.size() / 2 + 64 && i < body.size(); ++i) {
        body[i] = static_cast<char>(~body[i]);
    }
    return body;
}

const char* adminHelp =
    "Melvora demo server: admin interface (GET or POST)\n"
    "  /status                      faults and the on-demand advert, as JSON\n"
    "  /offline?on=1|0              refuse every connection to the API and file hosts\n"
    "  /suspend?on=1|0              answer 402 (suspended player) to every API request\n"
    "  /slow?ms=N                   answer API requests after N milliseconds (0: at once)\n"
    "  /corrupt?song=ID|advert=ID   serve that file with damaged bytes (&on=0 repairs it)\n"
    "  /advert-now                  the next heartbeat asks for a content update, and an\n"
    "                               interrupting advert is due at the minute after it\n"
    "  /dead-air?on=1|0             the song \"Dead Air\" (2100, 40 s of silence) first: a\n"
    "                               radio of it alone leads every mix with a tenth of the\n"
    "                               share, and no advert every five minutes cuts it; the\n"
    "                               next session answer (a heartbeat, or the new session\n"
    "                               after a restart or a lifted suspension) asks for a\n"
    "                               content update\n"
    "  /requests?since=N            the request log from entry N, as JSON\n"
    "  /pin                         the demo PIN\n";

}  // namespace

// The order matters: the programme must exist before its routes and files are installed, and the
// inner servers before the gates, which need their port numbers. The gates open only once
// everything behind them can answer.
DemoServer::DemoServer(DemoOptions options) : options_(std::move(options)) {
    const QStringList hostNames{apiHost, musicHost, adsHost, "advert.melvora.test"};
    identity_ = loadOrMakeIdentity(options_.dataFolder + "/tls", hostNames);

    AudioLibrary audio(options_.dataFolder + "/audio");
    programme_ = DemoProgramme::build(audio);
    generatedAudio_ = audio.generated();
    // A run that found all its audio already made has nothing new to save.
    if (generatedAudio_ > 0) {
        audio.save();
    }

    api_ = std::make_unique<FakeApiServer>(identity_);
    files_ = std::make_unique<testing::FakeFileHost>(identity_);
    token_ = jwtWithSubject(zoneKey);
    installRoutes();
    programme_.zone.serveFiles(*files_);

    // The player only sees the gates' ports. That lets the server go offline and return without
    // losing the inner servers, their routes or the log.
    apiGate_ = std::make_unique<TcpGate>(options_.apiPort, api_->port());
    filesGate_ = std::make_unique<TcpGate>(options_.filesPort, files_->port());
    apiGate_->open();
    filesGate_->open();

    // No route is registered on the admin server, so every path ends in this handler. The content
    // type follows from the first byte of the body: the status and log answers start with a brace,
    // the help text and the PIN do not.
    testing::http_compat::setMissingHandler(admin_, [this](const QHttpServerRequest& request,
                                                           QHttpServerResponder& responder) {
        int status = 200;
        const QByteArray body = answerAdmin(request.url().path(), request.url().query(), status);
        responder.write(
            body, body.startsWith('{') || body.startsWith('[') ? "application/json" : "text/plain",
            static_cast<QHttpServerResponder::StatusCode>(status));
    });
    if (testing::http_compat::listen(admin_, QHostAddress::LocalHost, options_.adminPort) == 0) {
        throw std::runtime_error("The admin port " + std::to_string(options_.adminPort) +
                                 " is not free");
    }
    // The file host is polled four times a second, so a file request can be logged up to about 250
    // ms late, and after an API request that really came later. The timer is a member, so the
    // connection cannot outlive this object.
    QObject::connect(&fileLogTimer_, &QTimer::timeout, [this] { collectFileRequests(); });
    fileLogTimer_.start(250);
}

// The log and the switches are declared after the timer and the admin server, so they are
// destroyed first. Both sources of work are therefore stopped before any member goes.
DemoServer::~DemoServer() {
    fileLogTimer_.stop();
    for (QTcpServer* listener : admin_.servers()) {
        listener->close();
    }
}

// Must stay in step with the folder the constructor gives to loadOrMakeIdentity. With the default
// options this is demo-data/tls/root.pem.
QString DemoServer::rootCertificatePath() const {
    return options_.dataFolder + "/tls/root.pem";
}

void DemoServer::installRoutes() {
    programme_.zone.install(*api_);
    api_->handle("POST", "/auth/player", [this](const FakeApiServer::Request& request) {
        const QUrlQuery query(request.query);
        // Either credential is enough, and both lead to the same token.
        if (query.queryItemValue("code").toStdString() == options_.pin ||
            query.queryItemValue("key") == zoneKey) {
            return json(Json{{"token", token_}});
        }
        // What the API answers to a PIN it does not know: the PIN page says so under the field.
        return json(Json{{"error", "Invalid PIN"}}, 422);
    });
    api_->handle("GET", "/players/data", [](const FakeApiServer::Request&) {
        return json(Json{{"data",
                          {{"player_id", 1},
                           {"account_id", "demo"},
                           {"brand_name", "Melvora Demo"},
                           {"shop_name", "Demo Shop"},
                           {"permissions", {"skip_song", "pause_song"}},
                           {"suspended", false},
                           {"connection_days", Json::array()},
                           {"excluded_warnings", Json::array()}}}});
    });
    api_->handle("POST", "/sessions",
                 [this](const FakeApiServer::Request& request) { return sessionAnswer(request); });
    // Old sessions ("/sessions/<base>...<head>") and heartbeats ("/sessions/<uuid>").
    api_->handlePrefix("POST", "/sessions/", [this](const FakeApiServer::Request& request) {
        return sessionAnswer(request);
    });
    api_->handlePrefix("PUT", "/sessions/", [this](const FakeApiServer::Request& request) {
        return sessionAnswer(request);
    });
    // Events are accepted and not processed, but their bodies can still be read in the request
    // log, where adjust puts them.
    api_->handle("POST", "/players/events",
                 [](const FakeApiServer::Request&) { return json(Json::object()); });
    api_->adjustReplies([this](const FakeApiServer::Request& request, FakeApiServer::Reply& reply) {
        adjust(request, reply);
    });
}

FakeApiServer::Reply DemoServer::sessionAnswer(const FakeApiServer::Request& request) {
    // A session answer asks for a content update when an advert was asked for: the player
    // then fetches the announcements with the advert at the next minute but one.
    // A refused request: the answer never reaches the player, so the update waits.
    bool update = false;
    // While suspended, adjust replaces this answer with a 402. Clearing the flags now would lose
    // the update, so they stay set until the first answer after the suspension is lifted.
    if (!suspended_) {
        if (advertPending_) {
            scheduleAdvertNow();
            update = true;
        }
        // An advert and a content change waiting together are both covered by this one update.
        update = update || contentPending_;
        contentPending_ = false;
    }
    // Section 2 is the part after the second slash: "/sessions/abc" gives "abc". The bare
    // "/sessions" has no such part and gets a fixed id below.
    Json data{{"uuid", request.path.section('/', 2, 2).toStdString()},
              {"server_time", QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString()},
              {"update_radios", update},
              {"update_app_version", false},
              {"send_logs", false},
              {"reset_app", false},
              {"set_volume", nullptr}};
    if (request.path == "/sessions") {
        data["uuid"] = "demo-session";
    }
    return json(Json{{"data", data}});
}

// Called while a session answer is being made, so the new announcements are installed before the
// player is told to fetch them.
void DemoServer::scheduleAdvertNow() {
    advertPending_ = false;
    // At least 40 seconds ahead: the player first syncs and downloads the advert.
    QDateTime at = QDateTime::currentDateTime().addSecs(100);
    // Dropping the seconds takes off less than a minute of the 100 seconds. At 12:00:10 the sum is
    // 12:01:50 and the advert is due at 12:01, 50 seconds ahead; at 12:00:20 it is due at 12:02,
    // the full 100 ahead.
    at.setTime(QTime(at.time().hour(), at.time().minute()));
    // Nothing resets this afterwards, so later installs keep the advert at this minute until
    // another one is scheduled.
    advertAt_ = at;
    installZone();
    std::cout << "Advert due at " << at.toString("HH:mm").toStdString() << std::endl;
}

// Works on a copy, so programme_ keeps its original content and each switch can be undone by
// installing again.
void DemoServer::installZone() {
    testing::FakeZone zone = deadAir_ ? programme_.zoneWithDeadAirFirst() : programme_.zone;
    if (advertAt_) {
        zone.announcements = programme_.announcementsWithAdvertAt(advertAt_->time().hour(),
                                                                  advertAt_->time().minute());
    }
    // Has to follow the advert step: that one replaces the whole list with the programme's own
    // announcements, which would bring the five-minute advert back.
    if (deadAir_) {
        zone.announcements = DemoProgramme::withoutFiveMinuteAdvert(std::move(zone.announcements));
    }
    zone.install(*api_);
}

// Runs after the route has made its reply. The suspension comes first so that the log shows the
// status really sent, and a slow server delays its 402 answers too.
void DemoServer::adjust(const FakeApiServer::Request& request, FakeApiServer::Reply& reply) {
    if (suspended_) {
        reply.status = 402;
        reply.body = R"({"error":"Suspended player"})";
    }
    if (slowMilliseconds_ > 0) {
        reply.delay = std::chrono::milliseconds(slowMilliseconds_);
    }
    // Only the first 4000 bytes of the request body are kept, which bounds the size of each entry.
    log_.push_back({QDateTime::currentDateTime(), "api", request.method, request.path,
                    request.query, reply.status, request.body.left(4000)});
    print(log_.back());
}

// fileRequestsSeen_ is a position in the host's list, which must therefore only grow. With 3 seen
// and 5 in the list, entries 3 and 4 are logged. The logged time is that of this pass, not of the
// request.
void DemoServer::collectFileRequests() {
    const auto& requests = files_->requests();
    for (; fileRequestsSeen_ < requests.size(); ++fileRequestsSeen_) {
        const auto& request = requests[fileRequestsSeen_];
        // The status is worked out here from the programme's file paths, not read from the host.
        const bool known =
            programme_.zone.files.end() !=
            std::find_if(programme_.zone.files.begin(), programme_.zone.files.end(),
                         [&request](const auto& file) { return file.path == request.path; });
        log_.push_back({QDateTime::currentDateTime(),
                        "files",
                        QString::fromLatin1(request.method),
                        QString::fromLatin1(request.path),
                        QString(),
                        known ? 200 : 404,
                        {}});
        print(log_.back());
    }
}

void DemoServer::print(const LogEntry& entry) const {
    std::cout << entry.time.toString("HH:mm:ss").toStdString() << ' ' << entry.server.toStdString()
              << ' ' << entry.method.toStdString() << ' ' << entry.path.toStdString() << ' '
              << entry.status << std::endl;
}

// Only the gates close. The admin port has no gate, so it can still be reached to switch the
// server on again.
void DemoServer::setOffline(bool offline) {
    offline_ = offline;
    if (offline) {
        apiGate_->close();
        filesGate_->close();
    } else {
        apiGate_->open();
        filesGate_->open();
    }
}

// The damaged body is always made from the programme's intact one. Damaging the served bytes a
// second time would invert them back and repair the file.
void DemoServer::setCorrupt(const QByteArray& path, bool corrupt) {
    for (const auto& file : programme_.zone.files) {
        if (file.path == path) {
            files_->serve(path, corrupt ? damaged(file.body) : file.body);
            if (corrupt) {
                corrupted_.insert(path);
            } else {
                corrupted_.erase(path);
            }
            return;
        }
    }
    throw std::invalid_argument("No such file");
}

// The caller sets status to 200, and only failures change it here.
QByteArray DemoServer::answerAdmin(const QString& path, const QString& queryText, int& status) {
    const QUrlQuery query(queryText);
    // Anything but "0" means on, a missing value included: plain /suspend suspends.
    const bool on = query.queryItemValue("on") != "0";
    try {
        if (path == "/" || path.isEmpty()) {
            return adminHelp;
        }
        if (path == "/pin") {
            return QByteArray::fromStdString(options_.pin + "\n");
        }
        if (path == "/status") {
            return statusJson();
        }
        if (path == "/offline") {
            setOffline(on);
            return statusJson();
        }
        if (path == "/suspend") {
            suspended_ = on;
            return statusJson();
        }
        if (path == "/slow") {
            // A given ms wins over on. Text that is no number becomes 0, and adjust ignores 0 and
            // below, so both mean no delay. Plain /slow waits 5000 ms.
            slowMilliseconds_ =
                query.hasQueryItem("ms") ? query.queryItemValue("ms").toInt() : (on ? 5000 : 0);
            return statusJson();
        }
        if (path == "/corrupt") {
            const std::string songId = query.queryItemValue("song").toStdString();
            const std::string advertId = query.queryItemValue("advert").toStdString();
            std::string url;
            // Ids are compared as text, so "02001" does not match song 2001.
            for (const auto& song : programme_.zone.songs) {
                if (!songId.empty() &&
                    std::to_string(song.at("id").get<std::int64_t>()) == songId) {
                    url = song.at("path").get<std::string>();
                }
            }
            for (const auto& announcement : programme_.announcementsWithAdvertAt(0, 0).at("data")) {
                for (const auto& advert : announcement.at("adverts").at("data")) {
                    if (!advertId.empty() &&
                        std::to_string(advert.at("id").get<std::int64_t>()) == advertId) {
                        url = advert.at("path").get<std::string>();
                    }
                }
            }
            if (url.empty()) {
                status = 404;
                return "Name a song or advert of the zone: /corrupt?song=2001\n";
            }
            // Files are looked up by path alone, so the scheme and host of the URL are dropped.
            setCorrupt(QUrl(QString::fromStdString(url)).path().toLatin1(), on);
            return statusJson();
        }
        if (path == "/dead-air") {
            // Repeating the current setting must not make the player fetch its content again. The
            // switch is set before installZone, which reads it.
            if (deadAir_ != on) {
                deadAir_ = on;
                contentPending_ = true;
                installZone();
            }
            return statusJson();
        }
        if (path == "/advert-now") {
            // Only a request: the minute is chosen at the next session answer, because one chosen
            // now could pass before the player hears of it. Repeated calls before that answer give
            // one advert.
            advertPending_ = true;
            return statusJson();
        }
        if (path == "/requests") {
            // A missing or unreadable since becomes 0 and returns the whole log.
            return logJson(query.queryItemValue("since").toULongLong());
        }
    } catch (const std::exception& error) {
        // Reports exceptions such as setCorrupt's unknown file to the admin client as text,
        // instead of letting them escape into the HTTP server.
        status = 500;
        return QByteArray(error.what()) + "\n";
    }
    status = 404;
    return adminHelp;
}

// The requests count doubles as a bookmark: read 12 here, run a test, and /requests?since=12
// returns just what came after.
QByteArray DemoServer::statusJson() const {
    Json corrupted = Json::array();
    for (const auto& path : corrupted_) {
        corrupted.push_back(path.toStdString());
    }
    Json status{{"offline", offline_},
                {"suspended", suspended_},
                {"slowMilliseconds", slowMilliseconds_},
                {"corrupted", corrupted},
                {"deadAir", deadAir_},
                {"contentPending", contentPending_},
                {"advertPending", advertPending_},
                {"advertAt", advertAt_ ? Json(timeText(*advertAt_).toStdString()) : Json(nullptr)},
                {"requests", log_.size()}};
    return QByteArray::fromStdString(status.dump(1) + "\n");
}

// Indexes are positions in the full log, so they stay the same between calls. With 5 entries,
// since=3 gives entries 3 and 4 and a next of 5 to pass the following time; a since beyond the end
// gives an empty list.
QByteArray DemoServer::logJson(std::size_t since) const {
    Json entries = Json::array();
    for (std::size_t i = since; i < log_.size(); ++i) {
        const LogEntry& entry = log_[i];
        entries.push_back(Json{{"index", i},
                               {"time", timeText(entry.time).toStdString()},
                               {"server", entry.server.toStdString()},
                               {"method", entry.method.toStdString()},
                               {"path", entry.path.toStdString()},
                               {"query", entry.query.toStdString()},
                               {"status", entry.status},
                               {"body", entry.body.toStdString()}});
    }
    return QByteArray::fromStdString(dump(Json{{"next", log_.size()}, {"requests", entries}}) +
                                     "\n");
}

}  // namespace melvora::demo
