// Insertion of the scheduled adverts into the queue.

#include <algorithm>
#include <chrono>
#include <exception>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "features/authentication/domain/cubits/authentication_cubit.hpp"
#include "features/player/domain/audio_handler/mv_audio_handler.hpp"
#include "features/player/domain/utils/media_item_extension.hpp"
#include "melvora_core/logger/logger.hpp"
#include "platform/detach.hpp"
#include "platform/error_text.hpp"

namespace melvora {

namespace {

constexpr int maxAdvertSkips = 3;
constexpr std::chrono::seconds minute{60};

}  // namespace

void MVAudioHandler::listenForScheduledAdverts() {
    if (!scheduledAdverts_) {
        return;
    }
    scheduledAdvertSubscription_ = scheduledAdverts_->listen(
        [this](const ScheduledAdverts& adverts) { detach(queueScheduledAdvert(adverts)); });
}

QCoro::Task<> MVAudioHandler::queueScheduledAdvert(ScheduledAdverts adverts) {
    if (adverts.empty()) {
        logger("It did received empty scheduled adverts list in the listener", LogLevel::warning);
        co_return;
    }
    // Queued now they would skip the stopped song and play, late, at the next play.
    if (stopped_) {
        holdScheduledAdverts(std::move(adverts));
        co_return;
    }

    // Adverts already waiting (or playing) are not queued a second time.
    std::vector<MediaItem> pending;
    try {
        const auto from = static_cast<std::size_t>(currentIndex());
        if (from < queueItems_.size()) {
            pending.assign(queueItems_.begin() + static_cast<std::ptrdiff_t>(from),
                           queueItems_.end());
        }
        removeNonAdvertItems(pending);
        if (!pending.empty()) {
            std::string entries;
            for (const MediaItem& item : pending) {
                if (!entries.empty()) {
                    entries += "\n ";
                }
                entries += item.id + " " + item.title;
            }
            logger("Pending adverts in queue:\n" + entries);
        }
    } catch (...) {
        pending.clear();
        const auto error = std::current_exception();
        logger("There was an issue chunking the current media item queue\n" + errorText(error),
               LogLevel::warning, error);
    }

    std::vector<MediaItem> items;
    try {
        items = toMediaItemList(adverts);
        std::erase_if(items, [&pending](const MediaItem& item) {
            return std::any_of(pending.begin(), pending.end(),
                               [&item](const MediaItem& p) { return p.id == item.id; });
        });
        items = orderByShouldInterruptAndPriority(items);
    } catch (...) {
        items.clear();
        const auto error = std::current_exception();
        logger("There was an issue converting the scheduled adverts to MediaItems\n" +
                   errorText(error),
               LogLevel::warning, error);
    }

    try {
        co_await addQueueItems(std::move(items));
    } catch (...) {
        const auto error = std::current_exception();
        logger("There was an issue adding the new list of scheduled adverts\n" + errorText(error),
               LogLevel::warning, error);
    }

    if (!stopped_ && !playingSilence() && !playingAdvert() && shouldInterrupt(adverts)) {
        try {
            co_await interruptAndPlayAdvert();
        } catch (...) {
            const auto error = std::current_exception();
            logger("There was an error interrupting the song:\n" + errorText(error),
                   LogLevel::warning, error);
        }
    }

    // Adverts end a user's pause, but not a stop of the program's own: a suspended player
    // must stay silent until the start-up sequence plays again.
    if (!playing() && !stopped_) {
        detach(play());
    }
}

void MVAudioHandler::holdScheduledAdverts(ScheduledAdverts adverts) {
    dropStaleHeldAdverts();
    const auto& zone = authentication_->state();
    if (!zone) {
        // Nothing of a zone that logged out may play for the next one.
        droppedAdverts_ += adverts.size();
        return;
    }
    heldAdverts_.push_back({std::move(adverts), zone->playerId});
}

void MVAudioHandler::dropStaleHeldAdverts() {
    const auto& zone = authentication_->state();
    const DateTime now = clock().now();
    for (auto& held : heldAdverts_) {
        std::erase_if(held.adverts, [&](const ScheduledAdvert& advert) {
            const bool stale =
                !zone || zone->playerId != held.zone || now - advert.dateTime >= minute;
            droppedAdverts_ += stale ? 1 : 0;
            return stale;
        });
    }
    std::erase_if(heldAdverts_, [](const HeldAdverts& held) { return held.adverts.empty(); });
}

void MVAudioHandler::releaseHeldAdverts() {
    dropStaleHeldAdverts();
    if (droppedAdverts_ > 0) {
        logger("Dropped " + std::to_string(std::exchange(droppedAdverts_, 0)) +
                   " adverts that fell due while the player was stopped",
               LogLevel::warning);
    }
    ScheduledAdverts stillDue;
    for (auto& held : std::exchange(heldAdverts_, {})) {
        std::move(held.adverts.begin(), held.adverts.end(), std::back_inserter(stillDue));
    }
    if (!stillDue.empty()) {
        detach(queueScheduledAdvert(std::move(stillDue)));
    }
}

QCoro::Task<> MVAudioHandler::interruptAndPlayAdvert() {
    logger("Skipping until next advert.");
    for (int pass = 0; pass < maxAdvertSkips; ++pass) {
        if (!player_->hasNext()) {
            continue;
        }
        const auto current = currentMediaItem();
        if (!current) {
            logger("It is not possible to get the current media item, not skipping.",
                   LogLevel::warning);
            co_return;
        }
        if (isAdvert(*current)) {
            co_return;
        }
        co_await skipToNext(SkipOptions{.pushEvents = false});
    }
}

}  // namespace melvora
