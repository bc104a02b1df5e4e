#pragma once

#include <memory>

namespace melvora {

class FileHelper;

// The file side of the update check (the update folder). The check writes nothing yet.
class AutoUpdateFilesystemDatasource {
public:
    explicit AutoUpdateFilesystemDatasource(std::shared_ptr<FileHelper> files)
        : files_(std::move(files)) {}

    const std::shared_ptr<FileHelper>& files() const noexcept { return files_; }

private:
    std::shared_ptr<FileHelper> files_;
};

}  // namespace melvora
