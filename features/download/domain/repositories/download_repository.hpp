#pragma once

#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "features/download/domain/entities/source_file.hpp"

namespace melvora {

// Maps audio file URLs to the files of the downloads folder.
class DownloadRepository {
public:
    virtual ~DownloadRepository() = default;

    // Downloads, checks and stores the file of `url` unless a file is already at its place.
    // Never throws: a failure is logged and leaves no file at the place.
    virtual QCoro::Task<> downloadFile(std::string url) = 0;

    // Whether the file of `url` is at its place. Only content that matched its name is ever
    // moved there, so this is a check of existence. A repository that keeps no files has
    // none.
    virtual bool isStored(std::string url) const noexcept {
        (void)url;
        return false;
    }

    // The verified stored file of `url`, or `url` itself when nothing is stored and the
    // host answers HEAD with 200. Throws FileHelperException for a stored file that fails
    // its check (the file is deleted first), std::runtime_error when the file is not
    // available at the URL, when its download failed its content check in this run, or
    // when the URL is of an unknown kind.
    virtual QCoro::Task<SourceFile> retrieveSourceFile(std::string url) = 0;

    // Sends HEAD to `url` and discards the answer; throws only when the exchange fails.
    virtual QCoro::Task<> head(std::string url) = 0;

    // Deletes every stored file whose name no URL of `urls` contains. Throws only when the
    // folder cannot be listed.
    virtual QCoro::Task<> cleanFolders(std::vector<std::string> urls) = 0;
};

}  // namespace melvora
