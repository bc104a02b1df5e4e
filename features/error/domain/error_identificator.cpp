/*
 * Turns a caught exception into the title and description shown to the user. The exception is
 * rethrown and caught by type to find its translation, which then selects the texts. An ErrorModel
 * that was itself thrown skips this and is handed back with the texts it already carries.
 */
#include "features/error/domain/error_identificator.hpp"

#include "features/l10n/app_localizations.hpp"
#include "melvora_core/failures/failures.hpp"

namespace melvora {

FailureTranslation failureTranslationOf(const std::exception_ptr& error) noexcept {
    // Rethrowing a null pointer is undefined behaviour, so it has to be sorted out first.
    if (!error) {
        return FailureTranslation::unknown;
    }
    // The failure kinds are final classes, so a catch matches the exact class only.
    try {
        std::rethrow_exception(error);
    } catch (const NoInternetConnectionFailure&) {
        return FailureTranslation::noInternetConnection;
    } catch (const NoMusicContentFailure&) {
        return FailureTranslation::noMusicContent;
    } catch (const NoValidGroupFailure&) {
        // Shares its translation with NoMusicContentFailure, so the user reads the same texts for
        // both.
        return FailureTranslation::noMusicContent;
    } catch (const NoFreeSpaceFailure&) {
        return FailureTranslation::noFreeSpace;
    } catch (...) {
        return FailureTranslation::unknown;
    }
}

std::string failureTitle(FailureTranslation translation, const AppLocalizations& texts) {
    switch (translation) {
        case FailureTranslation::noInternetConnection:
            return texts.noConnectionTitle();
        case FailureTranslation::noMusicContent:
            return texts.noMusicTitle();
        case FailureTranslation::noFreeSpace:
            return texts.noFreeSpaceTitle();
        case FailureTranslation::unknown:
            break;
    }
    // The fallback texts are fixed English and do not come from the localizations.
    return "Unknown Error";
}

std::string failureDescription(FailureTranslation translation, const AppLocalizations& texts) {
    switch (translation) {
        case FailureTranslation::noInternetConnection:
            return texts.noConnectionDescription();
        case FailureTranslation::noMusicContent:
            return texts.noMusicDescription();
        case FailureTranslation::noFreeSpace:
            return texts.noFreeSpaceDescription();
        case FailureTranslation::unknown:
            break;
    }
    return "Please contact support";
}

ErrorModel ErrorIdentificator::fromErrorObject(const std::exception_ptr& error,
                                               const AppLocalizations& texts) {
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const ErrorModel& model) {
            // Wrapping it again would replace its own texts with the unknown ones, as
            // failureTranslationOf has no case for it. Any other exception falls through the empty
            // handler to the translation below.
            return model;
        } catch (...) {
        }
    }
    const FailureTranslation translation = failureTranslationOf(error);
    // The original exception, null included, travels along in the model.
    return ErrorModel(failureTitle(translation, texts), failureDescription(translation, texts),
                      error, StackTrace::current(1), retryDelay);
}

ErrorModel ErrorIdentificator::fromErrorObject(const std::exception_ptr& error) {
    return fromErrorObject(error, AppLocalizations::of());
}

}  // namespace melvora
