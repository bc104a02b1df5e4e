#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "features/player/domain/repositories/mix_repository.hpp"

namespace melvora {

class MixLocalDatasource;
class MixRemoteDatasource;

// Where a content sync reports per radio what changed; by default EventPush.
struct RadioUpdateEvents {
    // (radio title, radio id)
    std::function<void(std::string, std::int64_t)> started;
    // (radio title, radio id, songs the radio had before this sync)
    std::function<void(std::string, std::int64_t, std::int64_t)> finished;
    // (stored radio title, radio id)
    std::function<void(std::string, std::int64_t)> removed;

    static RadioUpdateEvents eventPush();
};

class MixRepositoryImpl final : public MixRepository {
public:
    // A programme listing more songs than this in all its segments is refused before any
    // song is fetched.
    static constexpr std::size_t maxSongReferences = 200000;

    MixRepositoryImpl(std::shared_ptr<MixLocalDatasource> local,
                      std::shared_ptr<MixRemoteDatasource> remote,
                      RadioUpdateEvents events = RadioUpdateEvents::eventPush());

    QCoro::Task<> sync(bool force = false) override;
    QCoro::Task<MixPtr> fetch(std::int64_t id) override;
    QCoro::Task<std::vector<SimpleMix>> fetchSimpleMixes() override;
    QCoro::Task<bool> hasMixes() override;
    QCoro::Task<> clearMixes() override;

    bool syncing() const noexcept { return syncing_; }

private:
    QCoro::Task<> runSync();
    QCoro::Task<MixPtr> tryFetch(std::int64_t id);
    QCoro::Task<std::vector<SimpleMix>> simpleMixes();

    std::shared_ptr<MixLocalDatasource> local_;
    std::shared_ptr<MixRemoteDatasource> remote_;
    RadioUpdateEvents events_;
    bool syncing_ = false;
};

}  // namespace melvora
