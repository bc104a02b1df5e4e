#pragma once

#include <cstdint>
#include <string>

#include "support/fake_zone.hpp"
#include "tools/demo_server/demo_audio.hpp"

namespace melvora::demo {

inline constexpr const char* apiHost = "api.melvora.test";
inline constexpr const char* musicHost = "music.melvora.test";
inline constexpr const char* adsHost = "ads.melvora.test";

// The demo zone: three mixes ("Tienda" plays all day and is the one a new player starts
// with; "Cafetería" has a silent window, closed for cleaning from 15:00 to 15:30; "Noche"),
// radios with rules and shares, segments across the day, 40 songs, a waiting advert every
// quarter of an hour and an interrupting one every five minutes (at minute 2, 7, 12, ...).
// Every audio file comes from `audio` (made on the first run).
struct DemoProgramme {
    testing::FakeZone zone;
    // Played when a person or a test asks for an advert at a given minute; not in the
    // announcements until then.
    testing::FakeZone::File onDemandAdvert;

    static DemoProgramme build(AudioLibrary& audio);

    // The zone's announcements plus one interrupting announcement of the on-demand advert
    // at local hour:minute today.
    testing::FakeZone::Json announcementsWithAdvertAt(int hour, int minute) const;

    // The zone with the silent song "Dead Air" (2100) coming first: a radio of that song
    // alone, all day, first in every mix with a tenth of its share (the others keep nine
    // tenths; in a mix without shares, an equal share). The player picks it as soon as it
    // has the new programme, then again whenever its share has fallen below a tenth.
    testing::FakeZone zoneWithDeadAirFirst() const;

    // `announcements` without the interrupting advert every five minutes, which would cut
    // the silent song before its silence is heard.
    static testing::FakeZone::Json withoutFiveMinuteAdvert(testing::FakeZone::Json announcements);
};

}  // namespace melvora::demo
