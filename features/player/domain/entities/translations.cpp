/*
 * Converts translated texts between string-keyed pairs and an ordered list of locale entries.
 * Reading keeps the language and country codes as they were written, while writing replaces
 * deprecated ones, so two entries that are distinct in memory can share one key on the way out.
 * Both conversions use a temporary hash index from key to list position, which keeps the order of
 * first appearance and lets a later duplicate overwrite the text. Single updates and lookups scan
 * the list instead and compare the codes exactly.
 */
#include "features/player/domain/entities/translations.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>

namespace melvora {

namespace {

// Deprecated subtags replaced by their current ones (IANA language subtag registry).
const std::map<std::string_view, std::string_view>& deprecatedLanguages() {
    // The views point at string literals, which last as long as the program, so the table owns no
    // text.
    static const std::map<std::string_view, std::string_view> codes = {
        {"in", "id"},   {"iw", "he"},   {"ji", "yi"},   {"jw", "jv"},   {"mo", "ro"},
        {"aam", "aas"}, {"adp", "dz"},  {"aue", "ktz"}, {"ayx", "nun"}, {"bgm", "bcg"},
        {"bjd", "drl"}, {"ccq", "rki"}, {"cjr", "mom"}, {"cka", "cmr"}, {"cmk", "xch"},
        {"coy", "pij"}, {"cqu", "quh"}, {"drh", "khk"}, {"drw", "prs"}, {"gav", "dev"},
        {"gfx", "vaj"}, {"ggn", "gvr"}, {"gti", "nyc"}, {"guv", "duz"}, {"hrr", "jal"},
        {"ibi", "opa"}, {"ilw", "gal"}, {"jeg", "oyb"}, {"kgc", "tdf"}, {"kgh", "kml"},
        {"koj", "kwv"}, {"krm", "bmf"}, {"ktr", "dtp"}, {"kvs", "gdj"}, {"kwq", "yam"},
        {"kxe", "tvd"}, {"kzj", "dtp"}, {"kzt", "dtp"}, {"lii", "raq"}, {"lmm", "rmx"},
        {"meg", "cir"}, {"mst", "mry"}, {"mwj", "vaj"}, {"myt", "mry"}, {"nad", "xny"},
        {"ncp", "kdz"}, {"nnx", "ngv"}, {"nts", "pij"}, {"oun", "vaj"}, {"pcr", "adx"},
        {"pmc", "huw"}, {"pmu", "phr"}, {"ppa", "bfy"}, {"ppr", "lcq"}, {"pry", "prt"},
        {"puz", "pub"}, {"sca", "hle"}, {"skk", "oyb"}, {"tdu", "dtp"}, {"thc", "tpo"},
        {"thx", "oyb"}, {"tie", "ras"}, {"tkk", "twm"}, {"tlw", "weo"}, {"tmp", "tyj"},
        {"tne", "kak"}, {"tnf", "prs"}, {"tsf", "taj"}, {"uok", "ema"}, {"xba", "cax"},
        {"xia", "acn"}, {"xkh", "waw"}, {"xsj", "suj"}, {"ybd", "rki"}, {"yma", "lrr"},
        {"ymt", "mtm"}, {"yos", "zom"}, {"yuu", "yug"},
    };
    return codes;
}

const std::map<std::string_view, std::string_view>& deprecatedRegions() {
    static const std::map<std::string_view, std::string_view> codes = {
        {"BU", "MM"}, {"DD", "DE"}, {"FX", "FR"}, {"TP", "TL"}, {"YD", "YE"}, {"ZR", "CD"},
    };
    return codes;
}

// Matches the exact, case-sensitive code and passes an unlisted one through unchanged, the empty
// country included. The replacement is not looked up again, so each row must name the final code.
std::string canonical(const std::map<std::string_view, std::string_view>& table,
                      const std::string& code) {
    auto it = table.find(code);
    return it == table.end() ? code : std::string(it->second);
}

// Language and country as one hashable text: the length of the language first, so no pair
// of codes can spell another.
std::string indexKey(const Locale& locale) {
    // For example, "es" with "ES" gives "2:esES", while "e" with "sES" gives "1:esES".
    return std::to_string(locale.languageCode.size()) + ':' + locale.languageCode +
           locale.countryCode;
}

}  // namespace

Locale Locale::fromKey(std::string_view key) {
    const auto dash = key.find('-');
    if (dash == std::string_view::npos) {
        return Locale{std::string(key), ""};
    }
    const std::string_view rest = key.substr(dash + 1);
    // For "zh-Hant-TW" the rest is "Hant-TW" and the country becomes "Hant". For "es-" the rest is
    // empty, giving the same locale as "es".
    return Locale{std::string(key.substr(0, dash)), std::string(rest.substr(0, rest.find('-')))};
}

std::string Locale::toKey() const {
    return canonical(deprecatedLanguages(), languageCode) + "-" +
           canonical(deprecatedRegions(), countryCode);
}

Translations Translations::fromKeyed(
    const std::vector<std::pair<std::string, std::string>>& keyed) {
    // Indexed while building: set() alone would make a long map quadratic.
    Translations translations;
    std::unordered_map<std::string, std::size_t> index;
    for (const auto& [key, text] : keyed) {
        Locale locale = Locale::fromKey(key);
        // The current size is the position a new entry will take. For a known locale try_emplace
        // leaves the stored position alone, so the keys es, en, es give two entries, es first with
        // the third text.
        auto [it, added] = index.try_emplace(indexKey(locale), translations.entries_.size());
        if (added) {
            translations.entries_.emplace_back(std::move(locale), text);
        } else {
            translations.entries_[it->second].second = text;
        }
    }
    return translations;
}

std::vector<std::pair<std::string, std::string>> Translations::toKeyed() const {
    std::vector<std::pair<std::string, std::string>> keyed;
    std::unordered_map<std::string, std::size_t> index;
    for (const auto& [locale, text] : entries_) {
        std::string key = locale.toKey();
        // Locales "iw" and "he" both write "he-", so they merge here and the later text wins. The
        // index takes a copy of the key, which leaves the original free to be moved into the list
        // below.
        auto [it, added] = index.try_emplace(key, keyed.size());
        if (added) {
            keyed.emplace_back(std::move(key), text);
        } else {
            keyed[it->second].second = text;
        }
    }
    return keyed;
}

void Translations::set(Locale locale, std::string text) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&locale](const Entry& entry) { return entry.first == locale; });
    if (it != entries_.end()) {
        it->second = std::move(text);
    } else {
        entries_.emplace_back(std::move(locale), std::move(text));
    }
}

// Needs both codes to match: asking for "es-ES" does not fall back to "es". A stored empty text is
// returned as such, distinct from nullopt for an absent locale.
std::optional<std::string> Translations::get(const Locale& locale) const {
    for (const auto& [l, text] : entries_) {
        if (l == locale) {
            return text;
        }
    }
    return std::nullopt;
}

}  // namespace melvora
