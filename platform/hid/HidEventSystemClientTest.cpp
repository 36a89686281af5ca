/*
 * Runs the client against an in-process simulated device, publishing, changing and removing
 * services and recording which handlers ran. Handlers arrive asynchronously, so the tests wait for
 * an expected count or drain the queues before comparing.
 */
#include "platform/hid/HidEventSystemClient.h"

#include <gtest/gtest.h>

#include "platform/device/DeviceTestSupport.h"

namespace platform::hid {
namespace {

using device::testing::drain;
using device::testing::makeRecorder;

class HidEventSystemClientTest : public device::testing::InProcessDeviceTest {
protected:
    std::string addService(const std::string& name, common::Dictionary properties) {
        auto path = device_->addService("/", name, "TestHIDService", std::move(properties));
        EXPECT_TRUE(path);
        return path.value_or("");
    }
    // Reads a property back from the registry, not through the client under test. A missing
    // service or key gives a null value, which compares unequal to an expected number.
    common::Value property(const std::string& path, const std::string& key) {
        auto found = device_->matchServices(device::ServiceMatch::byPath(path));
        if (!found || found->empty()) return {};
        const common::Value* value = (*found)[0].find("Properties")->find(key);
        return value ? *value : common::Value();
    }
};

TEST_F(HidEventSystemClientTest, FindsMatchingServicesNowAndLaterAndHearsThemGo) {
    const std::string early = addService("early", {{"Interested", true}});
    addService("plain", {{"Interested", false}});
    auto client = HidEventSystemClient::create(*device_);
    client->scheduleWithQueue(handlerQueue_);
    client->setMatching({{"Interested", true}});
    auto matched = makeRecorder<std::string>();
    auto removed = makeRecorder<std::string>();
    // Captures the recorder by value, because the matching handler keeps a copy of this lambda and
    // runs it on another queue.
    auto watch = [removed](const std::shared_ptr<HidServiceClient>& service) {
        service->registerRemovalHandler([removed, path = service->path()] { removed->add(path); });
    };
    client->registerDeviceMatching([matched, watch](std::shared_ptr<HidServiceClient> service) {
        matched->add(service->path());
        watch(service);
    });
    auto now = client->copyServices();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0]->path(), early);
    watch(now[0]);

    const std::string late = addService("late", {{"Interested", true}});
    // Published without the property, so it starts matching only through the change on the next
    // line, not through its publication.
    const std::string turned = addService("turned", {});
    ASSERT_TRUE(device_->setServiceProperties(turned, {{"Interested", true}}));
    ASSERT_TRUE(matched->waitFor(2));
    // Two matches have arrived by now; draining lets an unwanted third one land too, so the exact
    // comparison below would catch it. The early service must not appear, as copyServices()
    // already returned it.
    drain(handlerQueue_);
    EXPECT_EQ(matched->values(), (std::vector<std::string>{late, turned}));

    EXPECT_TRUE(now[0]->setProperty("Dispatch", common::Value(7)));
    EXPECT_EQ(property(early, "Dispatch"), common::Value(7));

    ASSERT_TRUE(device_->removeService(early));
    ASSERT_TRUE(removed->waitFor(1));
    EXPECT_EQ(removed->values(), std::vector<std::string>{early});
    // The test still holds the client object, but its path is gone from the registry, so the set
    // is refused.
    EXPECT_FALSE(now[0]->setProperty("Dispatch", common::Value(8)));
}

TEST_F(HidEventSystemClientTest, AnUnregisteredHandlerHearsNoNewService) {
    auto client = HidEventSystemClient::create(*device_);
    client->scheduleWithQueue(handlerQueue_);
    client->setMatching({{"Interested", true}});
    auto matched = makeRecorder<std::string>();
    client->registerDeviceMatching([matched](std::shared_ptr<HidServiceClient> service) { matched->add(service->path()); });
    (void)client->copyServices();
    client->unregisterDeviceMatching();
    addService("late", {{"Interested", true}});
    // The simulator queue is drained first, so whatever it hands to the handler queue is already
    // there when that one is drained. Only then does a size of 0 mean that nothing was announced.
    drain(simulatorQueue_);
    drain(handlerQueue_);
    EXPECT_EQ(matched->size(), 0u);
}

}  // namespace
}  // namespace platform::hid
