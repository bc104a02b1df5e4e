#pragma once

#include <exception>
#include <map>
#include <string>

#include <qcoro/qcorotask.h>

namespace melvora {

class ServiceLocator;
class ErrorReportingClient;

// Extra report details of an error: the code, message and details of a platform error,
// nothing for any other error.
std::map<std::string, std::string> additionalReportScope(const std::exception_ptr& error);

// Sets the "playerInfo" (shop name and token subject) and "additional" contexts on the
// error-reporting scope. Without player data it logs a warning and leaves the scope as it
// was. The work is done when the call returns: `locator` and `client` need not outlive the
// returned task. Never throws.
QCoro::Task<> configureReportScope(std::exception_ptr error, ServiceLocator& locator,
                                   ErrorReportingClient& client);

}  // namespace melvora
