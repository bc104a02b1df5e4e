/*
 * Picks the text for the current locale from a list of tagged translations. The stored QLocale is
 * reduced to language and country codes, each tag is parsed into the same form, and old codes are
 * replaced on both sides before comparing. The search goes from exact match to language match to
 * the first entry, so the order of the list matters.
 */
#include "design_system/translations/translations_from_map.hpp"

#include <array>

namespace melvora {

namespace {

using Alias = std::pair<std::string_view, std::string_view>;

// The usual deprecated-code aliases of locale data.
constexpr std::array<Alias, 9> languageAliases{{
    {"iw", "he"},
    {"in", "id"},
    {"ji", "yi"},
    {"jw", "jv"},
    {"mo", "ro"},
    {"no", "nb"},
    {"tl", "fil"},
    {"sh", "sr"},
    {"aju", "jrb"},
}};

// With these, an entry tagged "de-DD" matches the locale de-DE.
constexpr std::array<Alias, 7> countryAliases{{
    {"BU", "MM"},
    {"DD", "DE"},
    {"FX", "FR"},
    {"TP", "TL"},
    {"YD", "YE"},
    {"ZR", "CD"},
    {"UK", "GB"},
}};

template <std::size_t N>
std::string canonical(std::string_view code, const std::array<Alias, N>& aliases) {
    // Codes are compared exactly, including case; one without an alias comes back unchanged.
    for (const auto& [old, current] : aliases) {
        if (code == old) {
            return std::string(current);
        }
    }
    return std::string(code);
}

bool sameCountry(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    // Two missing countries are equal, but a missing one does not match a given one.
    if (!a || !b) {
        return !a && !b;
    }
    return canonicalCountryCode(*a) == canonicalCountryCode(*b);
}

// Built on first use, starting as Qt's default locale; returning a reference lets the setter
// replace it.
QLocale& storedLocale() {
    static QLocale locale;
    return locale;
}

}  // namespace

ParsedLocale parseLocale(std::string_view tag) {
    const auto dash = tag.find('-');
    if (dash == std::string_view::npos) {
        return {std::string(tag), std::nullopt};
    }
    const std::string_view rest = tag.substr(dash + 1);
    // Keeps only the second part as country: "en-US-x" gives "en" and "US".
    return {std::string(tag.substr(0, dash)), std::string(rest.substr(0, rest.find('-')))};
}

std::string canonicalLanguageCode(std::string_view code) {
    return canonical(code, languageAliases);
}

std::string canonicalCountryCode(std::string_view code) {
    return canonical(code, countryAliases);
}

ParsedLocale toParsedLocale(const QLocale& locale) {
    ParsedLocale parsed{QLocale::languageToCode(locale.language()).toStdString(), std::nullopt};
    // A locale without a territory gets no country, so it can match a bare language tag exactly.
    if (locale.territory() != QLocale::AnyTerritory) {
        parsed.country = QLocale::territoryToCode(locale.territory()).toStdString();
    }
    return parsed;
}

QLocale currentLocale() {
    return storedLocale();
}

void setCurrentLocale(const QLocale& locale) {
    storedLocale() = locale;
}

std::string currentTranslation(const TranslationMap& map, const ParsedLocale& current) {
    const std::string language = canonicalLanguageCode(current.language);
    for (const auto& [tag, text] : map) {
        const ParsedLocale entry = parseLocale(tag);
        if (canonicalLanguageCode(entry.language) == language &&
            sameCountry(entry.country, current.country)) {
            return text;
        }
    }
    // No exact match: the first entry in the language wins. For es-ES and the tags en-US, es-MX,
    // es, this returns the es-MX text.
    for (const auto& [tag, text] : map) {
        if (canonicalLanguageCode(parseLocale(tag).language) == language) {
            return text;
        }
    }
    // Without the language, the first entry serves as default; an empty map gives an empty string.
    return map.empty() ? std::string() : map.front().second;
}

std::string currentTranslation(const TranslationMap& map) {
    return currentTranslation(map, toParsedLocale(currentLocale()));
}

}  // namespace melvora
