#include "features/common/di/dependency_injection.hpp"

#include "features/player/data/datasources/mix_local_datasource.hpp"
#include "features/player/data/datasources/sequential_predictor_local_datasource.hpp"
#include "features/player/data/repositories/sequential_predictor_repository_implementation.hpp"
#include "features/player/domain/cubits/sequential_predictor_cubit.hpp"
#include "melvora_core/domain_cubits/connectivity/connectivity_cubit.hpp"
#include "melvora_core/helpers/secure_storage/bucket_key_provider.hpp"
#include "melvora_core/helpers/secure_storage/secure_storage.hpp"
#include "melvora_core/helpers/file_helper/file_helper.hpp"
#include "melvora_core/logger/logger.hpp"
#include "platform/detach.hpp"
#include "platform/service_locator.hpp"

namespace melvora {

DependencyInjection::DependencyInjection(ServiceLocator& locator,
                                         AvailableDirectories directories, DeviceServices device)
    : locator_(locator), directories_(std::move(directories)), device_(std::move(device)) {}

QCoro::Task<> DependencyInjection::registerServices() {
    co_await registerRequired();
    co_await registerBuckets();
    co_await registerOtherHelpers();
    co_await registerSequentialPredictor();
    co_await registerMix();
}

QCoro::Task<> DependencyInjection::registerRequired() {
    logger(directories_.toString());
    locator_.registerSingleton<AvailableDirectories>(
        std::make_shared<AvailableDirectories>(directories_));
    locator_.registerLazySingleton<ConnectivityCubit>([monitor = device_.connectivityMonitor] {
        auto cubit = std::make_shared<ConnectivityCubit>(monitor);
        detach(cubit->checkConnectivity());
        return cubit;
    });
    co_return;
}

QCoro::Task<> DependencyInjection::registerBuckets() {
    // One key for all five buckets: the first opening creates it, the others find it.
    auto keys = std::make_shared<BucketKeyProvider>(
        device_.secretStore, BucketKeyProvider::legacyKeyFileIn(directories_.baseFolder()));
    for (const char* name : bucketNames) {
        auto bucket = co_await SecureStorage::instance(directories_.secureStoragePath(), name, keys);
        locator_.registerSingleton<SecureStorage>(std::move(bucket), name);
    }
}

QCoro::Task<> DependencyInjection::registerOtherHelpers() {
    locator_.registerSingleton<FileHelper>(
        std::make_shared<FileHelper>(*locator_.get<AvailableDirectories>()));
    co_return;
}


QCoro::Task<> DependencyInjection::registerSequentialPredictor() {
    auto& locator = locator_;
    locator.registerLazySingleton<SequentialPredictorLocalDatasource>([&locator] {
        return std::make_shared<SequentialPredictorLocalDatasource>(
            locator.get<SecureStorage>("history"));
    });
    locator.registerLazySingleton<SequentialPredictorRepository>([&locator] {
        return std::make_shared<SequentialPredictorRepositoryImplementation>(
            locator.get<SequentialPredictorLocalDatasource>());
    });
    locator.registerLazySingleton<ReproductionAlgorithmCubit>([&locator] {
        return std::make_shared<SequentialPredictorCubit>(
            locator.get<SequentialPredictorRepository>());
    });
    co_return;
}

QCoro::Task<> DependencyInjection::registerMix() {
    auto& locator = locator_;
    locator.registerLazySingleton<MixLocalDatasource>([&locator] {
        return std::make_shared<MixLocalDatasource>(locator.get<SecureStorage>("mix"));
    });
    co_return;
}

}  // namespace melvora
