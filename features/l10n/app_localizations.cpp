/*
 * Supplies the interface texts in English and Spanish and builds the phrases that contain numbers,
 * codes or addresses. The base class composes these phrases from whichever table texts() returns,
 * so a language only has to provide its table. One process-wide slot holds the localization in
 * use: of() reads it and fills it from the system's languages when it is empty, and install
 * replaces it. Choosing by preference also sets the current locale, and English is the fallback.
 */
#include "features/l10n/app_localizations.hpp"

#include <algorithm>
#include <stdexcept>

#include "design_system/translations/translations_from_map.hpp"
#include "melvora_core/environment/melvora_environment.hpp"

namespace melvora {

namespace {

// Suffixes and units carry their own leading blank and prefixes their trailing one, because the
// composing methods join the pieces without a separator. Designated initializers must follow the
// declaration order of LocalizedTexts. A field left out still compiles and takes its default, so a
// new text needs a line in both tables.
constexpr LocalizedTexts english{
    .listeningTo = "Listening to: ",
    .hourSuffix = " hour",
    .hoursSuffix = " hours",
    .songSuffix = " song",
    .songsSuffix = " songs",
    .downloaded = "Downloaded",
    .downloadingPrefix = "Downloading ",
    .daySuffix = " day",
    .daysSuffix = " days",
    .hourUnit = " h",
    .minuteUnit = " min",
    .offlineSuffix = " offline",
    .noInternet = "There is no internet connection",
    .lowVolume = "Warning! Low volumen",
    .audioMuted = "Warning! Audio is muted",
    .noSoundDevice = "Warning! No sound device found: the music cannot be heard",
    .feedbackThanks = "Thanks for your feedback.",
    .mixes = "Mixes",
    .play = "Play",
    .zone = "Zone",
    .support = "Support",
    .giveFeedback = "Give us your feedback",
    .quit = "Quit",
    .accountId = "Account ID:",
    .zoneId = "Zone ID:",
    .helpPath = "",
    .signup = "Signup",
    .needHelp = "I need help!",
    .loading = "Loading",
    .wrongPinPrefix = "Incorrect Code\nFailed to activate the zone with code ",
    .retry = "Retry",
    .noConnectionTitle = "Unable to connect.",
    .noConnectionDescription = "Check your internet connection.",
    .noMusicTitle = "No music",
    .noMusicDescription = "There is no available music",
    .noFreeSpaceTitle = "No free space in the device.",
    .noFreeSpaceDescription = "Please get in touch with support to free up disk space",
    .negativeFeedbackQuestion = "Tell us why you don't like this song",
    .negativeFeedbackNote =
        "This information helps us continue building your musical identity together.",
    .cancel = "Cancel",
    .confirm = "Confirm",
};

// The same blanks matter here: " canción" and " canciones" are glued straight onto the number.
constexpr LocalizedTexts spanish{
    .listeningTo = "Escuchando: ",
    .hourSuffix = " hora",
    .hoursSuffix = " horas",
    .songSuffix = " canción",
    .songsSuffix = " canciones",
    .downloaded = "Descargada",
    .downloadingPrefix = "Descargando ",
    .daySuffix = " día",
    .daysSuffix = " días",
    .hourUnit = " h",
    .minuteUnit = " min",
    .offlineSuffix = " sin conexión",
    .noInternet = "No hay conexión a Internet",
    .lowVolume = "¡Atención! Volumen bajo",
    .audioMuted = "¡Atención! El dispositivo esta en silencio",
    .noSoundDevice = "¡Atención! No se encuentra ningún dispositivo de sonido: la música no se oye",
    .feedbackThanks = "Gracias por tu feedback.",
    .mixes = "Mixes",
    .play = "Play",
    .zone = "Zona",
    .support = "Soporte",
    .giveFeedback = "Danos tu opinión",
    .quit = "Salir",
    .accountId = "ID Cuenta:",
    .zoneId = "ID Zona:",
    .helpPath = "/hc/es",
    .signup = "Registrarse",
    .needHelp = "Necesito ayuda",
    .loading = "Cargando",
    .wrongPinPrefix = "Código incorrecto\nFallo en la activación de la zona con el código ",
    .retry = "Reintentar",
    .noConnectionTitle = "No es posible conectarse.",
    .noConnectionDescription = "Revise su conexión a Internet.",
    .noMusicTitle = "No hay música disponible",
    .noMusicDescription = "No hay música disponible",
    .noFreeSpaceTitle = "No hay espacio disponible en el dispositivo.",
    .noFreeSpaceDescription =
        "Por favor, ponte en contacto con soporte para liberar espacio de almacenamiento.",
    .negativeFeedbackQuestion = "Cuéntanos por qué no te gusta esta canción",
    .negativeFeedbackNote =
        "Esta informacion nos ayuda a seguir construyendo juntos tu identidad musical.",
    .cancel = "Cancelar",
    .confirm = "Confirmar",
};

// The static lives inside the function so that it exists by the first call, whatever the order in
// which other globals are initialised. It starts out null, which of() takes as "nothing chosen
// yet".
std::shared_ptr<const AppLocalizations>& installed() {
    static std::shared_ptr<const AppLocalizations> current;
    return current;
}

// The country is left out, so "es-MX" and "es-ES" give the same code. isSupported and
// lookupAppLocalizations both compare this form and therefore agree on a locale.
std::string languageOf(const QLocale& locale) {
    return canonicalLanguageCode(QLocale::languageToCode(locale.language()).toStdString());
}

}  // namespace

const LocalizedTexts& AppLocalizationsEn::texts() const noexcept {
    return english;
}

const LocalizedTexts& AppLocalizationsEs::texts() const noexcept {
    return spanish;
}

// Only exactly 1 takes the singular: "1 hour", but "0 hours" and "2 hours".
std::string AppLocalizations::mixHours(std::int64_t hours) const {
    return std::to_string(hours) +
           std::string(hours == 1 ? texts().hourSuffix : texts().hoursSuffix);
}

std::string AppLocalizations::mixSongs(std::int64_t songs) const {
    return std::to_string(songs) +
           std::string(songs == 1 ? texts().songSuffix : texts().songsSuffix);
}

std::string AppLocalizations::mixDownloading(std::int64_t count, std::int64_t total) const {
    return std::string(texts().downloadingPrefix) + std::to_string(count) + "/" +
           std::to_string(total);
}

// Splits whole minutes into days, hours and minutes and leaves out the parts that are zero. For
// 93900 seconds there are 1565 minutes: 1 day (1440) leaves 125, which is 2 hours and 5 minutes,
// so English reads "1 day 2 h 5 min offline".
std::string AppLocalizations::offlineTime(std::int64_t seconds) const {
    // A negative time counts as zero, and seconds short of a full minute are dropped.
    const std::int64_t minutes = std::max<std::int64_t>(seconds, 0) / 60;
    const std::int64_t days = minutes / (24 * 60);
    // Evaluated from left to right: first the minutes beyond full days, then the full hours in
    // them.
    const std::int64_t hours = minutes % (24 * 60) / 60;
    const std::int64_t rest = minutes % 60;
    std::string text;
    // Puts a blank between parts only; the one between number and unit comes from the unit itself.
    const auto part = [&text](std::int64_t value, std::string_view unit) {
        text += (text.empty() ? "" : " ") + std::to_string(value) + std::string(unit);
    };
    if (days > 0) {
        part(days, days == 1 ? texts().daySuffix : texts().daysSuffix);
    }
    if (hours > 0) {
        part(hours, texts().hourUnit);
    }
    // Zero minutes are shown only when there is nothing else to show: 30 seconds read "0 min
    // offline", 3600 seconds "1 h offline".
    if (rest > 0 || minutes == 0) {
        part(rest, texts().minuteUnit);
    }
    return text + std::string(texts().offlineSuffix);
}

// No slash is added, so a helpPath has to bring its own, as "/hc/es" does.
std::string AppLocalizations::helpUrl() const {
    return std::string(MelvoraEnvironment::helpCenterUrl) + std::string(texts().helpPath);
}

std::string AppLocalizations::signUpUrl() const {
    return std::string(MelvoraEnvironment::signUpUrl) + "/register";
}

// The prefix holds a line break, so the result is a heading line followed by a sentence ending in
// the code.
std::string AppLocalizations::wrongPin(std::string_view pin) const {
    return std::string(texts().wrongPinPrefix) + std::string(pin);
}

// The reference belongs to the installed object. Ask again after an install instead of keeping it,
// since the replaced object may be gone.
const AppLocalizations& AppLocalizations::of() {
    if (!installed()) {
        // Views built before the entry point chose (tests, early error pages) speak the
        // system's language as the program would.
        installForSystem();
    }
    return *installed();
}

// Leaves the current locale untouched; installForPreferredLanguages sets both. Installing null
// makes the next of() choose by the system again.
void AppLocalizations::install(std::shared_ptr<const AppLocalizations> localizations) {
    installed() = std::move(localizations);
}

// Must accept the same languages as lookupAppLocalizations, which throws for others; a new
// language has to be added in both.
bool AppLocalizations::isSupported(const QLocale& locale) {
    const std::string language = languageOf(locale);
    return language == "en" || language == "es";
}

// The first supported entry wins: "fr-FR", "es-MX", "en-US" installs Spanish. The locale is set
// with its country, here Mexico, although the texts depend on the language alone.
void AppLocalizations::installForPreferredLanguages(const QStringList& uiLanguages) {
    for (const QString& name : uiLanguages) {
        const QLocale locale(name);
        if (isSupported(locale)) {
            install(lookupAppLocalizations(locale));
            setCurrentLocale(locale);
            return;
        }
    }
    // Reached when no entry is supported, an empty list included.
    install(std::make_shared<AppLocalizationsEn>());
    setCurrentLocale(QLocale(QLocale::English));
}

void AppLocalizations::installForSystem() {
    installForPreferredLanguages(QLocale::system().uiLanguages());
}

// Makes a new object per call, which is cheap because the texts stay in the static tables.
std::shared_ptr<const AppLocalizations> lookupAppLocalizations(const QLocale& locale) {
    const std::string language = languageOf(locale);
    if (language == "en") {
        return std::make_shared<AppLocalizationsEn>();
    }
    if (language == "es") {
        return std::make_shared<AppLocalizationsEs>();
    }
    throw std::invalid_argument(
        "AppLocalizations.delegate failed to load unsupported locale \"" +
        locale.name().toStdString() +
        "\". Please report this problem of the localization generation together with "
        "the configuration that was used.");
}

}  // namespace melvora
