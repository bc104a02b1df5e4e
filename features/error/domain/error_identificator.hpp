#pragma once

#include <exception>
#include <string>

#include "melvora_core/failures/error_model.hpp"

namespace melvora {

class AppLocalizations;

// The texts the error page gives each kind of failure.
enum class FailureTranslation { noInternetConnection, noMusicContent, noFreeSpace, unknown };

// The translation of an error object, chosen by its exact class; anything that is not one of
// the domain failures (and no error at all) is `unknown`. Never throws.
FailureTranslation failureTranslationOf(const std::exception_ptr& error) noexcept;

// The title and description of a translation in the language of `texts`. The unknown texts
// read the same in every language.
std::string failureTitle(FailureTranslation translation, const AppLocalizations& texts);
std::string failureDescription(FailureTranslation translation, const AppLocalizations& texts);

// Turns any error object into the model the error page shows.
class ErrorIdentificator {
public:
    static constexpr std::chrono::seconds retryDelay{300};

    // A thrown ErrorModel is returned as it is; any other error gets the texts of its kind in
    // the language of `texts`, the current stack trace and a retry delay of 300 seconds.
    static ErrorModel fromErrorObject(const std::exception_ptr& error,
                                      const AppLocalizations& texts);
    // The same in the active language.
    static ErrorModel fromErrorObject(const std::exception_ptr& error);
};

}  // namespace melvora
