/*
 * Lists the mixes for the library page and carries a choice through three awaited steps: select
 * the mix, restart the song chooser on it, skip to its first song. Results leave as an emitted
 * state or through the navigate and showError callbacks. Both coroutines hold a shared_ptr to
 * their own object across suspensions and test isClosed() after the awaits, so a page closed
 * midway gets neither a state nor a navigation.
 */
#include "features/player/presentation/cubits/library_page_cubit.hpp"

#include <stdexcept>

#include "features/authentication/domain/cubits/authentication_cubit.hpp"
#include "features/player/domain/audio_handler/mv_audio_handler.hpp"
#include "features/player/domain/cubits/mix_cubit.hpp"
#include "features/player/domain/cubits/reproduction_algorithm_cubit.hpp"
#include "platform/service_locator.hpp"
#include "platform/stack_trace.hpp"

namespace melvora {

LibraryPageCubit::Dependencies LibraryPageCubit::Dependencies::fromLocator(
    ServiceLocator& locator) {
    auto mixes = locator.get<MixCubit>();
    auto handler = locator.get<MVAudioHandler>();
    auto authentication = locator.get<AuthenticationCubit>();
    Dependencies deps;
    deps.listMixes = [mixes] { return mixes->listMixes(); };
    deps.selectedMix = [mixes] { return mixes->currentMix(); };
    deps.selectMix = [mixes](std::int64_t id) { return mixes->selectMix(id); };
    deps.predictor = locator.get<ReproductionAlgorithmCubit>();
    deps.skipWithoutEvents = [handler] {
        return handler->skipToNext(MVAudioHandler::SkipOptions{false});
    };
    deps.playerData = [authentication] { return authentication->state(); };
    return deps;
}

LibraryPageCubit::LibraryPageCubit(Dependencies dependencies)
    : Cubit(LibraryPageLoading{}), deps_(std::move(dependencies)) {}

QCoro::Task<> LibraryPageCubit::prepareMixes() {
    auto self = shared_from_this();
    std::exception_ptr error;
    try {
        std::vector<SimpleMix> mixes = co_await deps_.listMixes();
        if (!isClosed()) {
            emit(LibraryPageReady{std::move(mixes)});
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error && !isClosed()) {
        deps_.showError(error);
    }
}

QCoro::Task<> LibraryPageCubit::selectMix(std::int64_t mixId) {
    auto self = shared_from_this();
    if (selecting_ || isClosed()) {
        co_return;
    }
    // Compared by id, so choosing the selected mix again reaches neither the predictor nor the
    // handler and the current song plays on.
    const MixPtr current = deps_.selectedMix();
    if (current && current->id == mixId) {
        deps_.navigate(Routes::player);
        co_return;
    }
    // Set before the first suspension, so a second choice arriving during the awaits returns at
    // the top. The catch below takes every exception, so the flag is cleared on success and
    // failure alike.
    selecting_ = true;
    std::exception_ptr error;
    try {
        co_await deps_.selectMix(mixId);
        // Read again after the selection, because the predictor needs the mix itself and not just
        // its id.
        MixPtr selected = deps_.selectedMix();
        if (!selected) {
            throw std::logic_error("There is no selected mix");
        }
        co_await deps_.predictor->init(std::move(selected));
        co_await deps_.skipWithoutEvents();
    } catch (...) {
        error = std::current_exception();
    }
    selecting_ = false;
    if (isClosed()) {
        co_return;
    }
    if (error) {
        emit(LibraryPageError{ErrorModel(selectFailureTitle, selectFailureDescription, error,
                                         StackTrace::current(), ErrorModel::defaultRetryDelay)});
        co_return;
    }
    deps_.navigate(Routes::player);
}

}  // namespace melvora
