/*
 * Keeps a list of text lines as a single bucket entry: store joins them and restore splits them
 * again. Nothing is escaped, so a line that itself contains a newline comes back as two.
 */
#include "features/player/data/datasources/sequential_predictor_local_datasource.hpp"

#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/helpers/secure_storage/secure_storage.hpp"

namespace melvora {

SequentialPredictorLocalDatasource::SequentialPredictorLocalDatasource(
    std::shared_ptr<SecureStorage> bucket)
    : bucket_(std::move(bucket)) {}

QCoro::Task<std::vector<std::string>> SequentialPredictorLocalDatasource::restore() {
    std::string text;
    try {
        text = co_await bucket_->get(key);
    } catch (const LocalRequestException& e) {
        if (e.issue() != LocalRequestExceptionIssue::notFound) {
            throw;
        }
        co_return std::vector<std::string>{};
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find('\n', start);
        // On the last line end is npos, and npos minus start is still at least what remains, so
        // substr stops at the end of the text: "a\nb" gives "a", then "b".
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    co_return lines;
}

QCoro::Task<> SequentialPredictorLocalDatasource::store(std::vector<std::string> lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            text += '\n';
        }
        text += lines[i];
    }
    co_await bucket_->set(key, std::move(text));
}

}  // namespace melvora
