#include "features/authentication/data/datasources/authentication_filesystem_datasource.hpp"

#include "melvora_core/helpers/file_helper/file_helper.hpp"

namespace melvora {

AuthenticationFilesystemDatasource::AuthenticationFilesystemDatasource(
    std::shared_ptr<FileHelper> files)
    : files_(std::move(files)) {}

QCoro::Task<std::string> AuthenticationFilesystemDatasource::getToken(
    std::vector<std::filesystem::path> candidates) {
    for (const auto& candidate : candidates) {
        if (!files_->fileExists(candidate)) {
            continue;
        }
        try {
            std::string token = files_->readTextFile(candidate);
            if (!token.empty()) {
                co_return token;
            }
        } catch (...) {
            // Too big, not text or unreadable: not a token an earlier player left.
        }
    }
    co_return std::string();
}

QCoro::Task<> AuthenticationFilesystemDatasource::deleteRecursively(
    std::vector<std::filesystem::path> paths) {
    co_await files_->deletePaths(std::move(paths));
}

}  // namespace melvora
