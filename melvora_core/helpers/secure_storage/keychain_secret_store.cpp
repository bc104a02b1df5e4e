#include "melvora_core/helpers/secure_storage/keychain_secret_store.hpp"

#include <QString>
#include <chrono>
#include <memory>
#include <string>

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include "platform/platform_exception.hpp"

namespace melvora {

namespace {

std::string errorCodeName(QKeychain::Error error) {
    switch (error) {
        case QKeychain::NoError:
            return "NoError";
        case QKeychain::EntryNotFound:
            return "EntryNotFound";
        case QKeychain::CouldNotDeleteEntry:
            return "CouldNotDeleteEntry";
        case QKeychain::AccessDeniedByUser:
            return "AccessDeniedByUser";
        case QKeychain::AccessDenied:
            return "AccessDenied";
        case QKeychain::NoBackendAvailable:
            return "NoBackendAvailable";
        case QKeychain::NotImplemented:
            return "NotImplemented";
        case QKeychain::OtherError:
            return "OtherError";
    }
    return "OtherError";
}

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

template <class Job>
using JobPointer = std::unique_ptr<Job, DeleteLater>;

template <class Job>
JobPointer<Job> makeJob(const std::string& service, const std::string& name) {
    JobPointer<Job> job(new Job(QString::fromStdString(service)));
    // The job must outlive the resumption of the coroutine that reads its result.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(QString::fromStdString(name));
    return job;
}

// A secret service that never answers (a keyring waiting for a password prompt on an
// unattended machine) must not stop the player for ever. A real-time limit: the keychain is
// an outside party, not part of the player's own timing.
constexpr std::chrono::seconds answerLimit{60};

// Starts the job and waits for its end; connected before the start so no result is missed.
// QCoro resumes on a later turn of the loop, never inside the job's own signal.
QCoro::Task<> runJob(QKeychain::Job* job) {
    auto finished = qCoro(job, &QKeychain::Job::finished, answerLimit);
    job->start();
    if (!co_await std::move(finished)) {
        throw PlatformException("Timeout", "The protected secret storage did not answer within " +
                                               std::to_string(answerLimit.count()) + " seconds");
    }
}

[[noreturn]] void throwJobError(const QKeychain::Job& job) {
    throw PlatformException(errorCodeName(job.error()), job.errorString().toStdString());
}

}  // namespace

KeychainSecretStore::KeychainSecretStore(std::string service) : service_(std::move(service)) {}

QCoro::Task<std::optional<std::string>> KeychainSecretStore::read(std::string name) {
    auto job = makeJob<QKeychain::ReadPasswordJob>(service_, name);
    co_await runJob(job.get());
    switch (job->error()) {
        case QKeychain::NoError:
            co_return job->textData().toStdString();
        case QKeychain::EntryNotFound:
            co_return std::nullopt;
        default:
            throwJobError(*job);
    }
}

QCoro::Task<> KeychainSecretStore::write(std::string name, std::string secret) {
    auto job = makeJob<QKeychain::WritePasswordJob>(service_, name);
    job->setTextData(QString::fromStdString(secret));
    co_await runJob(job.get());
    if (job->error() != QKeychain::NoError) {
        throwJobError(*job);
    }
}

QCoro::Task<> KeychainSecretStore::remove(std::string name) {
    auto job = makeJob<QKeychain::DeletePasswordJob>(service_, name);
    co_await runJob(job.get());
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) {
        throwJobError(*job);
    }
}

}  // namespace melvora
