/*
 * Checks the English and Spanish texts against a table of expected wordings, and the way one of
 * the two catalogues is chosen from a list of preferred languages. The table is walked in full for
 * several preference lists, so a text and the choice of its language are tested together. The
 * installed catalogue and the current locale are shared state that the tests replace, so the
 * fixture puts English back after each one. The remaining tests look at the country kept in the
 * locale, at the lookup that throws for other languages, and at what happens with no catalogue
 * installed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "design_system/translations/translations_from_map.hpp"
#include "features/l10n/app_localizations.hpp"
#include "melvora_core/environment/melvora_environment.hpp"

namespace melvora {
namespace {

struct Entry {
    const char* name;
    // Holds either a pointer to a const member function or a lambda, because std::function calls
    // both with the catalogue as argument. Texts that take values, such as a count or a code, need
    // the lambda to supply them.
    std::function<std::string(const AppLocalizations&)> read;
    std::string english;
    std::string spanish;
};

// These two must stay above the table: objects at namespace scope in one file are initialised from
// top to bottom, and the entries copy and extend these strings while they are being built.
const std::string help(MelvoraEnvironment::helpCenterUrl);
const std::string signUp(MelvoraEnvironment::signUpUrl);

// The counts 0, 1, 7 and 11 pin the plural rule: only 1 is singular, and 11 would catch a rule
// that looks at the last digit. Offline times are given in seconds and cut down to whole minutes,
// with parts that are zero left out. For 26 h 5 min, 93900 s, one day takes 86400, two hours take
// 7200 and the remaining 300 s are 5 min. Three days and 60 s skip the hours, while 59 s still
// shows "0 min".
const Entry entries[] = {
    {"listeningTo", &AppLocalizations::listeningTo, "Listening to: ", "Escuchando: "},
    {"mixHours", [](const auto& l) { return l.mixHours(7); }, "7 hours", "7 horas"},
    {"mixHoursOne", [](const auto& l) { return l.mixHours(1); }, "1 hour", "1 hora"},
    {"mixHoursNone", [](const auto& l) { return l.mixHours(0); }, "0 hours", "0 horas"},
    {"mixHoursEleven", [](const auto& l) { return l.mixHours(11); }, "11 hours", "11 horas"},
    {"mixSongs", [](const auto& l) { return l.mixSongs(40); }, "40 songs", "40 canciones"},
    {"mixSongsOne", [](const auto& l) { return l.mixSongs(1); }, "1 song", "1 canción"},
    {"downloaded", &AppLocalizations::mixDownloaded, "Downloaded", "Descargada"},
    {"downloading", [](const auto& l) { return l.mixDownloading(12, 40); }, "Downloading 12/40",
     "Descargando 12/40"},
    // The stored time in whole minutes, days spelt out with their number.
    {"offlineNothing", [](const auto& l) { return l.offlineTime(0); }, "0 min offline",
     "0 min sin conexión"},
    {"offlineUnderAMinute", [](const auto& l) { return l.offlineTime(59); }, "0 min offline",
     "0 min sin conexión"},
    {"offline59Minutes", [](const auto& l) { return l.offlineTime(59 * 60 + 59); },
     "59 min offline", "59 min sin conexión"},
    {"offlineOneHour", [](const auto& l) { return l.offlineTime(3600); }, "1 h offline",
     "1 h sin conexión"},
    {"offline8Hours20", [](const auto& l) { return l.offlineTime(8 * 3600 + 20 * 60); },
     "8 h 20 min offline", "8 h 20 min sin conexión"},
    {"offlineADay", [](const auto& l) { return l.offlineTime(24 * 3600); }, "1 day offline",
     "1 día sin conexión"},
    {"offlineADayAndMore", [](const auto& l) { return l.offlineTime(26 * 3600 + 5 * 60); },
     "1 day 2 h 5 min offline", "1 día 2 h 5 min sin conexión"},
    {"offlineDays", [](const auto& l) { return l.offlineTime(3 * 24 * 3600 + 60); },
     "3 days 1 min offline", "3 días 1 min sin conexión"},
    {"noInternet", &AppLocalizations::noInternet, "There is no internet connection",
     "No hay conexión a Internet"},
    {"lowVolume", &AppLocalizations::lowVolume, "Warning! Low volumen", "¡Atención! Volumen bajo"},
    {"audioMuted", &AppLocalizations::audioMuted, "Warning! Audio is muted",
     "¡Atención! El dispositivo esta en silencio"},
    {"noSoundDevice", &AppLocalizations::noSoundDevice,
     "Warning! No sound device found: the music cannot be heard",
     "¡Atención! No se encuentra ningún dispositivo de sonido: la música no se oye"},
    {"feedbackThanks", &AppLocalizations::feedbackThanks, "Thanks for your feedback.",
     "Gracias por tu feedback."},
    {"mixes", &AppLocalizations::mixes, "Mixes", "Mixes"},
    {"play", &AppLocalizations::play, "Play", "Play"},
    {"zone", &AppLocalizations::zone, "Zone", "Zona"},
    {"support", &AppLocalizations::support, "Support", "Soporte"},
    {"giveFeedback", &AppLocalizations::giveFeedback, "Give us your feedback", "Danos tu opinión"},
    {"quit", &AppLocalizations::quit, "Quit", "Salir"},
    {"accountId", &AppLocalizations::accountId, "Account ID:", "ID Cuenta:"},
    {"zoneId", &AppLocalizations::zoneId, "Zone ID:", "ID Zona:"},
    {"helpUrl", &AppLocalizations::helpUrl, help, help + "/hc/es"},
    {"signUpUrl", &AppLocalizations::signUpUrl, signUp + "/register", signUp + "/register"},
    {"signup", &AppLocalizations::signup, "Signup", "Registrarse"},
    {"needHelp", &AppLocalizations::needHelp, "I need help!", "Necesito ayuda"},
    {"loading", &AppLocalizations::loading, "Loading", "Cargando"},
    {"wrongPin", [](const auto& l) { return l.wrongPin("123456"); },
     "Incorrect Code\nFailed to activate the zone with code 123456",
     "Código incorrecto\nFallo en la activación de la zona con el código 123456"},
    {"retry", &AppLocalizations::retry, "Retry", "Reintentar"},
    {"noConnectionTitle", &AppLocalizations::noConnectionTitle, "Unable to connect.",
     "No es posible conectarse."},
    {"noConnectionDescription", &AppLocalizations::noConnectionDescription,
     "Check your internet connection.", "Revise su conexión a Internet."},
    {"noMusicTitle", &AppLocalizations::noMusicTitle, "No music", "No hay música disponible"},
    {"noMusicDescription", &AppLocalizations::noMusicDescription, "There is no available music",
     "No hay música disponible"},
    {"noFreeSpaceTitle", &AppLocalizations::noFreeSpaceTitle, "No free space in the device.",
     "No hay espacio disponible en el dispositivo."},
    {"noFreeSpaceDescription", &AppLocalizations::noFreeSpaceDescription,
     "Please get in touch with support to free up disk space",
     "Por favor, ponte en contacto con soporte para liberar espacio de almacenamiento."},
    {"negativeFeedbackQuestion", &AppLocalizations::negativeFeedbackQuestion,
     "Tell us why you don't like this song", "Cuéntanos por qué no te gusta esta canción"},
    {"negativeFeedbackNote", &AppLocalizations::negativeFeedbackNote,
     "This information helps us continue building your musical identity together.",
     "Esta informacion nos ayuda a seguir construyendo juntos tu identidad musical."},
    {"cancel", &AppLocalizations::cancel, "Cancel", "Cancelar"},
    {"confirm", &AppLocalizations::confirm, "Confirm", "Confirmar"},
};

class AppLocalizationsTest : public ::testing::Test {
protected:
    // Puts back both the catalogue and the locale, since choosing by preferred language changes
    // the two together. GoogleTest also runs this after a failed assertion, so one failing test
    // does not leave Spanish behind for the next.
    void TearDown() override {
        AppLocalizations::install(std::make_shared<AppLocalizationsEn>());
        setCurrentLocale(QLocale(QLocale::English));
    }

    // Reads through the catalogue installed at the time of the call, so the caller has to install
    // one first. EXPECT_EQ carries on after a mismatch, so a single run reports every wrong text,
    // with its name and the preference list that led to it.
    static void expectAll(bool spanish, const char* preferred) {
        const AppLocalizations& texts = AppLocalizations::of();
        for (const auto& entry : entries) {
            EXPECT_EQ(entry.read(texts), spanish ? entry.spanish : entry.english)
                << entry.name << " with " << preferred;
        }
    }
};

// The list is searched in order and languages other than these two are passed over: "fr-FR",
// "es-419" gives Spanish, while "de-DE", "en-GB", "es-ES" gives English because it comes before
// Spanish. A list without either language, or an empty one, falls back to English.
TEST_F(AppLocalizationsTest, EveryTextFollowsTheFirstPreferredLanguageThatIsEnglishOrSpanish) {
    const std::pair<QStringList, bool> cases[] = {
        {{"es-MX"}, true},           {{"es-ES", "en-US"}, true},           {{"fr-FR"}, false},
        {{"fr-FR", "es-419"}, true}, {{"de-DE", "en-GB", "es-ES"}, false}, {{}, false},
    };
    for (const auto& [preferred, spanish] : cases) {
        // Replaces the catalogue of the previous case, so the cases need no reset between them.
        AppLocalizations::installForPreferredLanguages(preferred);
        const std::string name = preferred.join(",").toStdString();
        expectAll(spanish, name.c_str());
    }
}

TEST_F(AppLocalizationsTest, TheViewsLocaleKeepsTheCountryOfThePreferredLanguage) {
    AppLocalizations::installForPreferredLanguages({"fr-FR", "es-ES"});
    // The country comes from the entry that was chosen, "es-ES", not from the French one at the
    // head of the list. For the fallback below only the language is checked, which leaves its
    // country open.
    EXPECT_EQ(toParsedLocale(currentLocale()), (ParsedLocale{"es", "ES"}));
    AppLocalizations::installForPreferredLanguages({"fr-FR"});
    EXPECT_EQ(toParsedLocale(currentLocale()).language, "en");
}

TEST_F(AppLocalizationsTest, OnlyEnglishAndSpanishAreSupportedWhateverTheCountry) {
    EXPECT_TRUE(AppLocalizations::isSupported(QLocale("en-US")));
    EXPECT_TRUE(AppLocalizations::isSupported(QLocale("es-AR")));
    EXPECT_FALSE(AppLocalizations::isSupported(QLocale("fr-FR")));
    EXPECT_EQ(lookupAppLocalizations(QLocale("es-AR"))->languageCode(), "es");
    EXPECT_EQ(lookupAppLocalizations(QLocale("en-IN"))->languageCode(), "en");
    try {
        (void)lookupAppLocalizations(QLocale("de-DE"));
        // Without this line a lookup that returned normally would pass the test, as the checks in
        // the handler would never run.
        ADD_FAILURE() << "German was looked up";
    } catch (const std::invalid_argument& error) {
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test: the message may go on after the quoted sentence. The locale shows as
        // "de_DE" because QLocale writes its name with an underscore.
        EXPECT_EQ(
            std::string(error.what())
                .rfind("AppLocalizations.delegate failed to load unsupported locale \"de_DE\".", 0),
            0u)
            << error.what();
    }
}

TEST_F(AppLocalizationsTest, WithoutACatalogueTheSystemsChoiceIsInstalledOnce) {
    AppLocalizations::install(nullptr);
    const AppLocalizations& first = AppLocalizations::of();
    // Comparing addresses shows that the second call returns the very object the first one
    // installed, instead of choosing and building again.
    EXPECT_EQ(&first, &AppLocalizations::of());
    // Which of the two languages comes out depends on the machine running the test, so either is
    // accepted.
    EXPECT_TRUE(first.languageCode() == "en" || first.languageCode() == "es");
}

}  // namespace
}  // namespace melvora
