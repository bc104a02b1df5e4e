/*
 * Builds the content of a demo zone: songs and adverts with generated audio, and the JSON records
 * that refer to them. The references run from mixes to radios to segments to songs by id, and from
 * announcements to adverts, so each id used in one record has to exist in the next. build() makes
 * the audio first, because the records need each file's URL and the segments need the song ids.
 * The other methods derive variants from a finished programme by changing a copy, which leaves the
 * built zone as it was.
 */
#include "tools/demo_server/demo_programme.hpp"

#include <array>
#include <vector>

namespace melvora::demo {

namespace {

// Outside the run of ids given to the ordinary songs, which goes from 2001 to 2040, so it cannot
// clash until that run grows by sixty titles.
constexpr std::int64_t gapSongId = 2100;
// Shared by build() and withoutFiveMinuteAdvert(), which finds the announcement to remove by this
// id.
constexpr std::int64_t fiveMinuteAnnouncementId = 82;

using Json = testing::FakeZone::Json;
using File = testing::FakeZone::File;

// The path is made from the digest of the content, for example /songs/<digest>.mp3, so changed
// audio gets a new URL and the same audio keeps its own.
File fileOn(const std::string& host, const char* folder, const AudioFile& audio) {
    const QByteArray path = QByteArray("/") + folder + "/" + audio.sha1 + ".mp3";
    return {"https://" + host + path.toStdString(), QByteArray::fromStdString(host), path,
            audio.body};
}

// The Portuguese entry is present but null, so the zone also holds a text without a translation.
Json translations(const std::string& es, const std::string& en) {
    return Json{{"es", es}, {"en-US", en}, {"pt-BR", nullptr}};
}

// The name also serves as the album of the group's songs, and both tones go unchanged into each of
// their recipes.
struct SongGroup {
    const char* name;  // spoken before the title
    double toneHz;
    double secondToneHz;
    std::vector<const char*> titles;
};

// Six groups, each with its own soft chord, so a listener can tell the segments apart.
const std::array<SongGroup, 6>& songGroups() {
    // The position of a group matters: build() picks groups by index, 0 for the morning segment up
    // to 5 for the ambient one. Song ids, lengths and artists follow the running position of the
    // title, so a title inserted early shifts all later songs and, as length and artist are part
    // of the recipe, makes most of their audio anew. Adding at the end of the last group leaves
    // the others alone.
    static const std::array<SongGroup, 6> groups{{
        {"Morning pop",
         261.6,
         392.0,
         {"Sunrise Avenue", "Paper Planes", "Open Doors", "Bright Windows", "Coffee Steam",
          "Early Bus", "Blue Umbrella", "Window Shopping"}},
        {"Afternoon pop",
         293.7,
         440.0,
         {"Golden Hour", "Long Aisle", "Summer Sale", "Checkout Song", "Easy Street",
          "Orange Light", "Second Floor", "Lucky Penny"}},
        {"Evening pop",
         246.9,
         370.0,
         {"Closing Time", "Neon Sign", "Last Customer", "Quiet Street", "Moonlit Shelf",
          "Night Bus"}},
        {"Acoustic",
         196.0,
         293.7,
         {"Wooden Floor", "Linen Shirt", "Warm Bread", "Garden Gate", "Slow River", "Old Guitar",
          "Rainy Porch", "Green Tea"}},
        {"Jazz",
         220.0,
         277.2,
         {"Brass Pocket", "Velvet Chair", "Blue Note Cafe", "Midnight Espresso", "Soft Shoe",
          "Late Table"}},
        {"Ambient", 174.6, 261.6, {"Still Water", "Cloud Room", "Soft Focus", "Open Field"}},
    }};
    return groups;
}

// The size is taken from the body itself, while the length is the recipe's number of seconds and
// is not measured from the MP3.
Json songRecord(std::int64_t id, const File& file, int seconds, const std::string& title,
                const std::string& artist, const std::string& album) {
    return Json{
        {"id", id},
        {"path", file.url},
        {"size", static_cast<std::int64_t>(file.body.size())},
        {"length", seconds},
        {"metadata",
         {{"artist", artist}, {"title", title}, {"album", album}, {"album_photo_url", nullptr}}}};
}

// An empty list of days becomes null options, meaning no day is named. The size is a flat 400,000
// for each song, not the sum of the files: the jazz segment with its nine songs gets 3,600,000.
Json segmentRecord(std::int64_t id, const std::string& description, Json startAt, Json endAt,
                   std::vector<std::string> days, std::int64_t priority,
                   const std::vector<std::int64_t>& songIds, double length) {
    return Json{{"id", id},
                {"description", description},
                {"start_at", startAt},
                {"end_at", endAt},
                {"priority", priority},
                {"options", days.empty() ? Json(nullptr) : Json{{"days", days}}},
                {"song_ids", songIds},
                {"size", static_cast<std::int64_t>(songIds.size()) * 400'000},
                {"length", length},
                {"artists", Json::array({"Melvora Demo Band"})},
                {"dirty_analytics", false}};
}

// The segment ids have to match the records stored for the same radio in zone.segments, since the
// two lists are written separately.
Json radioRecord(std::int64_t id, const std::string& title, std::vector<std::int64_t> segmentIds) {
    return Json{{"id", id},
                {"title", title},
                {"title_translations", translations(title, title)},
                {"description", "Demo radio " + title},
                {"description_translations",
                 translations("Radio de demostración " + title, "Demo radio " + title)},
                // The API always names a cover; an empty one shows the packaged picture.
                {"cover", ""},
                {"segment_ids", segmentIds},
                {"removed_count", nullptr}};
}

// Both values are Json rather than string and number so that either can be null, as in the mix
// with a single radio.
Json mixEntry(std::int64_t radioId, Json rrule, Json percentage) {
    return Json{{"radio_id", radioId}, {"rrule", rrule}, {"mix_percentage", percentage}};
}

// The dates of validity are null and the timestamps fixed, so the record is the same in each run.
Json advertRecord(std::int64_t id, const File& file, const std::string& name) {
    return Json{{"id", id},
                {"path", file.url},
                {"name", name},
                {"description", nullptr},
                {"date_start", nullptr},
                {"date_end", nullptr},
                {"delta", nullptr},
                {"created_at", "2026-01-01T00:00:00Z"},
                {"updated_at", "2026-01-01T00:00:00Z"}};
}

// The one flag sets both the type and the priority, which keeps the two from contradicting each
// other.
Json announcement(std::int64_t id, const std::string& name, const std::string& rrule,
                  bool interrupt, std::vector<Json> adverts) {
    return Json{{"id", id},
                {"name", name},
                {"rrule", rrule},
                {"exdate", Json::array()},
                {"type", interrupt ? "interrupt" : "other"},
                {"priority", interrupt},
                {"created_at", "2026-01-01T00:00:00Z"},
                {"updated_at", "2026-01-01T00:00:00Z"},
                {"adverts", {{"data", adverts}}}};
}

// Adverts sound different from songs: a higher, louder tone under the voice.
AudioRecipe advertRecipe(const std::string& speech) {
    // Nine seconds and no gap; the second tone is mixed at 0.6 of the first, so at 0.072.
    return AudioRecipe{speech, 880.0, 1318.5, 0.12, 9};
}

}  // namespace

DemoProgramme DemoProgramme::build(AudioLibrary& audio) {
    DemoProgramme demo;
    testing::FakeZone& zone = demo.zone;

    // Songs 2001.. by group; song lengths between 35 and 64 seconds.
    std::vector<std::vector<std::int64_t>> idsOfGroup;
    // The id and the index rise together across the groups and do not start again: morning pop
    // gets 2001 to 2008, afternoon pop 2009 to 2016, and ambient ends at 2040.
    std::int64_t id = 2001;
    int index = 0;
    for (const SongGroup& group : songGroups()) {
        idsOfGroup.emplace_back();
        for (const char* title : group.titles) {
            // As 7 and 30 have no common factor, thirty songs in a row get thirty different
            // lengths. Index 0 gives 35 s, index 4 gives 35 + 28 = 63, and index 5 wraps round to
            // 35 + 5 = 40.
            const int seconds = 35 + (index * 7) % 30;
            const std::string artist = index % 3 == 0   ? "The Lanterns"
                                       : index % 3 == 1 ? "Maria Sol"
                                                        : "Northern Shelves";
            const AudioRecipe recipe{
                std::string(group.name) + ". " + title + ", by " + artist + ".", group.toneHz,
                group.secondToneHz, 0.05, seconds};
            // The file goes in first because the song record below reads its URL and size from the
            // back of the list. On a first run this call renders the audio, so building takes far
            // longer then.
            zone.files.push_back(fileOn(musicHost, "songs", audio.get(recipe)));
            zone.songs.push_back(
                songRecord(id, zone.files.back(), seconds, title, artist, group.name));
            idsOfGroup.back().push_back(id);
            ++id;
            ++index;
        }
    }
    // One song with 40 s of digital silence in its middle, in the jazz segment: the player
    // skips it about 10 s into the silence.
    {
        // The silence sits in the middle, from second 10 to 50, with ten seconds of sound on
        // either side.
        const AudioRecipe recipe{
            "Jazz. Dead Air, by The Lanterns. Forty seconds of silence follow.",
            220.0,
            277.2,
            0.05,
            60,
            40};
        zone.files.push_back(fileOn(musicHost, "songs", audio.get(recipe)));
        zone.songs.push_back(
            songRecord(gapSongId, zone.files.back(), 60, "Dead Air", "The Lanterns", "Jazz"));
        // Index 4 is the jazz group. This has to come before the segments are made, as ids()
        // copies the lists as they stand when it is called.
        idsOfGroup[4].push_back(gapSongId);
    }
    // Joins whole groups in the order given; the result is a copy, so a segment can be extended
    // without touching the groups.
    auto ids = [&idsOfGroup](std::initializer_list<int> groups) {
        std::vector<std::int64_t> all;
        for (int group : groups) {
            all.insert(all.end(), idsOfGroup[group].begin(), idsOfGroup[group].end());
        }
        return all;
    };
    // The count must not exceed the size of the group, as nothing here checks it; the one use
    // takes 2 of the 8 acoustic songs.
    auto some = [&idsOfGroup](int group, std::size_t count) {
        const auto& all = idsOfGroup[group];
        return std::vector<std::int64_t>(all.begin(), all.begin() + std::ptrdiff_t(count));
    };
    auto join = [](std::vector<std::int64_t> a, const std::vector<std::int64_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };

    // The three pop segments share out the day without a gap: 06:00 to 14:00, 14:00 to 22:00, and
    // 22:00 to 06:00, where the end is earlier than the start because the window crosses midnight.
    const Json morning = segmentRecord(3001, "Mañanas", "06:00", "14:00", {}, 1, ids({0}), 3600.0);
    const Json afternoon = segmentRecord(3002, "Tardes", "14:00", "22:00", {}, 1, ids({1}), 3600.0);
    const Json night = segmentRecord(3003, "Noches", "22:00", "06:00", {}, 1, ids({2}), 2400.0);
    const Json acoustic =
        segmentRecord(3004, "Acústico todo el día", "00:00", "23:59:59", {}, 1, ids({3}), 3600.0);
    const Json jazz =
        segmentRecord(3005, "Jazz", "00:00", "23:59:59", {}, 1, join(ids({4}), some(3, 2)), 3000.0);
    // The deliberate silent window: a segment of higher priority without songs.
    const Json closed =
        segmentRecord(3006, "Cerrado por limpieza", "15:00", "15:30", {}, 5, {}, 0.0);
    // The days here agree with the weekly rule that mix 2 gives to this radio; a change to one
    // needs the same change to the other.
    const Json ambientWeekend = segmentRecord(3007, "Ambiente fin de semana", "08:00", "23:00",
                                              {"SA", "SU"}, 1, ids({5}), 1800.0);
    const Json nightAll = segmentRecord(3008, "Nocturna", "00:00", "23:59:59", {}, 1,
                                        join(ids({2}), ids({5})), 3600.0);

    zone.radios =
        Json{{"data",
              {radioRecord(11, "Pop", {3001, 3002, 3003}), radioRecord(12, "Acústico", {3004}),
               radioRecord(21, "Jazz", {3005, 3006}), radioRecord(22, "Ambiente", {3007}),
               radioRecord(31, "Nocturna", {3008})}}};
    // Keyed by radio id, with the segments in the order the radio records name them.
    zone.segments = {{11, Json{{"data", {morning, afternoon, night}}}},
                     {12, Json{{"data", {acoustic}}}},
                     {21, Json{{"data", {jazz, closed}}}},
                     {22, Json{{"data", {ambientWeekend}}}},
                     {31, Json{{"data", {nightAll}}}}};
    auto mix = [](std::int64_t mixId, const std::string& title, std::vector<Json> entries) {
        return Json{{"id", mixId}, {"title", title}, {"radios", {{"data", entries}}}};
    };
    // The shares of a mix add up to 100 (60 and 40, 70 and 30). The last mix has a single radio
    // with neither rule nor share, which zoneWithDeadAirFirst() has to allow for.
    zone.mixes =
        Json{{"data",
              {mix(1, "Tienda", {mixEntry(11, "FREQ=DAILY", 60), mixEntry(12, "FREQ=DAILY", 40)}),
               mix(2, "Cafetería",
                   {mixEntry(21, "FREQ=DAILY", 70), mixEntry(22, "FREQ=WEEKLY;BYDAY=SA,SU", 30)}),
               mix(3, "Noche", {mixEntry(31, nullptr, nullptr)})}}};

    const File offers = fileOn(
        adsHost, "adverts",
        audio.get(
            advertRecipe("Advert. Weekly offers: everything on the second shelf at half price.")));
    const File card =
        fileOn(adsHost, "adverts",
               audio.get(advertRecipe("Advert. Ask for your loyalty card at the till.")));
    const File attention = fileOn(
        adsHost, "adverts",
        audio.get(advertRecipe("Attention please. This announcement interrupts the music every "
                               "five minutes.")));
    // Rendered now although no announcement in the zone uses it yet, so that
    // announcementsWithAdvertAt() can name it later without waiting for ffmpeg.
    demo.onDemandAdvert =
        fileOn(adsHost, "adverts",
               audio.get(advertRecipe("Attention please. This advert was made due from the demo "
                                      "admin page.")));
    // The two rules do not meet in a minute: the first falls on multiples of 15, the second on
    // minutes that leave 2 when divided by 5. The first waits its turn and has two adverts, the
    // second interrupts and has one.
    zone.announcements =
        Json{{"data",
              {announcement(81, "Ofertas", "FREQ=HOURLY;BYMINUTE=0,15,30,45", false,
                            {advertRecord(801, offers, "Ofertas de la semana"),
                             advertRecord(802, card, "Tarjeta cliente")}),
               announcement(fiveMinuteAnnouncementId, "Aviso",
                            "FREQ=HOURLY;BYMINUTE=2,7,12,17,22,27,32,37,42,47,52,57", true,
                            {advertRecord(803, attention, "Aviso a los clientes")})}}};
    // The on-demand advert is listed with the rest, so its URL already has a file behind it when
    // its announcement appears.
    zone.files.insert(zone.files.end(), {offers, card, attention, demo.onDemandAdvert});
    return demo;
}

// Hour 9 and minute 5 give "FREQ=DAILY;BYHOUR=9;BYMINUTE=5". The rule names no date, so the advert
// falls due again each day for as long as this answer is in use. The caller gives an hour from 0
// to 23 and a minute from 0 to 59; neither is checked here.
testing::FakeZone::Json DemoProgramme::announcementsWithAdvertAt(int hour, int minute) const {
    Json answer = zone.announcements;
    answer["data"].push_back(announcement(
        83, "Anuncio inmediato",
        "FREQ=DAILY;BYHOUR=" + std::to_string(hour) + ";BYMINUTE=" + std::to_string(minute), true,
        {advertRecord(804, onDemandAdvert, "Anuncio a petición")}));
    return answer;
}

// Adds a radio whose one song is the one with the gap and puts it at the head of each mix. The
// song and its file are already in the zone, so a radio, a segment and the mix entries are enough.
testing::FakeZone DemoProgramme::zoneWithDeadAirFirst() const {
    constexpr std::int64_t radioId = 41;
    constexpr std::int64_t segmentId = 3009;
    constexpr int share = 10;
    testing::FakeZone answer = zone;
    answer.radios["data"].push_back(radioRecord(radioId, "Dead Air", {segmentId}));
    answer.segments[radioId] = Json{{"data",
                                     {segmentRecord(segmentId, "Silencio de prueba", "00:00",
                                                    "23:59:59", {}, 1, {gapSongId}, 60.0)}}};
    for (Json& mix : answer.mixes["data"]) {
        Json& entries = mix["radios"]["data"];
        bool shared = false;
        for (Json& entry : entries) {
            if (entry["mix_percentage"].is_number()) {
                shared = true;
                // Makes room for the new share so that the total stays at 100: 60 and 40 become 54
                // and 36, 70 and 30 become 63 and 27. Multiplying before dividing keeps the
                // integer results exact for these numbers.
                entry["mix_percentage"] = entry["mix_percentage"].get<int>() * (100 - share) / 100;
            }
        }
        // First: of the radios below their share, the player takes the first.
        entries.insert(entries.begin(),
                       mixEntry(radioId, "FREQ=DAILY", shared ? Json(share) : Json(nullptr)));
    }
    return answer;
}

// Takes its argument by value, so it can be given the zone's own announcements or the result of
// announcementsWithAdvertAt() and leaves the caller's copy intact.
testing::FakeZone::Json DemoProgramme::withoutFiveMinuteAdvert(Json announcements) {
    Json& list = announcements["data"];
    for (auto it = list.begin(); it != list.end();) {
        // Erasing gives back the position of the next element, so the loop steps forward itself
        // only when it keeps one; a step in the loop header would skip the element after a
        // removal.
        it = it->at("id") == fiveMinuteAnnouncementId ? list.erase(it) : it + 1;
    }
    return announcements;
}

}  // namespace melvora::demo
