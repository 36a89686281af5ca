#include "daemons/zepd/daemon/ZEPDaemon.h"

#include <gtest/gtest.h>

#include "common/log/Capture.h"
#include "daemons/zepd/daemon/ZEPPreferences.h"
#include "daemons/zepd/test/ZepdUnitFixture.h"
#include "platform/notify/Notify.h"
#include "platform/testkit/Processes.h"

namespace zepd {
namespace {

class FakeProxyManager final : public ZEPWYNProxyManager {
public:
    explicit FakeProxyManager(ZEPWYNProxyManagerDelegate** delegate)
        : ZEPWYNProxyManager([](const std::string&) { return nullptr; }), delegate_(delegate) {}
    void setDelegate(ZEPWYNProxyManagerDelegate* delegate) override { *delegate_ = delegate; }

private:
    ZEPWYNProxyManagerDelegate** delegate_;
};

class ZEPDaemonTest : public testing::ZepdUnitFixture {
protected:
    static ZEPProxyPresence presence(std::string guid) {
        ZEPProxyPresence p;
        p.guid = std::move(guid);
        return p;
    }
    std::unique_ptr<ZEPDaemon> startDaemon() {
        ZEPDaemonOptions options;
        options.listen = false;
        options.exitProcess = [this](int status) { exits_.push_back(status); };
        options.makeProxyManager = [this] {
            ++made_;
            return std::make_unique<FakeProxyManager>(&managerDelegate_);
        };
        auto daemon = std::make_unique<ZEPDaemon>(std::move(options));
        daemon->start();
        return daemon;
    }

    int made_ = 0;
    ZEPWYNProxyManagerDelegate* managerDelegate_ = nullptr;
    std::vector<int> exits_;
};

TEST_F(ZEPDaemonTest, TheProxyManagerIsMadeUnlessTheSettingSuppressesIt) {
    {
        auto daemon = startDaemon();
        EXPECT_EQ(made_, 1);
        EXPECT_EQ(managerDelegate_, daemon.get());
        EXPECT_NE(daemon->proxyManager(), nullptr);
    }
    EXPECT_EQ(managerDelegate_, nullptr);  // cleared when the daemon goes
    ZEPSetValueForKey(kZEPDisableProxyManagerKey, common::Value(true), 0);
    auto daemon = startDaemon();
    EXPECT_EQ(made_, 1);
    EXPECT_EQ(daemon->proxyManager(), nullptr);
}

TEST_F(ZEPDaemonTest, AProxyPresenceMakesItsCourierAndHoldsOffTheIdleExitUnlessShuttingDown) {
    auto daemon = startDaemon();
    ASSERT_TRUE(daemon->hasInactivityTerminationTimer());
    ZEPWYNProxyManager& manager = *daemon->proxyManager();
    daemon->proxyManagerIncomingPresence(manager, presence("paired-1"), "nowhere");
    EXPECT_EQ(daemon->courierCount(), 0u);  // unknown environment: no courier
    EXPECT_FALSE(daemon->hasInactivityTerminationTimer());
    daemon->proxyManagerIncomingPresence(manager, presence("paired-1"), "production");
    ASSERT_EQ(daemon->courierCount(), 1u);
    EXPECT_FALSE(daemon->courierForEnvironmentName(std::string("production"))->isEnabled());  // not enabled yet

    common::log::Capture capture;
    ASSERT_TRUE(platform::notify::post(kZEPShutdownNotification));
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        settle();
        return daemon->systemIsShuttingDown();
    }));
    daemon->proxyManagerIncomingPresence(manager, presence("paired-2"), "development");
    EXPECT_TRUE(capture.contains("ZEPDaemon is shutting down, ignoring incomingPresence from proxy slave"));
    EXPECT_EQ(daemon->courierCount(), 1u);
    EXPECT_TRUE(exits_.empty());
}

}  // namespace
}  // namespace zepd
