#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "features/authentication/domain/repositories/authentication_repository.hpp"
#include "melvora_core/helpers/file_helper/available_directories.hpp"

namespace melvora {

class AuthenticationRemoteDatasource;
class AuthenticationLocalDataSource;
class AuthenticationFilesystemDatasource;

// Uses the data sources on the event loop; it must outlive its running operations (it is a
// process-long singleton).
class AuthenticationRepositoryImpl final : public AuthenticationRepository {
public:
    static constexpr const char* noTokenMessage =
        "It was not possible to fetch any Token, from local storage nor filesystem";
    static constexpr const char* notRefreshedMessage = "It was not possible to refresh the Token";

    // The folders in which the maker's earlier Android players kept "auth.token" (two
    // application ids, external then internal storage). They never exist on a desktop.
    static std::vector<std::filesystem::path> androidLegacyFolders();

    // `directories` names the folders searched for a legacy token file.
    AuthenticationRepositoryImpl(std::shared_ptr<AuthenticationRemoteDatasource> remote,
                                 std::shared_ptr<AuthenticationLocalDataSource> local,
                                 std::shared_ptr<AuthenticationFilesystemDatasource> filesystem,
                                 AvailableDirectories directories);

    QCoro::Task<> validatePin(std::string pin) override;
    QCoro::Task<> initializeToken() override;
    QCoro::Task<std::string> refreshToken() override;
    QCoro::Task<> deleteToken() override;

    QCoro::Task<PlayerData> fetchPlayerData() override;
    QCoro::Task<> refreshPlayerData() override;
    QCoro::Task<PlayerData> getOldPlayerData() override;
    QCoro::Task<> deleteOldData(std::vector<std::filesystem::path> paths) override;

    // The legacy token files, in the order they are tried: the Android folders, the current
    // working folder, the four folders of getPathsList, and the earlier desktop player's
    // folder below the support folder. Throws when the working folder cannot be read.
    std::vector<std::filesystem::path> legacyTokenCandidates() const;

private:
    // The token of the first legacy file found, stored in the bucket; "" when there is
    // none. Never throws.
    QCoro::Task<std::string> findLegacyToken();
    // The stored data as PlayerData.
    QCoro::Task<PlayerData> tryFetchPlayerData();

    std::shared_ptr<AuthenticationRemoteDatasource> remote_;
    std::shared_ptr<AuthenticationLocalDataSource> local_;
    std::shared_ptr<AuthenticationFilesystemDatasource> filesystem_;
    AvailableDirectories directories_;
};

}  // namespace melvora
