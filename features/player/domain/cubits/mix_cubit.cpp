/*
 * Keeps the selected mix current: a summary list is read, one id is picked from it, and the full
 * mix is fetched and emitted as the new state. Both sync and initializeMix work through listMixes
 * and selectMix, which turn repository errors into failures the callers know. The retrieve, has
 * and clear methods go straight to the repository and leave the selected state as it is.
 */
#include "features/player/domain/cubits/mix_cubit.hpp"

#include <algorithm>
#include <stdexcept>

#include "features/player/domain/repositories/mix_repository.hpp"
#include "features/player/domain/utils/mix_utils.hpp"
#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/failures/failures.hpp"
#include "melvora_core/logger/logger.hpp"
#include "platform/error_text.hpp"

namespace melvora {

MixCubit::MixCubit(std::shared_ptr<MixRepository> repository)
    : Cubit(nullptr), repository_(std::move(repository)) {}

QCoro::Task<> MixCubit::sync() {
    co_await repository_->sync();
    // The error is carried out of the handler because C++ does not allow co_await inside a catch
    // block, and the fallback below has to await.
    std::exception_ptr failure;
    try {
        const std::vector<SimpleMix> list = co_await listMixes();
        // Read after the list has arrived, so a selection made during that wait is the one kept.
        const MixPtr selected = state();
        const bool stillListed =
            selected && std::any_of(list.begin(), list.end(), [&selected](const SimpleMix& mix) {
                return mix.id == selected->id;
            });
        // front() needs no check, since listMixes throws rather than return an empty list. With
        // mix 7 selected, a list of 3, 7, 9 fetches 7 again, while 3, 9 falls back to 3.
        co_await selectMix(stillListed ? selected->id : list.front().id);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    logger("There was an error selecting the active Mix.\n" + errorText(failure), LogLevel::error);
    co_await initializeMix();
}

QCoro::Task<std::vector<SimpleMix>> MixCubit::listMixes() {
    std::vector<SimpleMix> list;
    try {
        list = co_await repository_->fetchSimpleMixes();
    } catch (...) {
        // This case is recognised by the message text alone; rewording that message would turn it
        // into the general list failure.
        if (errorText(std::current_exception()).find("mixDto data was empty") !=
            std::string::npos) {
            throw NoMusicContentFailure();
        }
        logger(listFailureMessage, LogLevel::error);
        throw EntityBlocFailure(listFailureMessage);
    }
    if (list.empty()) {
        throw NoMusicContentFailure();
    }
    co_return list;
}

QCoro::Task<> MixCubit::selectMix(std::int64_t id) {
    MixPtr mix;
    try {
        mix = co_await repository_->fetch(id);
    } catch (...) {
        logger(selectFailureMessage, LogLevel::error);
        throw EntityBlocFailure(selectFailureMessage);
    }
    // Reached only after a successful fetch, so a failed one leaves the previous mix selected.
    emit(std::move(mix));
}

QCoro::Task<MixPtr> MixCubit::initializeMix() {
    try {
        const std::vector<SimpleMix> list = co_await listMixes();
        co_await selectMix(list.front().id);
    } catch (...) {
        throw NoMusicContentFailure();
    }
    co_return state();
}

QCoro::Task<std::vector<MixPtr>> MixCubit::retrieveMixes() {
    const std::vector<SimpleMix> list = co_await listMixes();
    std::vector<MixPtr> mixes;
    mixes.reserve(list.size());
    for (const auto& summary : list) {
        // Mixes are fetched one at a time to keep the list's order, and one failed fetch ends the
        // whole call.
        mixes.push_back(co_await retrieveMix(summary.id));
    }
    co_return mixes;
}

QCoro::Task<MixPtr> MixCubit::retrieveMix(std::int64_t id) {
    co_return co_await repository_->fetch(id);
}

QCoro::Task<bool> MixCubit::hasMixes() {
    co_return co_await repository_->hasMixes();
}

QCoro::Task<> MixCubit::clearMixes() {
    co_await repository_->clearMixes();
}

bool MixCubit::hasSongs() const {
    if (!state()) {
        throw std::logic_error("No mix is selected");
    }
    return !allSongUrls(*state()).empty();
}

}  // namespace melvora
