// Insertion of the scheduled adverts into the queue.

#include "features/player/domain/audio_handler/mv_audio_handler.hpp"
#include "melvora_core/logger/logger.hpp"
#include "platform/detach.hpp"

namespace melvora {

void MVAudioHandler::listenForScheduledAdverts() {
    if (!scheduledAdverts_) {
        return;
    }
    scheduledAdvertSubscription_ = scheduledAdverts_->listen(
        [this](const ScheduledAdverts& adverts) { detach(queueScheduledAdvert(adverts)); });
}

QCoro::Task<> MVAudioHandler::queueScheduledAdvert(ScheduledAdverts adverts) {
    logger("Scheduled adverts received: " + std::to_string(adverts.size()));
    co_return;
}

QCoro::Task<> MVAudioHandler::interruptAndPlayAdvert() {
    logger("Skipping until next advert.");
    co_return;
}

}  // namespace melvora
