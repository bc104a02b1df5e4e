#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

namespace melvora {

class FileHelper;

// Files of earlier installations: legacy token files to read, old folders to delete.
class AuthenticationFilesystemDatasource {
public:
    static constexpr const char* legacyTokenFileName = "auth.token";

    explicit AuthenticationFilesystemDatasource(std::shared_ptr<FileHelper> files);

    // The text of the first candidate file that exists, reads (at most 256 KiB of UTF-8)
    // and holds a token: a leading byte-order mark and surrounding white space are trimmed,
    // and a text that is then empty
    // or still holds a control character is passed over. "" when no candidate holds one. A
    // candidate that fails to read is passed over too (FileHelper logs why). Never throws.
    QCoro::Task<std::string> getToken(std::vector<std::filesystem::path> candidates);
    // Deletes the paths in order, folders with their content; missing paths are skipped
    // and failures only logged, so it never throws.
    QCoro::Task<> deleteRecursively(std::vector<std::filesystem::path> paths);

private:
    std::shared_ptr<FileHelper> files_;
};

}  // namespace melvora
