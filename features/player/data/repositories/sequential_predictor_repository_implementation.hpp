/*
 * Implements the predictor's history repository on top of a shared local datasource. restore
 * returns the entries that could be parsed, and store takes the history by value and writes it as
 * text lines.
 */
#pragma once

#include <memory>

#include "features/player/domain/repositories/sequential_predictor_repository.hpp"

namespace melvora {

class SequentialPredictorLocalDatasource;

class SequentialPredictorRepositoryImplementation final : public SequentialPredictorRepository {
public:
    explicit SequentialPredictorRepositoryImplementation(
        std::shared_ptr<SequentialPredictorLocalDatasource> datasource);

    QCoro::Task<std::vector<SongAppearance>> restore() override;
    QCoro::Task<> store(std::vector<SongAppearance> history) override;

private:
    std::shared_ptr<SequentialPredictorLocalDatasource> datasource_;
};

}  // namespace melvora
