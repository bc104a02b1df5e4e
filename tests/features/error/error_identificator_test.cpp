/*
 * Checks how a caught error becomes the title, description and retry delay that a user sees. A
 * table of errors, each with a language flag, goes through ErrorIdentificator::fromErrorObject
 * with the localization passed in explicitly. Two separate tests cover an error that already is an
 * ErrorModel, and the path through MelvoraRouter::errorModelFor, which takes the language from the
 * installed AppLocalizations instead.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "features/common/routes/melvora_router.hpp"
#include "features/error/domain/error_identificator.hpp"
#include "features/l10n/app_localizations.hpp"
#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/failures/failures.hpp"

namespace melvora {
namespace {

// The label becomes the last part of the generated test name, so it must be unique in the table
// and hold only characters that gtest accepts there. The error may be null.
struct TextsCase {
    const char* label;
    std::exception_ptr error;
    bool spanish;
    std::string title;
    std::string description;
};

class ErrorIdentificatorTextsTest : public ::testing::TestWithParam<TextsCase> {};

TEST_P(ErrorIdentificatorTextsTest, PicksTheTextsByTheErrorsKindAndLanguage) {
    const TextsCase& c = GetParam();
    const AppLocalizationsEn en;
    const AppLocalizationsEs es;
    // The cast gives both arms of the conditional the base type, so the chosen object is passed by
    // reference without a copy.
    const ErrorModel model = ErrorIdentificator::fromErrorObject(
        c.error, c.spanish ? static_cast<const AppLocalizations&>(es) : en);
    EXPECT_EQ(model.title(), c.title);
    EXPECT_EQ(model.description(), c.description);
    // Comparing exception_ptr values compares identity, not message: two are equal when both are
    // null or both refer to the same exception object. A model holding a rebuilt copy of the error
    // would fail here.
    EXPECT_EQ(model.error(), c.error) << "the error object is kept for the details";
    EXPECT_EQ(model.retryDelay(), std::chrono::seconds(300));
}

// The arguments are taken by value, so "boom" arrives as a const char*, and E(args...) also
// reaches explicit constructors. The exception is stored with exactly the type E, which is what
// the lookup has to tell apart.
template <class E, class... Args>
std::exception_ptr error(Args... args) {
    return std::make_exception_ptr(E(args...));
}

// NoValidGroupFailure shares the English texts of NoMusicContentFailure. Errors without texts of
// their own give "Unknown Error" in English even when Spanish is asked for, and their own message,
// such as "boom" or "no mixes", does not show. The int 42 and the null pointer make sure that the
// fallback does not depend on std::exception or on there being an error at all.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ErrorIdentificatorTextsTest,
    ::testing::Values(TextsCase{"NoConnectionEn", error<NoInternetConnectionFailure>(), false,
                                "Unable to connect.", "Check your internet connection."},
                      TextsCase{"NoConnectionEs", error<NoInternetConnectionFailure>(), true,
                                "No es posible conectarse.", "Revise su conexión a Internet."},
                      TextsCase{"NoMusicEn", error<NoMusicContentFailure>(), false, "No music",
                                "There is no available music"},
                      TextsCase{"NoValidGroupEn", error<NoValidGroupFailure>(), false, "No music",
                                "There is no available music"},
                      TextsCase{"NoValidGroupEs", error<NoValidGroupFailure>(), true,
                                "No hay música disponible", "No hay música disponible"},
                      TextsCase{"NoFreeSpaceEn", error<NoFreeSpaceFailure>(), false,
                                "No free space in the device.",
                                "Please get in touch with support to free up disk space"},
                      TextsCase{"NoFreeSpaceEs", error<NoFreeSpaceFailure>(), true,
                                "No hay espacio disponible en el dispositivo.",
                                "Por favor, ponte en contacto con soporte para liberar espacio de "
                                "almacenamiento."},
                      TextsCase{"PlainErrorEn", error<std::runtime_error>("boom"), false,
                                "Unknown Error", "Please contact support"},
                      TextsCase{"PlainErrorEs", error<std::runtime_error>("boom"), true,
                                "Unknown Error", "Please contact support"},
                      TextsCase{"OtherExceptionTypeEs", error<EntityBlocFailure>("no mixes"), true,
                                "Unknown Error", "Please contact support"},
                      TextsCase{"NotAnExceptionEn", std::make_exception_ptr(42), false,
                                "Unknown Error", "Please contact support"},
                      TextsCase{"NoErrorAtAllEs", nullptr, true, "Unknown Error",
                                "Please contact support"}),
    [](const ::testing::TestParamInfo<TextsCase>& info) { return info.param.label; });

TEST(ErrorIdentificatorTest, AThrownModelIsUsedUnchanged) {
    // The 5 second delay differs from the usual 300 and the texts are in neither table language,
    // so a model rebuilt from the wrapped error would not compare equal.
    const ErrorModel given("Given", "as it is", error<std::runtime_error>("x"), StackTrace::empty(),
                           std::chrono::seconds(5));
    EXPECT_EQ(
        ErrorIdentificator::fromErrorObject(std::make_exception_ptr(given), AppLocalizationsEs()),
        given);
}

TEST(ErrorIdentificatorTest, TheErrorRouteTranslatesItsPayloadInTheActiveLanguage) {
    // The installed language is shared state that outlives this test, unlike the local objects in
    // the tests above.
    AppLocalizations::installForPreferredLanguages({"es-ES"});
    RouterState state;
    state.extra = error<NoInternetConnectionFailure>();
    EXPECT_EQ(MelvoraRouter::errorModelFor(state).title(), "No es posible conectarse.");
    state.extra = error<NoValidGroupFailure>();
    EXPECT_EQ(MelvoraRouter::errorModelFor(state).description(), "No hay música disponible");
    // A payload of an unrelated type must still produce a model rather than throw, since the route
    // has to show something.
    state.extra = 7;  // neither a model nor an error
    EXPECT_EQ(MelvoraRouter::errorModelFor(state).title(), "Unknown Error");
    // The same failure as in the first step now gives the English title, so the language is looked
    // up at each call. This also leaves English installed for the tests that follow.
    AppLocalizations::installForPreferredLanguages({"en-US"});
    state.extra = error<NoInternetConnectionFailure>();
    EXPECT_EQ(MelvoraRouter::errorModelFor(state).title(), "Unable to connect.");
}

}  // namespace
}  // namespace melvora
