/*
 * Translates between event types, their names and the classes of their data records, and
 * implements the event value itself. Two tables indexed by the enum value drive the lookups, so
 * both must keep the enum's order. Text is first brought to camel case by the shared word splitter
 * and then compared with the name table.
 */
#include "features/events/domain/entities/event.hpp"

#include <array>
#include <typeindex>
#include <vector>

namespace melvora {

namespace {

// A new type needs an entry at the same position in the enum, here and in boundKinds, and a higher
// count.
constexpr std::array<std::string_view, event_type_enum::count> typeNames{
    "advertDownloadFinished", "error",
    "playbackAdvert",         "playbackSkipped",
    "playbackSong",           "playbackRadio",
    "radioDownloadFinished",  "radioDownloadStarted",
    "radioUpdateFinished",    "radioUpdateRemoved",
    "radioUpdateStarted"};

// The kind bound to each value, in declaration order.
const std::array<std::type_index, event_type_enum::count>& boundKinds() {
    // The pairs are listed by hand because the names differ in places: error goes with EventError,
    // radioUpdateRemoved with RadioUpdateRemove.
    static const std::array<std::type_index, event_type_enum::count> kinds{
        typeid(AdvertDownloadFinished), typeid(EventError),           typeid(PlaybackAdvert),
        typeid(PlaybackSkipped),        typeid(PlaybackSong),         typeid(PlaybackRadio),
        typeid(RadioDownloadFinished),  typeid(RadioDownloadStarted), typeid(RadioUpdateFinished),
        typeid(RadioUpdateRemove),      typeid(RadioUpdateStarted)};
    return kinds;
}

bool isSeparator(char c) noexcept {
    return c == ' ' || c == '.' || c == '/' || c == '_' || c == '\\' || c == '-';
}

bool isUpperLetter(char c) noexcept {
    return c >= 'A' && c <= 'Z';
}

char lower(char c) noexcept {
    return isUpperLetter(c) ? char(c - 'A' + 'a') : c;
}

char upper(char c) noexcept {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

// Splits "playbackSong" into "playback" and "Song", and "radioID" into "radio", "I" and "D". Empty
// text gives no words.
std::vector<std::string> splitWords(std::string_view text) {
    // Stays true when the text has no letter from a to z. "SONG_ID" then splits at the underscore
    // alone, not before each capital.
    bool allUpper = true;
    for (char c : text) {
        if (upper(c) != c) {
            allUpper = false;
            break;
        }
    }
    std::vector<std::string> words;
    std::string word;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (isSeparator(c)) {
            continue;
        }
        word += c;
        const bool last = i + 1 == text.size();
        // Looks one character ahead to close the word. Separators were skipped above, so a run of
        // them adds no empty words.
        if (last || isSeparator(text[i + 1]) || (isUpperLetter(text[i + 1]) && !allUpper)) {
            words.push_back(std::move(word));
            word.clear();
        }
    }
    return words;
}

}  // namespace

std::string toSnakeCase(std::string_view text) {
    std::string result;
    for (const std::string& word : splitWords(text)) {
        if (!result.empty()) {
            result += '_';
        }
        for (char c : word) {
            result += lower(c);
        }
    }
    return result;
}

std::string toCamelCase(std::string_view text) {
    std::string result;
    bool first = true;
    for (const std::string& word : splitWords(text)) {
        for (std::size_t i = 0; i < word.size(); ++i) {
            // Capitalises the first letter of each word but the first: "playback_song" becomes
            // "playbackSong".
            result += (i == 0 && !first) ? upper(word[i]) : lower(word[i]);
        }
        first = false;
    }
    return result;
}

namespace event_type_enum {

// The value is used as an index without a check, so it must be a declared enum value.
std::string_view name(EventTypeEnum type) noexcept {
    return typeNames[std::size_t(type)];
}

EventTypeEnum fromEvent(const EventType& kind) {
    // On a polymorphic reference typeid gives the object's actual class, so a subclass of a bound
    // kind matches nothing and ends at the throw.
    const std::type_index actual(typeid(kind));
    const auto& kinds = boundKinds();
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (kinds[i] == actual) {
            return EventTypeEnum(i);
        }
    }
    throw EventFormatError("Unknown EventTypeEnum fromEvent");
}

EventTypeEnum fromString(std::string_view text) {
    // "PlaybackSong" is accepted as well, since the first word is lowered. Empty text matches no
    // name and throws.
    const std::string camel = toCamelCase(text);
    for (std::size_t i = 0; i < typeNames.size(); ++i) {
        if (typeNames[i] == camel) {
            return EventTypeEnum(i);
        }
    }
    throw EventFormatError("Unknown EventTypeEnum from String");
}

}  // namespace event_type_enum

std::string toString(EventTypeEnum type) {
    return "EventTypeEnum." + std::string(event_type_enum::name(type));
}

Event::Event(EventTypeEnum type, std::string sessionId, std::int64_t elapsedSeconds,
             std::shared_ptr<const EventType> data, std::int64_t errorCount)
    : type_(type),
      sessionId_(std::move(sessionId)),
      elapsedSeconds_(elapsedSeconds),
      data_(std::move(data)),
      errorCount_(errorCount) {
    // Tests the member, as the parameter has been moved from by now. data() and the comparison
    // dereference the pointer without a check of their own.
    if (!data_) {
        throw std::invalid_argument("An event needs a data record");
    }
}

// Sets no upper limit; the delivery run tests the count before it calls this.
Event Event::copyWithIncreaseError() const {
    return Event(type_, sessionId_, elapsedSeconds_, data_, errorCount_ + 1);
}

// Records are compared by content, so events holding separate but equal records are equal.
bool operator==(const Event& a, const Event& b) noexcept {
    return a.type_ == b.type_ && a.sessionId_ == b.sessionId_ &&
           a.elapsedSeconds_ == b.elapsedSeconds_ && a.errorCount_ == b.errorCount_ &&
           a.data_->equals(*b.data_);
}

}  // namespace melvora
