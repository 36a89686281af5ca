// The uninstall notifier against the real container manager: one deletion request for all of an
// app's containers, each named in the log, and a completion that reports no error even when the
// deletion fails.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "common/log/Capture.h"
#include "daemons/kestord/KXApplicationTerminationAssertion.h"
#include "libs/kestorinstall/KXContainer.h"
#include "libs/kestorinstall/KXHolletTestSupport.h"
#include "platform/dispatch/Semaphore.h"

namespace kestor {
namespace {

class KXUninstallNotifierTest : public testing::HolletDeviceTest {
protected:
    std::shared_ptr<KXContainer> liveDataContainer(const std::string& identifier) {
        auto container = KXContainer::tempContainerWithIdentifier<KXDataContainer>(identifier, 2);
        EXPECT_TRUE(container) << container.error().description();
        if (!container) return nullptr;
        EXPECT_TRUE((*container)->makeContainerLiveWithError());
        return *container;
    }
    // Runs the removal and waits for its one completion; what it was given.
    static std::optional<common::Error> remove(const std::vector<std::shared_ptr<KXContainer>>& containers) {
        auto done = std::make_shared<platform::Semaphore>(0);
        auto calls = std::make_shared<std::vector<std::optional<common::Error>>>();
        KXUninstallNotifier(containers).performRemovalWithCompletionBlock([done, calls](std::optional<common::Error> error) {
            calls->push_back(std::move(error));
            done->signal();
        });
        done->wait();
        EXPECT_FALSE(done->waitFor(std::chrono::milliseconds(100))) << "a second completion";
        EXPECT_EQ(calls->size(), 1u);
        return calls->empty() ? std::nullopt : calls->front();
    }
    static std::size_t count(const common::log::Capture& capture, std::string_view text, common::log::Level level) {
        std::size_t n = 0;
        for (const auto& r : capture.records()) n += r.level == level && r.message.find(text) != std::string::npos;
        return n;
    }
};

TEST_F(KXUninstallNotifierTest, ThreeContainersGoInOneRequestEachNamedOnce) {
    std::vector<std::shared_ptr<KXContainer>> containers;
    for (const char* id : {"com.example.n1", "com.example.n2", "com.example.n3"}) containers.push_back(liveDataContainer(id));
    ASSERT_EQ(containers.size(), 3u);
    for (const auto& c : containers) ASSERT_TRUE(c && std::filesystem::exists(host(c->containerURL())));

    common::log::Capture capture;
    EXPECT_FALSE(remove(containers));
    EXPECT_EQ(count(capture, "Destroying container with identifier", common::log::Level::Default), 3u) << capture.dump();
    for (const auto& c : containers) {
        EXPECT_TRUE(capture.contains("Destroying container with identifier " + c->identifier() + " at " + c->containerURL()));
        EXPECT_FALSE(std::filesystem::exists(host(c->containerURL()))) << c->identifier();
    }
    EXPECT_EQ(count(capture, "Failed to destroy containers", common::log::Level::Error), 0u);
}

TEST_F(KXUninstallNotifierTest, AFailedDeletionIsLoggedOnceAndTheCompletionStillSucceeds) {
    auto container = liveDataContainer("com.example.kept");
    ASSERT_TRUE(container);
    // The manager gone for good: the request cannot be delivered.
    ASSERT_EQ(device_->zidevectl({"unload", "com.tamsor.holletd"}).status, 0);

    common::log::Capture capture;
    EXPECT_FALSE(remove({container})) << "the notifier's completion reports no error";
    EXPECT_EQ(count(capture, "Destroying container with identifier", common::log::Level::Default), 1u);
    EXPECT_EQ(count(capture, "Failed to destroy containers", common::log::Level::Error), 1u) << capture.dump();
    EXPECT_TRUE(std::filesystem::exists(host(container->containerURL())));
}

}  // namespace
}  // namespace kestor
