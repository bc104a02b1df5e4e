#pragma once

#include <exception>
#include <string>

namespace melvora {

// The text form of an error value: what() of a standard exception, "Unknown error" for
// anything else, "null" for no error. Never throws.
std::string errorText(const std::exception_ptr& error) noexcept;

}  // namespace melvora
