#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "features/player/data/dtos/mix_local_dto.hpp"

namespace melvora {

class SecureStorage;

// The stored programme: one entry per mix in the "mix" bucket, keyed by the mix id in
// decimal, holding the stored form's JSON text.
class MixLocalDatasource {
public:
    explicit MixLocalDatasource(std::shared_ptr<SecureStorage> bucket);

    // Stores (or replaces) the mix. Throws LocalRequestException(notReady).
    QCoro::Task<> post(MixPtr mix);
    // Throws the bucket's not-found failure, or ParsingException after deleting an entry
    // that no longer reads.
    QCoro::Task<MixLocalDto> get(std::int64_t id);
    // In key order (text order: "10" before "9"). An entry that no longer reads is
    // deleted, logged, and ends the list there.
    QCoro::Task<std::vector<MixLocalDto>> getAll();
    QCoro::Task<> clearStorage();
    // Replaces the whole stored programme by `mixes` (a later mix with the same id replaces
    // an earlier one). All or nothing, even when the process is killed in the middle: the
    // bucket holds the whole old programme or the whole new one. Throws
    // LocalRequestException(notReady), leaving the old programme.
    QCoro::Task<> replaceAll(std::vector<MixPtr> mixes);

private:
    QCoro::Task<MixLocalDto> parse(std::string text);

    std::shared_ptr<SecureStorage> bucket_;
};

}  // namespace melvora
