#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

#include "features/player/domain/entities/mix.hpp"
#include "platform/cubit.hpp"

namespace melvora {

class MixRepository;

// The mix that is playing: null until the first selection. Every selection publishes a
// freshly read mix object, so even reselecting the same mix is a new state. A process-long
// singleton that must outlive its running operations.
class MixCubit final : public Cubit<MixPtr> {
public:
    static constexpr const char* listFailureMessage =
        "It was not possible to retrieve the list of mixes";
    static constexpr const char* selectFailureMessage =
        "It was not possible to retrieve the selectedt mix";

    explicit MixCubit(std::shared_ptr<MixRepository> repository);

    // Syncs (not forced), then reselects the selected mix when the server still lists it,
    // else the first mix. Throws the sync's failure, or NoMusicContentFailure when nothing
    // can be selected afterwards.
    QCoro::Task<> sync();
    // Never empty. Throws NoMusicContentFailure (no mixes) or EntityBlocFailure.
    QCoro::Task<std::vector<SimpleMix>> listMixes();
    // Reads the mix and publishes it. Throws EntityBlocFailure.
    QCoro::Task<> selectMix(std::int64_t id);
    // Selects the first mix (text order of the ids) and returns it. Throws
    // NoMusicContentFailure for any failure.
    QCoro::Task<MixPtr> initializeMix();
    // Every stored mix, in summary order. Throws as listMixes and fetch.
    QCoro::Task<std::vector<MixPtr>> retrieveMixes();
    QCoro::Task<MixPtr> retrieveMix(std::int64_t id);
    QCoro::Task<bool> hasMixes();
    QCoro::Task<> clearMixes();
    // The selected mix has at least one song. Throws std::logic_error when none is selected.
    bool hasSongs() const;
    // The selected mix, or null.
    const MixPtr& currentMix() const noexcept { return state(); }

private:
    std::shared_ptr<MixRepository> repository_;
};

}  // namespace melvora
