/*
 * Builds the JSON records and audio bodies of a music zone and answers API requests from them.
 * Both builders make songs first, then segments that list song ids, radios that list segment ids,
 * and mixes that weigh radios, so an id written at one level has to exist in the level below. The
 * body methods turn the JSON members into text when called, which lets a change made to a member
 * before install() show up in the answers. install() hands the routes one shared copy of the zone,
 * and its feedback route checks posts against the same songs, segments and kinds.
 */
#include "support/fake_zone.hpp"

#include <QCryptographicHash>
#include <QUrlQuery>
#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>

#include "support/fake_api_server.hpp"

namespace melvora::testing {

namespace {

using Json = FakeZone::Json;

// Deterministic bytes that differ per seed (so every file has its own digest).
QByteArray generatedBody(std::uint64_t seed, int bytes) {
    QByteArray body("MVZ1");
    // An xorshift generator never leaves state 0, so the + 1 gives seed 0 a usable start. The
    // multiplication spreads neighbouring seeds such as 5001 and 5002 far apart.
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    while (body.size() < bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        body.append(static_cast<char>(state & 0xff));
    }
    // The loop ends exactly at `bytes`, so this shortens the body only when fewer bytes than the 4
    // of the prefix are asked for.
    body.truncate(bytes);
    return body;
}

QByteArray sha1Hex(const QByteArray& body) {
    return QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex();
}

// The name is the digest of the body, so the path alone tells which bytes to expect, and equal
// bodies get equal paths. The URL carries the host without a port.
FakeZone::File makeFile(const std::string& host, const char* folder, const QByteArray& body) {
    const QByteArray path = QByteArray("/") + folder + "/" + sha1Hex(body) + ".mp3";
    return {"https://" + host + path.toStdString(), QByteArray::fromStdString(host), path, body};
}

// The null stands for a language that is present as a key but has no text, which readers of titles
// have to cope with.
Json translations(const std::string& es, const std::string& en) {
    return Json{{"es", es}, {"en-US", en}, {"pt-BR", nullptr}};
}

Json radioRecord(std::int64_t id, const std::string& title, const std::string& cover,
                 std::vector<std::int64_t> segmentIds) {
    return Json{{"id", id},
                {"title", title},
                {"title_translations", translations(title, title + " (en)")},
                {"description", "Radio " + title},
                {"description_translations", translations("Radio " + title, title + " radio")},
                {"cover", cover},
                {"segment_ids", segmentIds},
                {"removed_count", nullptr}};
}

// Rule and percentage are Json rather than string and int so that a caller can pass null for
// either.
Json mixEntry(std::int64_t radioId, Json rrule, Json percentage) {
    return Json{{"radio_id", radioId}, {"rrule", rrule}, {"mix_percentage", percentage}};
}

// `size` is a nominal 4,000,000 bytes for each song, so 40 songs give 160,000,000 whatever the
// bodies weigh. `length` is the caller's figure and isn't summed from the songs. Without days
// `options` is null, not an object with an empty list.
Json segmentRecord(std::int64_t id, const std::string& description, Json startAt, Json endAt,
                   std::vector<std::string> days, std::int64_t priority,
                   const std::vector<std::int64_t>& songIds, double length) {
    Json record{{"id", id},
                {"description", description},
                {"start_at", startAt},
                {"end_at", endAt},
                {"priority", priority},
                {"options", days.empty() ? Json(nullptr) : Json{{"days", days}}},
                {"song_ids", songIds},
                {"size", static_cast<std::int64_t>(songIds.size()) * 4'000'000},
                {"length", length},
                {"artists", Json::array({"Varios"})},
                {"dirty_analytics", false}};
    return record;
}

// `size` is taken from the body, so the file must already hold its bytes, or a placeholder of the
// wanted size, when the record is made.
Json songRecord(std::int64_t id, const FakeZone::File& file, std::int64_t length,
                const std::string& artist, const std::string& album) {
    return Json{{"id", id},
                {"path", file.url},
                {"size", static_cast<std::int64_t>(file.body.size())},
                {"length", length},
                {"metadata",
                 {{"artist", artist},
                  {"title", "Song " + std::to_string(id)},
                  {"album", album},
                  {"album_photo_url", "https://covers.melvora.test/albums/" + album + ".png"}}}};
}

// Both ends are included: range(5001, 5040) gives 40 ids. A `first` above `last` gives an empty
// list.
std::vector<std::int64_t> range(std::int64_t first, std::int64_t last) {
    std::vector<std::int64_t> ids;
    for (std::int64_t id = first; id <= last; ++id) {
        ids.push_back(id);
    }
    return ids;
}

// Takes `a` by value and appends to that copy. Ids present in both lists stay twice.
std::vector<std::int64_t> join(std::vector<std::int64_t> a, const std::vector<std::int64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Either date may be null, which leaves that end of the advert's period open in the record.
Json advertRecord(std::int64_t id, const FakeZone::File& file, const std::string& name,
                  Json dateStart, Json dateEnd) {
    return Json{{"id", id},
                {"path", file.url},
                {"name", name},
                {"description", nullptr},
                {"date_start", dateStart},
                {"date_end", dateEnd},
                {"delta", nullptr},
                {"created_at", "2026-01-01T00:00:00Z"},
                {"updated_at", "2026-01-02T00:00:00Z"}};
}

// Writes compact JSON on one line. The `replace` handler puts U+FFFD in place of invalid UTF-8,
// where the default handler would throw, so a zone with a spoilt string can still be served.
std::string dump(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

FakeApiServer::Reply ok(const std::string& body) {
    return {200, QByteArray::fromStdString(body)};
}

}  // namespace

FakeZone FakeZone::standard(const std::string& musicHost, const std::string& adsHost) {
    FakeZone zone;

    // 300 songs: 5001..5300, lengths 150..299 s.
    for (std::int64_t id = 5001; id <= 5300; ++id) {
        // Sizes run from 600 to 1200 bytes in steps of 100. Song 5001 has 5001 % 7 = 3, so 900
        // bytes, and 5001 % 150 = 51, so a length of 201 s.
        const int bytes = 600 + static_cast<int>(id % 7) * 100;
        zone.files.push_back(makeFile(musicHost, "songs", generatedBody(id, bytes)));
        const std::string artist = "Artist " + std::to_string(id % 40);
        const std::string album = "album-" + std::to_string(id % 25);
        zone.songs.push_back(songRecord(id, zone.files.back(), 150 + id % 150, artist, album));
    }

    // Segments: windows across the day, one crossing midnight, one silence, one lunch
    // segment of higher priority on weekdays; 1002 is shared by radios 101 and 102.
    const std::vector<std::string> weekdays{"MO", "TU", "WE", "TH", "FR"};
    const std::vector<std::string> weekend{"SA", "SU"};
    const Json s1001 =
        segmentRecord(1001, "Mañanas", "08:00", "14:00", {}, 1, range(5001, 5040), 7200.0);
    // Songs 5001 to 5005 are also in segment 1001, so this segment lists 45 ids and five of them
    // occur twice within radio 101.
    const Json s1002 = segmentRecord(1002, "Tardes", "14:00", "20:00", {}, 1,
                                     join(range(5041, 5080), range(5001, 5005)), 7200.0);
    // The end is earlier than the start, which is how a window that runs past midnight is written.
    const Json s1003 =
        segmentRecord(1003, "Cierre", "20:00", "02:00", {}, 1, range(5081, 5100), 3600.0);
    // Lies inside the 08:00 to 14:00 window of segment 1001 in the same radio, so from 12:00 to
    // 13:00 on weekdays priority 5 stands against 1. The times are deliberately mixed in form
    // across these segments: "08", "12:00" and "13:00:00" all occur.
    const Json s1004 = segmentRecord(1004, "Mediodía", "12:00", "13:00:00", weekdays, 5,
                                     range(5101, 5120), 3600.0);
    const Json s1005 =
        segmentRecord(1005, "Todo el día", "08", "22:00", {}, 1, range(5121, 5160), 10800.0);
    // Falls within segment 1005 of radio 102 with a higher priority. The empty song list is what
    // makes it a silence; it is still a full record with an id and a window.
    const Json s1006 =
        segmentRecord(1006, "Silencio apertura", "09:00:00", "09:30:00", weekdays, 3, {}, 0.0);
    const Json s1007 =
        segmentRecord(1007, "Fondo", "00:00", "23:59:59", {}, 0, range(5161, 5190), 5400.0);
    // Overlaps segment 1009 of the same radio, whose wider window has priority 1, so 1009 stands
    // alone only from 08:00 to 10:00 and from 21:00 to 23:00 on those days.
    const Json s1008 = segmentRecord(1008, "Sábado y domingo", "10:00", "21:00", weekend, 2,
                                     range(5191, 5230), 7200.0);
    // Songs 5121 to 5130 also belong to segment 1005 of radio 102, so a song can be shared between
    // radios through different segments.
    const Json s1009 = segmentRecord(1009, "Base fin de semana", "08:00", "23:00", {}, 1,
                                     join(range(5231, 5250), range(5121, 5130)), 5400.0);
    // Another window past midnight, here with priority 2 over the nearly day-long segment 1011 of
    // the same radio.
    const Json s1010 =
        segmentRecord(1010, "Noche", "20:00", "06:00", {}, 2, range(5251, 5280), 5400.0);
    const Json s1011 =
        segmentRecord(1011, "Madrugada", "00:00", "23:59", {}, 1, range(5281, 5300), 3600.0);
    // Has no start or end at all, and reuses songs 5001 to 5010, which puts 5001 to 5005 in three
    // segments.
    const Json s1012 =
        segmentRecord(1012, "Sin mezcla", nullptr, nullptr, {}, 1, range(5001, 5010), 1800.0);

    const std::string covers = "https://covers.melvora.test/radios/";
    // The segment ids given here must match the records in `segments` below, in the same order;
    // nothing checks that they agree.
    zone.radios = Json{{"data",
                        {radioRecord(101, "Pop", covers + "101.png", {1001, 1002, 1003, 1004}),
                         radioRecord(102, "Acústico", covers + "102.png", {1005, 1002, 1006}),
                         radioRecord(103, "Ambiente", covers + "103.png", {1007}),
                         radioRecord(104, "Fin de semana", covers + "104.png", {1008, 1009}),
                         radioRecord(105, "Nocturna", covers + "105.png", {1010, 1011}),
                         radioRecord(106, "Reserva", covers + "106.png", {1012})}}};
    // Index 1 is radio 102. The other radios keep the null from radioRecord, so both forms of the
    // field appear in one answer.
    zone.radios["data"][1]["removed_count"] = 3;
    // Segment 1002 is copied into the answers of radios 101 and 102. A test that changes it in one
    // answer leaves the other as it was.
    zone.segments = {{101, Json{{"data", {s1001, s1002, s1003, s1004}}}},
                     {102, Json{{"data", {s1005, s1002, s1006}}}},
                     {103, Json{{"data", {s1007}}}},
                     {104, Json{{"data", {s1008, s1009}}}},
                     {105, Json{{"data", {s1010, s1011}}}},
                     {106, Json{{"data", {s1012}}}}};

    auto mix = [](std::int64_t id, const std::string& title, std::vector<Json> entries) {
        return Json{{"id", id}, {"title", title}, {"radios", {{"data", entries}}}};
    };
    // The weights given add up to 100 in each mix: 70 + 30, then 60 + 40 beside the null of radio
    // 103, then 100 alone.
    zone.mixes = Json{{"data",
                       {mix(9, "Fin de semana",
                            {mixEntry(104, "FREQ=WEEKLY;BYDAY=SA,SU", 70), mixEntry(101, "", 30)}),
                        mix(10, "Tienda centro",
                            {mixEntry(101, "FREQ=DAILY", 60),
                             mixEntry(102, "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR", 40),
                             mixEntry(103, nullptr, nullptr)}),
                        mix(12, "Noche", {mixEntry(105, "FREQ=DAILY;BYHOUR=20,21,22,23", 100)})}}};

    // Adverts: a waiting one every half hour, an interrupting one at 12:15 except on
    // Christmas day.
    std::vector<File> adverts;
    // The ids serve as seeds, and they differ from the song ids, so the advert bodies differ from
    // the song bodies. The files wait in a local list because the records below need their URLs.
    for (std::int64_t id = 701; id <= 703; ++id) {
        adverts.push_back(makeFile(adsHost, "adverts", generatedBody(id, 400)));
    }
    // Advert 702 is the one with a period, the year 2026; the other two have null dates.
    // Announcement 72 pairs type "interrupt" with priority true, and its exdate names a whole day
    // by its midnight.
    zone.announcements =
        Json{{"data",
              {Json{{"id", 71},
                    {"name", "Ofertas"},
                    {"rrule", "FREQ=HOURLY;BYMINUTE=0,30"},
                    {"exdate", Json::array()},
                    {"type", "other"},
                    {"priority", false},
                    {"created_at", "2026-01-01T00:00:00Z"},
                    {"updated_at", "2026-01-01T00:00:00Z"},
                    {"adverts",
                     {{"data",
                       {advertRecord(701, adverts[0], "Oferta semana", nullptr, nullptr),
                        advertRecord(702, adverts[1], "Tarjeta cliente", "2026-01-01T00:00:00",
                                     "2026-12-31T23:59:59")}}}}},
               Json{{"id", 72},
                    {"name", "Aviso cierre"},
                    {"rrule", "FREQ=DAILY;BYHOUR=12;BYMINUTE=15"},
                    {"exdate", Json::array({"2026-12-25T00:00:00"})},
                    {"type", "interrupt"},
                    {"priority", true},
                    {"created_at", "2026-01-01T00:00:00Z"},
                    {"updated_at", "2026-01-01T00:00:00Z"},
                    {"adverts",
                     {{"data", {advertRecord(703, adverts[2], "Aviso", nullptr, nullptr)}}}}}}}};
    // Appended last to keep the order of `files`: songs, then adverts.
    zone.files.insert(zone.files.end(), adverts.begin(), adverts.end());
    return zone;
}

FakeZone FakeZone::generated(Shape shape, const std::string& musicHost) {
    // At least as many segments as radios gives each radio one or more, and together with radios
    // >= 1 it keeps the divisions below from dividing by zero. Zero songs are allowed and give
    // segments with empty lists.
    if (shape.mixes < 1 || shape.radios < 1 || shape.segments < shape.radios || shape.songs < 0) {
        throw std::invalid_argument("FakeZone::generated: impossible shape");
    }
    FakeZone zone;
    zone.announcements = Json{{"data", Json::array()}};
    for (int i = 0; i < shape.songs; ++i) {
        const std::int64_t id = 100000 + i;
        File file;
        // With bodies the path is a true digest and the file is kept for serveFiles.
        if (shape.fileBytes > 0) {
            file = makeFile(musicHost, "songs", generatedBody(id, shape.fileBytes));
            zone.files.push_back(file);
        } else {
            // A digest-like name without a body.
            const QByteArray name = sha1Hex(QByteArray::number(static_cast<qint64>(id)));
            // The digest is of the decimal id, which keeps paths distinct without generating
            // audio. This file isn't added to `zone.files`, so there is nothing to serve under the
            // URL.
            file.url = "https://" + musicHost + "/songs/" + name.toStdString() + ".mp3";
            // Exists only so that songRecord reports a size of 1024.
            file.body = QByteArray(1024, 'x');
        }
        zone.songs.push_back(songRecord(id, file, 180 + i % 120,
                                        "Artist " + std::to_string(i % 500),
                                        "album-" + std::to_string(i % 800)));
    }
    // Starts and ends pair up by index, and the last pair runs past midnight. A radio with more
    // than six segments repeats the windows, and since 6 is a multiple of 3, segments s and s + 6
    // share their priority too.
    const char* starts[] = {"00:00", "06:00", "10:00", "14:00", "18:00", "22:00"};
    const char* ends[] = {"06:00", "10:00", "14:00", "18:00", "22:00", "02:00"};
    zone.radios = Json{{"data", Json::array()}};
    std::vector<Json> entries;
    // These two counters run on across the radios. That makes segment ids unique in the zone and
    // puts each song in exactly one segment.
    int segment = 0;
    int song = 0;
    for (int r = 0; r < shape.radios; ++r) {
        const std::int64_t radioId = 1 + r;
        // The remainder goes to the first radios, one each: 7 segments over 3 radios give 3, 2 and
        // 2, so the counts add up to the total.
        const int segmentCount =
            shape.segments / shape.radios + (r < shape.segments % shape.radios ? 1 : 0);
        std::vector<std::int64_t> segmentIds;
        Json answer{{"data", Json::array()}};
        for (int s = 0; s < segmentCount; ++s, ++segment) {
            const std::int64_t segmentId = 1000 + segment;
            // Same split by the zone-wide segment number: 10 songs over 4 segments give 3, 3, 2
            // and 2. The sum is exactly `shape.songs`, so the ids below stay within those made
            // above.
            const int songCount =
                shape.songs / shape.segments + (segment < shape.songs % shape.segments ? 1 : 0);
            std::vector<std::int64_t> songIds;
            for (int k = 0; k < songCount; ++k, ++song) {
                // Must use the same base, 100000, as the song records.
                songIds.push_back(100000 + song);
            }
            segmentIds.push_back(segmentId);
            answer["data"].push_back(
                segmentRecord(segmentId, "Segment " + std::to_string(segmentId), starts[s % 6],
                              ends[s % 6], {}, 1 + s % 3, songIds, 3600.0));
        }
        zone.radios["data"].push_back(radioRecord(
            radioId, "Radio " + std::to_string(radioId),
            "https://covers.melvora.test/radios/" + std::to_string(radioId) + ".png", segmentIds));
        zone.segments[radioId] = std::move(answer);
        // Whole-number share of all radios, not of those in one mix: 20 radios give 5 each, 3 give
        // 33, and more than 100 give 0.
        entries.push_back(mixEntry(radioId, "FREQ=DAILY", 100 / shape.radios));
    }
    zone.mixes = Json{{"data", Json::array()}};
    for (int m = 0; m < shape.mixes; ++m) {
        std::vector<Json> mine;
        for (std::size_t e = 0; e < entries.size(); ++e) {
            // Deals the radios out in turn. With 5 radios and 2 mixes, mix 1 gets radios 1, 3 and
            // 5 and mix 2 gets 2 and 4. Mixes beyond the number of radios have an empty list.
            if (static_cast<int>(e % shape.mixes) == m) {
                mine.push_back(entries[e]);
            }
        }
        zone.mixes["data"].push_back(Json{{"id", 1 + m},
                                          {"title", "Mix " + std::to_string(1 + m)},
                                          {"radios", {{"data", mine}}}});
    }
    return zone;
}

std::string FakeZone::mixesBody() const {
    return dump(mixes);
}

std::string FakeZone::radiosBody() const {
    return dump(radios);
}

std::string FakeZone::segmentsBody(std::int64_t radioId) const {
    auto it = segments.find(radioId);
    return it == segments.end() ? std::string(R"({"data":[]})") : dump(it->second);
}

std::string FakeZone::songsBody(const std::vector<std::int64_t>& ids) const {
    // Points into `songs` rather than copying records, which is fine as nothing changes the list
    // during the call. For a repeated id, emplace keeps the first record.
    std::map<std::int64_t, const Json*> byId;
    for (const auto& record : songs) {
        // Passes over records that a test has spoilt, such as one without an id or with a text id;
        // they are never given out, and the rest still are.
        if (record.is_object() && record.contains("id") && record["id"].is_number_integer()) {
            byId.emplace(record["id"].get<std::int64_t>(), &record);
        }
    }
    Json answer{{"data", Json::array()}};
    std::set<std::int64_t> given;
    for (std::int64_t id : ids) {
        auto it = byId.find(id);
        // Asking for 5002, 5001, 5002 and 9 in the standard zone gives 5002 and 5001: insert()
        // refuses the repeat, and the unknown id is left out without an error.
        if (it != byId.end() && given.insert(id).second) {
            answer["data"].push_back(*it->second);
        }
    }
    return dump(answer);
}

std::string FakeZone::announcementsBody() const {
    return dump(announcements);
}

void FakeZone::install(FakeApiServer& server) const {
    // Each handler holds a share of this copy, so the routes outlive the original zone and don't
    // see later changes to it.
    auto zone = std::make_shared<const FakeZone>(*this);
    server.handle("GET", "/players/mixes", [zone](const auto&) { return ok(zone->mixesBody()); });
    server.handle("GET", "/players/my_radios",
                  [zone](const auto&) { return ok(zone->radiosBody()); });
    // One route for each radio in the map. A radio in `radios` without an entry here gets no
    // segments route.
    for (const auto& [radioId, answer] : segments) {
        // The id goes in through an init-capture because C++17 doesn't allow a lambda to capture a
        // structured binding by its name.
        server.handle("GET", QString("/players/radios/%1/segments").arg(radioId),
                      [zone, id = radioId](const auto&) { return ok(zone->segmentsBody(id)); });
    }
    server.handle("GET", "/players/songs", [zone](const FakeApiServer::Request& request) {
        std::vector<std::int64_t> ids;
        const QString list = QUrlQuery(request.query).queryItemValue("ids");
        // Empty pieces are skipped, so "5001,,5002" is two ids and a missing list is none, which
        // answers 200 with no records. One piece that isn't a number turns the whole request down
        // with 400.
        for (const QString& piece : list.split(',', Qt::SkipEmptyParts)) {
            bool isNumber = false;
            const qlonglong id = piece.toLongLong(&isNumber);
            if (!isNumber) {
                return FakeApiServer::Reply{400, R"({"error":"ids"})"};
            }
            ids.push_back(id);
        }
        return ok(zone->songsBody(ids));
    });
    server.handle("GET", "/players/announcements",
                  [zone](const auto&) { return ok(zone->announcementsBody()); });
    server.handle("GET", "/feedback/types",
                  [zone](const auto&) { return ok(zone->feedbackTypesBody()); });
    server.handlePrefix("POST", "/songs/", [zone](const FakeApiServer::Request& request) {
        const QStringList parts = request.path.split('/');  // "", "songs", id, "feedback"
        bool isNumber = false;
        // `isNumber` stays false unless there are exactly four parts, so the next condition reads
        // parts[3] only when it exists.
        const qlonglong songId = parts.size() == 4 ? parts[2].toLongLong(&isNumber) : 0;
        if (!isNumber || parts[3] != "feedback") {
            return FakeApiServer::Reply{404, R"({"error":"not found"})"};
        }
        // The song is looked up before the body is read: an unknown song gets 404 even when its
        // body is malformed.
        try {
            (void)zone->song(songId);
        } catch (const std::out_of_range&) {
            return FakeApiServer::Reply{404, R"({"error":"song"})"};
        }
        // With exceptions switched off, text that isn't JSON gives a discarded value. That is no
        // object, so it ends in the 422 below.
        const Json body = Json::parse(request.body.toStdString(), nullptr, false);
        if (!body.is_object() || !body.contains("feedback") || !body["feedback"].is_string() ||
            !body.contains("segment_id") || !body["segment_id"].is_number_integer()) {
            return FakeApiServer::Reply{422, R"({"error":"body"})"};
        }
        // Compares keys only. A kind that is inactive or not listed, such as "poor_sound", is
        // accepted as well.
        bool knownKind = false;
        for (const auto& kind : zone->feedbackTypes.at("data")) {
            knownKind = knownKind || kind.at("key") == body["feedback"];
        }
        std::vector<std::int64_t> segmentSongs;
        // An unknown segment leaves the list empty, so it fails the membership test below and gets
        // the same 422 as a segment that doesn't list the song.
        try {
            segmentSongs = zone->songIdsOfSegment(body["segment_id"].get<std::int64_t>());
        } catch (const std::out_of_range&) {
        }
        if (!knownKind ||
            std::find(segmentSongs.begin(), segmentSongs.end(), songId) == segmentSongs.end()) {
            return FakeApiServer::Reply{422, R"({"error":"feedback"})"};
        }
        return ok(dump(Json{{"data",
                             {{"song_id", songId},
                              {"segment_id", body["segment_id"]},
                              {"feedback", body["feedback"]}}}}));
    });
}

std::string FakeZone::feedbackTypesBody() const {
    return dump(feedbackTypes);
}

FakeZone::Json FakeZone::standardFeedbackTypes() {
    // The three flags come as negative, listed, active, which is not the order of the fields in
    // the record. Swapped arguments would still compile.
    auto kind = [](std::int64_t id, const char* key, const char* name, Json titles, bool negative,
                   bool listed, bool active) {
        return Json{{"id", id},
                    {"key", key},
                    {"name", name},
                    {"titleTranslations", std::move(titles)},
                    {"should_list", listed},
                    {"is_negative", negative},
                    {"active", active},
                    {"created_at", "2025-03-01T10:00:00.000000Z"},
                    {"updated_at", "2025-06-12T08:30:00.000000Z"}};
    };
    // The sets of languages differ on purpose of lookup: kind 2 has "es-MX" beside "es", and kind
    // 4 has "en-GB" but no plain "en", so choosing a title needs a fallback.
    return Json{
        {"data",
         {kind(1, "like", "Like",
               {{"en", "I like it"}, {"es", "Me gusta"}, {"pt-BR", "Eu gosto"}, {"ca", "M'agrada"}},
               false, false, true),
          kind(2, "not_my_style", "Not the shop's style",
               {{"en", "It doesn't fit the style of the shop"},
                {"es", "No encaja con el estilo de la tienda"},
                {"es-MX", "No va con el estilo de la tienda"},
                {"pt-BR", "Não combina com o estilo da loja"}},
               true, true, true),
          kind(3, "heard_too_often", "Heard too often",
               {{"en", "We hear it too often"},
                {"es", "La escuchamos demasiado"},
                {"fr", "On l'entend trop souvent"}},
               true, true, true),
          kind(4, "explicit_lyrics", "Explicit lyrics",
               {{"es", "Letra inapropiada para la tienda"},
                {"en-GB", "Lyrics not suitable for the shop"}},
               true, true, true),
          kind(5, "poor_sound", "Poor sound",
               {{"en", "Poor sound quality"}, {"es", "Mala calidad de sonido"}}, true, false,
               false)}}};
}

// Keeps the order of the answer, which for the standard zone is 9, 10, 12.
std::vector<std::int64_t> FakeZone::mixIds() const {
    std::vector<std::int64_t> ids;
    for (const auto& mix : mixes.at("data")) {
        ids.push_back(mix.at("id").get<std::int64_t>());
    }
    return ids;
}

// Goes through the radios by ascending id, so for the shared segment 1002 the copy under radio 101
// counts. A silence returns an empty list, while an unknown segment throws.
std::vector<std::int64_t> FakeZone::songIdsOfSegment(std::int64_t segmentId) const {
    for (const auto& [radioId, answer] : segments) {
        for (const auto& record : answer.at("data")) {
            if (record.at("id").get<std::int64_t>() == segmentId) {
                return record.at("song_ids").get<std::vector<std::int64_t>>();
            }
        }
    }
    throw std::out_of_range("No segment " + std::to_string(segmentId));
}

// Searches from the front and returns a reference into `songs`, valid until that list changes.
// Unlike songsBody it needs a numeric id in each record it passes.
const FakeZone::Json& FakeZone::song(std::int64_t id) const {
    for (const auto& record : songs) {
        if (record.at("id").get<std::int64_t>() == id) {
            return record;
        }
    }
    throw std::out_of_range("No song " + std::to_string(id));
}

}  // namespace melvora::testing
