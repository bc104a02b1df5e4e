#pragma once

#include <exception>
#include <functional>

#include <qcoro/qcorotask.h>

#include "melvora_core/failures/error_model.hpp"
#include "platform/stack_trace.hpp"

namespace melvora {

class ServiceLocator;
class ErrorReportingClient;

// The program's uncaught-error handler: reports the error, logs it and shows the error
// page with the "Uncaught exception" model.
class ErrorGuard {
public:
    using ShowError = std::function<void(const ErrorModel&)>;

    ErrorGuard(ServiceLocator& locator, ErrorReportingClient& client, ShowError showError);

    // Makes this the handler of every error no code caught. The guard must outlive the loop.
    void install();

    // Never throws.
    QCoro::Task<> handle(std::exception_ptr error, StackTrace stackTrace);

private:
    ServiceLocator& locator_;
    ErrorReportingClient& client_;
    ShowError showError_;
};

}  // namespace melvora
