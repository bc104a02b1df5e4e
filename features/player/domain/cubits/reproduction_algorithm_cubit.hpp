#pragma once

#include <cstdint>
#include <vector>

#include <qcoro/qcorotask.h>

#include "features/player/domain/entities/mix.hpp"
#include "features/player/domain/entities/song_appearance.hpp"
#include "platform/cubit.hpp"
#include "platform/date_time.hpp"

namespace melvora {

// Chooses each next song of the playing mix; its state is the play history, oldest first.
// The service locator knows the song chooser only under this type.
class ReproductionAlgorithmCubit : public Cubit<std::vector<SongAppearance>> {
public:
    ReproductionAlgorithmCubit() : Cubit(std::vector<SongAppearance>{}) {}

    // Takes the mix to play and reloads the stored history. Throws what reading it throws.
    virtual QCoro::Task<> init(MixPtr mix) = 0;
    // The song for `now`, or the silence song. Throws std::logic_error before init, and what
    // the schedule computation throws (a bad rule or window time).
    virtual SongPtr getNextSong(const DateTime& now) = 0;
    // Songs playable now, over the whole mix.
    virtual std::int64_t totalSongs() const = 0;
    virtual std::int64_t mixId() const = 0;
};

}  // namespace melvora
