/*
 * Maps a file URL to a place in the downloads folder and decides whether the file is played from
 * there or from its host. A download streams into an incoming file and logs its failures instead
 * of throwing them; retrieval prefers the stored copy, checked against its name, and otherwise
 * offers the URL if the host answers. Both share the set of URLs whose content failed the check:
 * downloads fill and clear it, and retrieval refuses to stream what is in it.
 */
#include "features/download/data/repositories/download_repository_impl.hpp"

#include <QByteArrayView>
#include <exception>
#include <stdexcept>
#include <utility>

#include "features/download/data/datasources/download_filesystem_datasource.hpp"
#include "features/download/data/datasources/download_remote_datasource.hpp"
#include "features/download/domain/entities/download_type.hpp"
#include "melvora_core/logger/logger.hpp"
#include "platform/error_text.hpp"

namespace melvora {

namespace {

void logDownloadIssue(const std::string& url, std::exception_ptr error) {
    logger("There was an issue downloading the file: " + url + "\n" + errorText(error),
           LogLevel::warning, error);
}

}  // namespace

DownloadRepositoryImpl::DownloadRepositoryImpl(
    std::shared_ptr<DownloadRemoteDatasource> remote,
    std::shared_ptr<DownloadFilesystemDatasource> filesystem)
    : remote_(std::move(remote)), filesystem_(std::move(filesystem)) {}

// The name is all that follows the last slash, query included, so "ab.mp3?k=1" is refused for its
// question mark. No separator is added here: the folder text has to bring its own.
std::string DownloadRepositoryImpl::relativePathOf(std::string_view url) {
    const DownloadType type = downloadTypeFromUrl(url);
    const std::string_view name = url.substr(url.rfind('/') + 1);
    if (const auto reason = DownloadFilesystemDatasource::unsafeNameReason(name)) {
        throw std::invalid_argument("The file name of the URL is refused (" + *reason +
                                    "): " + std::string(url));
    }
    return std::string(folderOf(type)) + std::string(name);
}

QCoro::Task<> DownloadRepositoryImpl::downloadFile(std::string url) {
    // Local copies keep these objects alive if the repository goes while the coroutine is
    // suspended.
    const auto remote = remote_;
    const auto filesystem = filesystem_;
    const auto refused = refused_;
    std::string relative;
    try {
        relative = relativePathOf(url);
    } catch (...) {
        logDownloadIssue(url, std::current_exception());
        co_return;
    }
    // Only presence counts here; the content is checked when the file is retrieved.
    if (filesystem->fileExists(relative)) {
        co_return;
    }

    // co_await is not allowed inside a catch block, so the exception is kept and the clean-up runs
    // after it.
    std::exception_ptr failure;
    std::shared_ptr<IncomingFile> incoming;
    try {
        incoming = filesystem->receive(relative);
        // Named, not a temporary of the co_await expression: GCC 12 destroys such a
        // temporary twice.
        DownloadRemoteDatasource::BodySink sink = [incoming](QByteArrayView chunk) {
            incoming->write(chunk);
        };
        co_await remote->stream(url, std::move(sink));
        incoming->commit();
        // A good download lifts an earlier refusal, and a later one will be logged anew.
        refused->urls.erase(url);
        refused->logged.erase(url);
        logger("Downloaded: " + url);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // Only wrong content bars the URL from streaming; a network or disk failure does not.
    if (incoming && incoming->mismatched()) {
        refused->urls.insert(url);
    }
    incoming.reset();
    co_await filesystem->deletePath(relative);
    logDownloadIssue(url, failure);
}

bool DownloadRepositoryImpl::isStored(std::string url) const noexcept {
    try {
        return filesystem_->fileExists(relativePathOf(url));
    } catch (...) {
        return false;
    }
}

QCoro::Task<SourceFile> DownloadRepositoryImpl::retrieveSourceFile(std::string url) {
    const auto remote = remote_;
    const auto filesystem = filesystem_;
    const auto refused = refused_;
    std::string relative;
    try {
        relative = relativePathOf(url);
    } catch (const std::invalid_argument&) {
        // A name that cannot be stored (a signed link's query, say) is never on disk; the
        // host may still stream it.
    }
    // An empty path means the name was refused above.
    if (!relative.empty() && filesystem->fileExists(relative)) {
        std::exception_ptr failure;
        try {
            std::string path = co_await filesystem->getPath(relative);
            co_return SourceFile{SourceType::local, std::move(path)};
        } catch (...) {
            failure = std::current_exception();
        }
        // The unusable copy is removed, but this call still fails. Once it is gone, the next call
        // goes on to the remote checks.
        co_await filesystem->deletePath(relative);
        std::rethrow_exception(failure);
    }
    if (refused->urls.contains(url)) {
        // insert reports true only for a new entry, so repeated attempts log one warning.
        if (refused->logged.insert(url).second) {
            logger("The file failed its content check on download and is not streamed: " + url,
                   LogLevel::warning);
        }
        throw std::runtime_error("The file failed its content check on download");
    }
    if (co_await remote->isUrlAvailable(url)) {
        co_return SourceFile{SourceType::remote, url};
    }
    throw std::runtime_error("The file is not available at the given URL");
}

QCoro::Task<> DownloadRepositoryImpl::head(std::string url) {
    const auto remote = remote_;
    co_await remote->head(std::move(url));
}

QCoro::Task<> DownloadRepositoryImpl::cleanFolders(std::vector<std::string> urls) {
    const auto filesystem = filesystem_;
    co_await filesystem->cleanFolders(std::move(urls));
}

}  // namespace melvora
