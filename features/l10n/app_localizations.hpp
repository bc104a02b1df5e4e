#pragma once

#include <QLocale>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace melvora {

// One language's screen texts. Entries that take a value keep the text around it.
struct LocalizedTexts {
    std::string_view listeningTo;
    std::string_view hourSuffix;  // after the number 1
    std::string_view hoursSuffix;
    std::string_view songSuffix;  // after the number 1
    std::string_view songsSuffix;
    std::string_view downloaded;
    std::string_view downloadingPrefix;
    std::string_view daySuffix;  // after the number 1
    std::string_view daysSuffix;
    std::string_view hourUnit;
    std::string_view minuteUnit;
    std::string_view offlineSuffix;
    std::string_view noInternet;
    std::string_view lowVolume;
    std::string_view audioMuted;
    std::string_view noSoundDevice;
    std::string_view feedbackThanks;
    std::string_view mixes;
    std::string_view play;
    std::string_view zone;
    std::string_view support;
    std::string_view giveFeedback;
    std::string_view quit;
    std::string_view accountId;
    std::string_view zoneId;
    std::string_view helpPath;  // appended to the help-centre URL
    std::string_view signup;
    std::string_view needHelp;
    std::string_view loading;
    std::string_view wrongPinPrefix;
    std::string_view retry;
    std::string_view noConnectionTitle;
    std::string_view noConnectionDescription;
    std::string_view noMusicTitle;
    std::string_view noMusicDescription;
    std::string_view noFreeSpaceTitle;
    std::string_view noFreeSpaceDescription;
    std::string_view negativeFeedbackQuestion;
    std::string_view negativeFeedbackNote;
    std::string_view cancel;
    std::string_view confirm;
};

// The text catalogue of one language. Views look it up with `of()`.
class AppLocalizations {
public:
    virtual ~AppLocalizations() = default;

    virtual const LocalizedTexts& texts() const noexcept = 0;
    // "en" or "es".
    virtual std::string_view languageCode() const noexcept = 0;

    std::string listeningTo() const { return std::string(texts().listeningTo); }
    // "1 hour", "2 hours".
    std::string mixHours(std::int64_t hours) const;
    std::string mixSongs(std::int64_t songs) const;
    std::string mixDownloaded() const { return std::string(texts().downloaded); }
    std::string mixDownloading(std::int64_t count, std::int64_t total) const;
    // How long the stored music plays without a connection, in whole minutes (a part of a
    // minute is not counted): "0 min offline", "1 h offline", "8 h 20 min offline",
    // "1 day 2 h offline"; parts that are 0 are left out.
    std::string offlineTime(std::int64_t seconds) const;
    std::string noInternet() const { return std::string(texts().noInternet); }
    std::string lowVolume() const { return std::string(texts().lowVolume); }
    std::string audioMuted() const { return std::string(texts().audioMuted); }
    std::string noSoundDevice() const { return std::string(texts().noSoundDevice); }
    std::string feedbackThanks() const { return std::string(texts().feedbackThanks); }
    std::string mixes() const { return std::string(texts().mixes); }
    std::string play() const { return std::string(texts().play); }
    std::string zone() const { return std::string(texts().zone); }
    std::string support() const { return std::string(texts().support); }
    std::string giveFeedback() const { return std::string(texts().giveFeedback); }
    std::string quit() const { return std::string(texts().quit); }
    std::string accountId() const { return std::string(texts().accountId); }
    std::string zoneId() const { return std::string(texts().zoneId); }
    // The help-centre URL of this language.
    std::string helpUrl() const;
    // The sign-up URL followed by "/register".
    std::string signUpUrl() const;
    std::string signup() const { return std::string(texts().signup); }
    std::string needHelp() const { return std::string(texts().needHelp); }
    std::string loading() const { return std::string(texts().loading); }
    std::string wrongPin(std::string_view pin) const;
    std::string retry() const { return std::string(texts().retry); }
    std::string noConnectionTitle() const { return std::string(texts().noConnectionTitle); }
    std::string noConnectionDescription() const {
        return std::string(texts().noConnectionDescription);
    }
    std::string noMusicTitle() const { return std::string(texts().noMusicTitle); }
    std::string noMusicDescription() const { return std::string(texts().noMusicDescription); }
    std::string noFreeSpaceTitle() const { return std::string(texts().noFreeSpaceTitle); }
    std::string noFreeSpaceDescription() const {
        return std::string(texts().noFreeSpaceDescription);
    }
    std::string negativeFeedbackQuestion() const {
        return std::string(texts().negativeFeedbackQuestion);
    }
    std::string negativeFeedbackNote() const { return std::string(texts().negativeFeedbackNote); }
    std::string cancel() const { return std::string(texts().cancel); }
    std::string confirm() const { return std::string(texts().confirm); }

    // The installed catalogue; when none is installed yet, the one installForSystem picks.
    static const AppLocalizations& of();
    static void install(std::shared_ptr<const AppLocalizations> localizations);
    // Installs the catalogue of the first preferred language that is English or Spanish
    // (English when none is) and makes that locale the views' current locale.
    static void installForPreferredLanguages(const QStringList& uiLanguages);
    // installForPreferredLanguages with the operating system's preferred languages.
    static void installForSystem();

    // True when the locale's language, with deprecated codes replaced, is "en" or "es".
    static bool isSupported(const QLocale& locale);
};

class AppLocalizationsEn final : public AppLocalizations {
public:
    const LocalizedTexts& texts() const noexcept override;
    std::string_view languageCode() const noexcept override { return "en"; }
};

class AppLocalizationsEs final : public AppLocalizations {
public:
    const LocalizedTexts& texts() const noexcept override;
    std::string_view languageCode() const noexcept override { return "es"; }
};

// The catalogue of a locale's language (the country is ignored). Throws std::invalid_argument
// for any language but English and Spanish.
std::shared_ptr<const AppLocalizations> lookupAppLocalizations(const QLocale& locale);

}  // namespace melvora
