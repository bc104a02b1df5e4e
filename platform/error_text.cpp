/*
 * Rethrows the stored exception to read its text, falling back to an empty string if even copying
 * that text throws.
 */
#include "platform/error_text.hpp"

namespace melvora {

std::string errorText(const std::exception_ptr& error) noexcept {
    try {
        // Rethrowing a null pointer is undefined, so it is answered first.
        if (!error) {
            return "null";
        }
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
            return "Unknown error";
        }
    } catch (...) {
        return {};
    }
}

}  // namespace melvora
