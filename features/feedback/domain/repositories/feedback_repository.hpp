#pragma once

#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "features/feedback/domain/entities/feedback_type.hpp"
#include "features/player/domain/entities/song.hpp"

namespace melvora {

// The feedback kinds and the sending of a feedback, on the API.
class FeedbackRepository {
public:
    virtual ~FeedbackRepository() = default;

    // The kinds the server offers, in its order. Throws what the remote source throws, or
    // ParsingException when the records do not turn into kinds.
    virtual QCoro::Task<std::vector<FeedbackType>> fetchFeedbackTypes() = 0;
    // Sends the kind `key` for `song` (its id and the segment it was played from). Throws
    // what the remote source throws.
    virtual QCoro::Task<> sendFeedback(std::string key, SongPtr song) = 0;
};

}  // namespace melvora
