/*
 * Saves the song history as a list of text lines and reads it back, using SongAppearance's
 * toString and fromString for the conversion and a datasource for the storage. Order is kept both
 * ways, so the final line stands for the final entry.
 */
#include "features/player/data/repositories/sequential_predictor_repository_implementation.hpp"

#include "features/player/data/datasources/sequential_predictor_local_datasource.hpp"
#include "melvora_core/logger/logger.hpp"
#include "platform/error_text.hpp"

namespace melvora {

SequentialPredictorRepositoryImplementation::SequentialPredictorRepositoryImplementation(
    std::shared_ptr<SequentialPredictorLocalDatasource> datasource)
    : datasource_(std::move(datasource)) {}

QCoro::Task<std::vector<SongAppearance>> SequentialPredictorRepositoryImplementation::restore() {
    const std::vector<std::string> lines = co_await datasource_->restore();
    std::vector<SongAppearance> history;
    history.reserve(lines.size());
    for (const auto& line : lines) {
        try {
            // Parsed one by one so that a malformed line costs its own entry, not the rest of the
            // history.
            history.push_back(SongAppearance::fromString(line));
        } catch (...) {
            logger("Error: " + errorText(std::current_exception()) + "\n parsing song: " + line);
        }
    }
    if (!history.empty()) {
        logger("restored " + std::to_string(history.size()) + " songs, last songId and segmentId " +
               history.back().toString());
    }
    co_return history;
}

QCoro::Task<> SequentialPredictorRepositoryImplementation::store(
    std::vector<SongAppearance> history) {
    std::vector<std::string> lines;
    lines.reserve(history.size());
    for (const auto& entry : history) {
        lines.push_back(entry.toString());
    }
    // Taken before lines is moved into the datasource call, since its contents cannot be relied on
    // afterwards. The message itself waits until the store has succeeded.
    const std::size_t count = lines.size();
    const std::string last = count > 0 ? lines.back() : std::string();
    co_await datasource_->store(std::move(lines));
    if (count > 0) {
        logger("stored " + std::to_string(count) + " songs, last songId and segmentId " + last);
    }
}

}  // namespace melvora
