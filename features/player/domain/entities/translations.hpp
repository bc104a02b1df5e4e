#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace melvora {

// A language with an optional country (empty when absent).
struct Locale {
    std::string languageCode;
    std::string countryCode;

    // Reads "es", "es-ES" or "zh-Hant-TW" (the second piece is taken as the country).
    static Locale fromKey(std::string_view key);
    // Canonical language code, then "-" and the canonical country code. An empty country
    // still writes the "-", so a key read as "es" is written back as "es-", which reads
    // back as the same locale.
    std::string toKey() const;

    friend bool operator==(const Locale&, const Locale&) = default;
    friend auto operator<=>(const Locale&, const Locale&) = default;
};

// Texts by locale, in insertion order (the order the server or the store gave them).
class Translations {
public:
    using Entry = std::pair<Locale, std::string>;

    // From text keys; a null value is passed as an empty text by the reader.
    static Translations fromKeyed(const std::vector<std::pair<std::string, std::string>>& keyed);
    std::vector<std::pair<std::string, std::string>> toKeyed() const;

    // Replaces the text of a locale already present, keeping its place.
    void set(Locale locale, std::string text);
    std::optional<std::string> get(const Locale& locale) const;

    const std::vector<Entry>& entries() const noexcept { return entries_; }
    bool empty() const noexcept { return entries_.empty(); }
    std::size_t size() const noexcept { return entries_.size(); }

    friend bool operator==(const Translations&, const Translations&) = default;

private:
    std::vector<Entry> entries_;
};

}  // namespace melvora
