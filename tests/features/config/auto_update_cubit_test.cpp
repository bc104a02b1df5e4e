/*
 * Runs the update check of the cubit and watches the states it publishes. Two checks in a row must
 * give two checked states that differ from each other. On a closed cubit the check must log its
 * error and return normally to the caller.
 */
#include <gtest/gtest.h>

#include <variant>
#include <vector>

#include "features/config/data/repositories/auto_update_repository_implementation.hpp"
#include "features/config/domain/cubits/auto_update_cubit.hpp"
#include "support/event_loop_test.hpp"

namespace melvora {
namespace {

class AutoUpdateCubitTest : public testing::EventLoopTest {
protected:
    // Both arguments of the repository are null here, and initialize still ends in
    // AutoUpdateChecked.
    AutoUpdateCubit cubit{std::make_shared<AutoUpdateRepositoryImplementation>(nullptr, nullptr),
                          "support"};
};

TEST_F(AutoUpdateCubitTest, EachCheckPublishesANewCheckedState) {
    EXPECT_TRUE(std::holds_alternative<AutoUpdateInitial>(cubit.state()));
    std::vector<AutoUpdateState> published;
    auto subscription =
        cubit.listen([&published](const AutoUpdateState& state) { published.push_back(state); });

    run(cubit.initialize());
    run(cubit.initialize());
    // Lets states still on their way reach the listener before they are counted.
    drain();

    ASSERT_EQ(published.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<AutoUpdateChecked>(published[0]));
    ASSERT_TRUE(std::holds_alternative<AutoUpdateChecked>(published[1]));
    EXPECT_NE(published[0], published[1]);
}

TEST_F(AutoUpdateCubitTest, ACheckOnAClosedHolderDoesNotFailItsCaller) {
    useFileLogger();
    cubit.close();
    EXPECT_NO_THROW(run(cubit.initialize()));
    EXPECT_NE(logText().find("[ERROR]"), std::string::npos);
    EXPECT_NE(logText().find("It was not possible to initialize the AutoUpdate"),
              std::string::npos);
}

}  // namespace
}  // namespace melvora
