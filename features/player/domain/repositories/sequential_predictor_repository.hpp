#pragma once

#include <vector>

#include <qcoro/qcorotask.h>

#include "features/player/domain/entities/song_appearance.hpp"

namespace melvora {

// Persistence of the play history.
class SequentialPredictorRepository {
public:
    virtual ~SequentialPredictorRepository() = default;
    // The stored history, oldest first; malformed entries are skipped.
    virtual QCoro::Task<std::vector<SongAppearance>> restore() = 0;
    // Replaces the stored history.
    virtual QCoro::Task<> store(std::vector<SongAppearance> history) = 0;
};

}  // namespace melvora
