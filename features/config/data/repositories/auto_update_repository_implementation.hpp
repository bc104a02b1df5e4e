/*
 * Keeps the remote and filesystem datasources alive behind the AutoUpdateRepository interface and
 * adds no operations of its own; forward declarations suffice because shared_ptr can hold an
 * incomplete type.
 */
#pragma once

#include <memory>

#include "features/config/domain/repositories/auto_update_repository.hpp"

namespace melvora {

class AutoUpdateRemoteDatasource;
class AutoUpdateFilesystemDatasource;

class AutoUpdateRepositoryImplementation final : public AutoUpdateRepository {
public:
    AutoUpdateRepositoryImplementation(std::shared_ptr<AutoUpdateRemoteDatasource> remote,
                                       std::shared_ptr<AutoUpdateFilesystemDatasource> filesystem)
        : remote_(std::move(remote)), filesystem_(std::move(filesystem)) {}

private:
    std::shared_ptr<AutoUpdateRemoteDatasource> remote_;
    std::shared_ptr<AutoUpdateFilesystemDatasource> filesystem_;
};

}  // namespace melvora
