#pragma once

#include <memory>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

namespace melvora {

class SecureStorage;

// The play history in the "history" bucket: one entry, its lines joined by "\n".
class SequentialPredictorLocalDatasource {
public:
    static constexpr const char* key = "sequential_predictor";

    explicit SequentialPredictorLocalDatasource(std::shared_ptr<SecureStorage> bucket);

    // The stored lines; none when nothing is stored. Other bucket failures reach the caller.
    QCoro::Task<std::vector<std::string>> restore();
    QCoro::Task<> store(std::vector<std::string> lines);

private:
    std::shared_ptr<SecureStorage> bucket_;
};

}  // namespace melvora
