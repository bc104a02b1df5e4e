#pragma once

#include <QByteArray>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace melvora::testing {

class FakeApiServer;

// A music zone as the API serves it: the four content answers, the announcements and the
// audio files they name, for tests, benchmarks and the demo. The members are plain JSON so
// a test can spoil one answer before installing the zone.
//
// standard(): mixes 9, 10 and 12 (so 10 sorts first as text); radios 101 to 106 with
// rules, weights and, for 103, null rule and weight; radio 101 in two mixes with another
// rule and weight in each, radio 106 in no mix; segments with windows (one crossing
// midnight, one without songs: silence), weekday lists and priorities, segment 1002 shared
// by radios 101 and 102; 300 songs, some in several segments, each file named by the SHA-1
// of its generated body on the music host; two announcements with three adverts on the
// advert host.
struct FakeZone {
    using Json = nlohmann::ordered_json;

    static constexpr const char* defaultMusicHost = "music.melvora.test";
    static constexpr const char* defaultAdsHost = "ads.melvora.test";

    // One audio file: `url` is what the programme names, `path` its path on the host.
    struct File {
        std::string url;
        QByteArray host;
        QByteArray path;
        QByteArray body;
    };

    // The size of a generated zone: `segments` spread evenly over `radios`, `songs` spread
    // evenly over the segments (each song in one segment), every radio in one mix.
    struct Shape {
        int mixes = 1;
        int radios = 20;
        int segments = 200;
        int songs = 10000;
        // Bytes of each generated song body; 0 makes no files (paths still look real).
        int fileBytes = 0;
    };

    Json mixes;                             // GET /players/mixes
    Json radios;                            // GET /players/my_radios
    std::map<std::int64_t, Json> segments;  // GET /players/radios/<id>/segments, by radio id
    std::vector<Json> songs;                // the song records the songs route serves from
    Json announcements;                     // GET /players/announcements
    // GET /feedback/types: one positive kind, then negative ones (one inactive and not
    // listed, which the player offers all the same), titles in several languages.
    Json feedbackTypes = standardFeedbackTypes();
    std::vector<File> files;  // songs first, then adverts

    static FakeZone standard(const std::string& musicHost = defaultMusicHost,
                             const std::string& adsHost = defaultAdsHost);
    static FakeZone generated(Shape shape, const std::string& musicHost = defaultMusicHost);

    // The answer bodies as the routes give them.
    std::string mixesBody() const;
    std::string radiosBody() const;
    // {"data":[]} for a radio the zone does not have.
    std::string segmentsBody(std::int64_t radioId) const;
    // The records of the ids asked for that the zone has, in the order asked, each once.
    std::string songsBody(const std::vector<std::int64_t>& ids) const;
    std::string announcementsBody() const;
    std::string feedbackTypesBody() const;

    static Json standardFeedbackTypes();

    // Answers the five GET routes and the feedback kinds from a copy of the zone as it is
    // now (installing again replaces the answers). The songs route reads the "ids" query.
    // POST /songs/<id>/feedback answers 200 for a song of the zone, sent with the id of a
    // segment that lists it and a known kind; 404 for another song, 422 otherwise.
    void install(FakeApiServer& server) const;

    // Serves every file on a file host that offers serve(QByteArray path, QByteArray body)
    // for any host name (FakeFileHost, the demo's host).
    template <class Host>
    void serveFiles(Host& host) const {
        for (const auto& file : files) {
            host.serve(file.path, file.body);
        }
    }

    // Conveniences for assertions.
    std::vector<std::int64_t> mixIds() const;
    // Song ids of a segment as the segments answers list them (first record of the id).
    std::vector<std::int64_t> songIdsOfSegment(std::int64_t segmentId) const;
    // The song record with this id; throws std::out_of_range.
    const Json& song(std::int64_t id) const;
};

}  // namespace melvora::testing
