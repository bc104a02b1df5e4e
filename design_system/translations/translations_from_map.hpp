#pragma once

#include <QLocale>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace melvora {

// A language code with an optional country code, as read from a locale tag.
struct ParsedLocale {
    std::string language;
    std::optional<std::string> country;

    friend bool operator==(const ParsedLocale&, const ParsedLocale&) = default;
};

// Texts by locale tag ("en", "es-ES"), in the order they were given.
using TranslationMap = std::vector<std::pair<std::string, std::string>>;

// "es" gives es without a country; "es-ES" and "es-419-x" give es with the second part.
ParsedLocale parseLocale(std::string_view tag);

// Deprecated codes replaced by their current ones ("iw" -> "he", "DD" -> "DE"); others
// unchanged.
std::string canonicalLanguageCode(std::string_view code);
std::string canonicalCountryCode(std::string_view code);

// The language and country of a Qt locale; no country when the locale names none.
ParsedLocale toParsedLocale(const QLocale& locale);

// The locale the views speak: set once at start from the system's preferred languages.
// Until then, QLocale().
QLocale currentLocale();
void setCurrentLocale(const QLocale& locale);

// The text for `current`: the first entry of the same language and country (an entry
// without a country matches a locale without one), else the first of the same language,
// else the first entry. An empty map gives an empty text.
std::string currentTranslation(const TranslationMap& map, const ParsedLocale& current);
// For the views' current locale.
std::string currentTranslation(const TranslationMap& map);

}  // namespace melvora
