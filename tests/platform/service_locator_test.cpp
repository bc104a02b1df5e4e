/*
 * Checks how the service locator stores and builds services. A registration is keyed by type and
 * optional name, and its kind decides whether a lookup returns a ready object, builds one once, or
 * builds one each time. The tests tell objects apart by pointer, by an id taken from a build
 * counter, or by the value an implementation returns.
 */
#include <gtest/gtest.h>

#include "platform/service_locator.hpp"

namespace melvora {
namespace {

struct Counter {
    explicit Counter(int id) : id(id) {}
    int id;
};

// The type used as the key; the value of 1 or 2 tells which implementation is registered under it.
struct Service {
    virtual ~Service() = default;
    virtual int value() const = 0;
};
struct RealService : Service {
    int value() const override { return 1; }
};
struct OtherService : Service {
    int value() const override { return 2; }
};

class ServiceLocatorTest : public ::testing::Test {
protected:
    ServiceLocator locator;
};

TEST_F(ServiceLocatorTest, SingletonLazyAndFactoryKeepTheirLifetimes) {
    // Both builders share this counter: the lazy one raises it to 1 and the two factory lookups to
    // 3, so an extra build by either would show.
    int built = 0;
    locator.registerSingleton<Counter>(std::make_shared<Counter>(7));
    locator.registerLazySingleton<Counter>([&built] { return std::make_shared<Counter>(++built); },
                                           "lazy");
    locator.registerFactory<Counter>([&built] { return std::make_shared<Counter>(++built); },
                                     "factory");

    EXPECT_EQ(locator.get<Counter>()->id, 7);
    EXPECT_EQ(locator.get<Counter>(), locator.get<Counter>());

    EXPECT_EQ(built, 0) << "a lazy singleton is built at its first lookup, not before";
    auto lazy = locator.get<Counter>("lazy");
    EXPECT_EQ(lazy, locator.get<Counter>("lazy"));
    EXPECT_EQ(built, 1);

    auto first = locator.get<Counter>("factory");
    auto second = locator.get<Counter>("factory");
    EXPECT_NE(first, second);
    EXPECT_EQ(built, 3);
}

TEST_F(ServiceLocatorTest, NamedInstancesAreSeparateKeys) {
    locator.registerSingleton<Counter>(std::make_shared<Counter>(1), "common");
    locator.registerSingleton<Counter>(std::make_shared<Counter>(2), "session");
    EXPECT_EQ(locator.get<Counter>("common")->id, 1);
    EXPECT_EQ(locator.get<Counter>("session")->id, 2);
    // Named registrations do not answer for the unnamed key, and an unknown name does not fall
    // back to another registration.
    EXPECT_FALSE(locator.isRegistered<Counter>());
    EXPECT_THROW(locator.get<Counter>(), ServiceNotRegistered);
    EXPECT_THROW(locator.get<Counter>("mix"), ServiceNotRegistered);
}

TEST_F(ServiceLocatorTest, ReassignmentOnlyWhileAllowed) {
    locator.registerSingleton<Service>(std::make_shared<RealService>());
    EXPECT_THROW(locator.registerSingleton<Service>(std::make_shared<OtherService>()),
                 ServiceAlreadyRegistered);
    // The refused registration leaves the first service in place.
    EXPECT_EQ(locator.get<Service>()->value(), 1);

    locator.setAllowReassignment(true);
    locator.registerSingleton<Service>(std::make_shared<OtherService>());
    locator.setAllowReassignment(false);
    EXPECT_EQ(locator.get<Service>()->value(), 2);
}

TEST_F(ServiceLocatorTest, LazyFactoryFailureIsRetriedAndCyclesAreRefused) {
    int attempts = 0;
    locator.registerLazySingleton<Counter>([&attempts]() -> std::shared_ptr<Counter> {
        // The first lookup throws with the count at 1. The second runs the builder again and gets
        // id 2, so a failure is not remembered as the result.
        if (++attempts == 1) {
            throw std::runtime_error("not ready");
        }
        return std::make_shared<Counter>(attempts);
    });
    EXPECT_THROW(locator.get<Counter>(), std::runtime_error);
    EXPECT_EQ(locator.get<Counter>()->id, 2);

    // The builder asks for the very service it is building. The locator must notice this and throw
    // instead of recursing without end.
    locator.registerLazySingleton<Service>(
        [this]() -> std::shared_ptr<Service> { return locator.get<Service>(); });
    EXPECT_THROW(locator.get<Service>(), std::logic_error);
}

TEST_F(ServiceLocatorTest, LazyFactoryMayLookUpItsDependencies) {
    locator.registerLazySingleton<Counter>([] { return std::make_shared<Counter>(3); }, "dep");
    // A nested lookup is allowed when the key differs: both are Counter, but the inner one is
    // named "dep", so 3 becomes 30 without counting as a cycle.
    locator.registerLazySingleton<Counter>(
        [this] { return std::make_shared<Counter>(locator.get<Counter>("dep")->id * 10); });
    EXPECT_EQ(locator.get<Counter>()->id, 30);
}

}  // namespace
}  // namespace melvora
