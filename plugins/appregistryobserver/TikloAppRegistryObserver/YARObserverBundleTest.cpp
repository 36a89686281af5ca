// The bundle's principal class made twice in one process: one shared store, and only the
// newest coordinator kept. Run in a child process of its own, since the process keeps the
// coordinator (and its companion-sync service) for good.

#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "common/testing/TempDeviceRoot.h"
#include "platform/bundle/StandardPreferences.h"
#include "plugins/appregistryobserver/TikloAppRegistryObserver/YARObserverBundle.h"
#include "tests/peers/phone/InProcessLink.h"

namespace yar {
namespace {

// 0 when all holds, else the number of the first check that failed.
int makeTwice() {
    common::testing::TempDeviceRoot root;
    auto link = peers::phone::InProcessLink::start();
    if (!link) return 1;
    platform::bundle::setStandardPreferencesDomain("com.example.observerhost");
    YARApplicationStore* store = &YARApplicationStore::defaultWorkspaceObserver();
    auto first = YARObserverBundle::runtimeClass().create();
    std::weak_ptr<YARSyncCoordinator> firstCoordinator = YARObserverBundle::currentCoordinator();
    if (firstCoordinator.expired()) return 2;
    auto second = YARObserverBundle::runtimeClass().create();
    if (!first || !second) return 3;
    if (&YARApplicationStore::defaultWorkspaceObserver() != store) return 4;
    auto kept = YARObserverBundle::currentCoordinator();
    if (!kept || kept == firstCoordinator.lock()) return 5;
    // The replaced coordinator goes once the work it queued has run.
    for (int i = 0; i < 2000 && !firstCoordinator.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!firstCoordinator.expired()) return 6;
    return 0;
}

TEST(ObserverBundleTest, ASecondInstanceSharesTheStoreAndTheProcessKeepsOnlyTheNewestCoordinator) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child leaves without static destruction: the kept coordinator lives for the process.
    EXPECT_EXIT(::_exit(makeTwice()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace yar
