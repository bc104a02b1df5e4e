// Insertion of the scheduled adverts into the queue.

#include <algorithm>
#include <chrono>
#include <exception>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "features/authentication/domain/cubits/authentication_cubit.hpp"
#include "features/player/domain/audio_handler/mv_audio_handler.hpp"
#include "features/player/domain/entities/queue_item.hpp"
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
    // The zone they come for, as it may change while their files are checked.
    std::optional<std::string> zone;
    if (const auto& data = authentication_->state()) {
        zone = data->playerId;
    }
    // Queued now they would skip the stopped song and play, late, at the next play.
    if (stopped_) {
        holdScheduledAdverts(std::move(adverts), std::move(zone));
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
        for (MediaItem& item : items) {
            item.extras.insert_or_assign(queue_item_key::playerId, zone.value_or(""));
        }
    } catch (...) {
        items.clear();
        const auto error = std::current_exception();
        logger("There was an issue converting the scheduled adverts to MediaItems\n" +
                   errorText(error),
               LogLevel::warning, error);
    }

    std::size_t appended = 0;
    bool stoppedMeanwhile = false;
    try {
        for (; appended < items.size(); ++appended) {
            if (!co_await addQueueItem(items[appended], true)) {
                stoppedMeanwhile = true;
                break;
            }
        }
    } catch (...) {
        const auto error = std::current_exception();
        logger("There was an issue adding the new list of scheduled adverts\n" + errorText(error),
               LogLevel::warning, error);
    }
    if (stoppedMeanwhile) {
        // The program stopped the player while a file was checked: the rest waits for the
        // next play as what comes while stopped does.
        ScheduledAdverts rest;
        for (auto item = items.begin() + static_cast<std::ptrdiff_t>(appended); item != items.end();
             ++item) {
            const auto advert = std::find_if(
                adverts.begin(), adverts.end(),
                [&](const ScheduledAdvert& a) { return std::to_string(a.advert.id) == item->id; });
            if (advert != adverts.end()) {
                rest.push_back(*advert);
            }
        }
        holdScheduledAdverts(std::move(rest), std::move(zone));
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

void MVAudioHandler::holdScheduledAdverts(ScheduledAdverts adverts,
                                          std::optional<std::string> zone) {
    dropStaleHeldAdverts();
    if (!zone) {
        // Nothing of a zone that logged out may play for the next one.
        droppedAdverts_ += adverts.size();
        return;
    }
    heldAdverts_.push_back({std::move(adverts), std::move(*zone)});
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

void MVAudioHandler::dropStaleQueuedAdverts() {
    // Only while the queue mirrors the player's playlist entry for entry.
    if (player_->audioSource() != playlist_ || playlist_->length() != queueItems_.size()) {
        return;
    }
    const auto current = player_->currentIndex();
    if (!current || *current < 0) {
        return;
    }
    const auto& zone = authentication_->state();
    const DateTime now = clock().now();
    // Adverts wait behind the current song, often past their minute. A stop that ended in
    // the minute it began delayed them by seconds only; one that lasted into a later minute
    // let their minute pass. (Local minutes start on UTC minute boundaries: zone offsets are
    // whole minutes.)
    const auto minuteOf = [](const DateTime& at) {
        return std::chrono::floor<std::chrono::minutes>(Microseconds(at.microsecondsSinceEpoch()));
    };
    const bool minutesPassed = minuteOf(stoppedAt_) != minuteOf(now);
    bool removed = false;
    for (std::size_t index = queueItems_.size() - 1; index > static_cast<std::size_t>(*current);
         --index) {
        const MediaItem& item = queueItems_[index];
        if (!isAdvert(item)) {
            continue;
        }
        const std::string* queuedFor = queuedForPlayer(item);
        const auto due = dueAt(item);
        const bool otherZone = queuedFor && (!zone || *queuedFor != zone->playerId);
        const bool late = minutesPassed && due && now - *due >= minute;
        if (!otherZone && !late) {
            continue;
        }
        try {
            playlist_->removeAt(index);
        } catch (...) {
            const auto error = std::current_exception();
            logger("There was an issue removing an advert from the playlist\n" + errorText(error),
                   LogLevel::warning, error);
            continue;
        }
        queueItems_.erase(queueItems_.begin() + static_cast<std::ptrdiff_t>(index));
        ++droppedAdverts_;
        removed = true;
    }
    if (removed) {
        publishQueue();
    }
}

QCoro::Task<> MVAudioHandler::interruptAndPlayAdvert() {
    logger("Skipping until next advert.");
    // With one song between the current song and the advert, two passes skip and the third finds
    // the advert and returns.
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
        // An internal skip is neither refused for lack of the skip permission nor reported as the
        // listener's own.
        co_await skipToNext(SkipOptions{.pushEvents = false});
    }
}

}  // namespace melvora
