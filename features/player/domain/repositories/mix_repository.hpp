#pragma once

#include <cstdint>
#include <vector>

#include <qcoro/qcorotask.h>

#include "features/player/domain/entities/mix.hpp"

namespace melvora {

// The zone's programme: kept in the "mix" bucket in step with the server.
class MixRepository {
public:
    virtual ~MixRepository() = default;

    // Downloads the whole programme, reports per radio what changed, and replaces every
    // stored mix. A non-forced call while another sync runs returns at once. Throws
    // NoValidGroupFailure when the server lists no mixes, and what the requests, the
    // answers or the store throw; a failure leaves the stored programme as it was.
    virtual QCoro::Task<> sync(bool force = false) = 0;
    // The stored mix; when it cannot be read, a forced sync and a second read, whose
    // failure reaches the caller.
    virtual QCoro::Task<MixPtr> fetch(std::int64_t id) = 0;
    // Summaries of the stored mixes in key order (text order of the ids); when there are
    // none or they cannot be read, after a forced sync (then possibly empty).
    virtual QCoro::Task<std::vector<SimpleMix>> fetchSimpleMixes() = 0;
    // The store holds at least one readable mix.
    virtual QCoro::Task<bool> hasMixes() = 0;
    // Empties the "mix" bucket.
    virtual QCoro::Task<> clearMixes() = 0;
};

}  // namespace melvora
