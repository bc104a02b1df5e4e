#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "features/download/domain/repositories/download_repository.hpp"

namespace melvora {

class DownloadRemoteDatasource;
class DownloadFilesystemDatasource;

class DownloadRepositoryImpl final : public DownloadRepository {
public:
    DownloadRepositoryImpl(std::shared_ptr<DownloadRemoteDatasource> remote,
                           std::shared_ptr<DownloadFilesystemDatasource> filesystem);

    QCoro::Task<> downloadFile(std::string url) override;
    bool isStored(std::string url) const noexcept override;
    QCoro::Task<SourceFile> retrieveSourceFile(std::string url) override;
    QCoro::Task<> head(std::string url) override;
    QCoro::Task<> cleanFolders(std::vector<std::string> urls) override;

    // The type's folder followed by the URL's last path segment, as "songs/<name>". Throws
    // std::runtime_error("Unknown download type") for a URL of no known kind and
    // std::invalid_argument when the segment cannot be a file name of the folder (such a
    // URL is never stored, only streamed).
    static std::string relativePathOf(std::string_view url);

private:
    // URLs whose download this run was refused for its content: the host sends something
    // other than the file, so it is not streamed either.
    struct Refused {
        std::set<std::string> urls;
        std::set<std::string> logged;
    };

    std::shared_ptr<DownloadRemoteDatasource> remote_;
    std::shared_ptr<DownloadFilesystemDatasource> filesystem_;
    std::shared_ptr<Refused> refused_ = std::make_shared<Refused>();
};

}  // namespace melvora
