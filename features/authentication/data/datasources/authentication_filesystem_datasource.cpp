#include "features/authentication/data/datasources/authentication_filesystem_datasource.hpp"

#include <string_view>

#include "melvora_core/helpers/file_helper/file_helper.hpp"

namespace melvora {

namespace {

bool isWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The token a file's text holds: the text without a leading byte-order mark and without
// surrounding white space (an editor or a copy leaves them), or "" when what is left holds
// a control character and so could never travel in a header.
std::string tokenIn(const std::string& text) {
    static constexpr std::string_view byteOrderMark = "\xef\xbb\xbf";
    std::size_t begin = text.starts_with(byteOrderMark) ? byteOrderMark.size() : 0;
    std::size_t end = text.size();
    while (begin < end && isWhiteSpace(text[begin])) {
        ++begin;
    }
    while (end > begin && isWhiteSpace(text[end - 1])) {
        --end;
    }
    for (std::size_t i = begin; i < end; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            return {};
        }
    }
    return text.substr(begin, end - begin);
}

}  // namespace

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
            std::string token = tokenIn(files_->readTextFile(candidate));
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
