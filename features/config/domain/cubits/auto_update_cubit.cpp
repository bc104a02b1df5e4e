/*
 * Publishes a newly numbered AutoUpdateChecked on each initialize call, or an AutoUpdateError when
 * that emit throws.
 */
#include "features/config/domain/cubits/auto_update_cubit.hpp"

#include "melvora_core/logger/logger.hpp"
#include "platform/error_text.hpp"

namespace melvora {

namespace {
// Shared by all cubits of the process and raised before the emit, so a failed emit still uses up
// its number.
std::uint64_t checks = 0;
}  // namespace

AutoUpdateCubit::AutoUpdateCubit(std::shared_ptr<AutoUpdateRepository> repository,
                                 std::filesystem::path baseFolder)
    : Cubit(AutoUpdateInitial{}),
      repository_(std::move(repository)),
      baseFolder_(std::move(baseFolder)) {}

QCoro::Task<> AutoUpdateCubit::initialize() {
    try {
        emit(AutoUpdateChecked{++checks});
    } catch (...) {
        // Captured before the inner try, because in the inner handler current_exception would be
        // the second failure, while the log has to tell the first.
        const std::exception_ptr failure = std::current_exception();
        try {
            emit(AutoUpdateError{ErrorModel(errorTitle, errorDescription, failure,
                                            StackTrace::current(), ErrorModel::defaultRetryDelay)});
        } catch (...) {
            // Closed: nobody listens any more, and the check must not fail its caller.
            logger(std::string(errorDescription) + ": " + errorText(failure), LogLevel::error);
        }
    }
    co_return;
}

}  // namespace melvora
