// Termination assertions as the installer takes them, against the shell running its apps: the
// handler runs once, the app's process is ended and cannot be opened again while one is held,
// and an acquisition the shell cannot answer fails.
#include "platform/shell/TerminationAssertion.h"

#include <gtest/gtest.h>

#include <atomic>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/appregistry/AppRegistrySimulator.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/shell/AppScenes.h"
#include "platform/shell/ShellControl.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Matchers.h"
#include "platform/testkit/Processes.h"

namespace platform::shell {
namespace {

constexpr const char* kApp = "com.example.held";
constexpr const char* kBundle = "/Applications/Held.app";

struct Acquired {
    std::shared_ptr<TerminationAssertion> assertion;
    std::optional<common::Error> error;
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
};

Acquired acquire(const std::string& bundle) {
    Acquired out;
    auto done = std::make_shared<Semaphore>(0);
    auto result = std::make_shared<std::optional<common::Error>>();
    out.assertion = TerminationAssertion::create(bundle, TerminationReason::Installation,
                                                 [done, result, calls = out.calls](std::optional<common::Error> e) {
                                                     *result = std::move(e);
                                                     ++*calls;
                                                     done->signal();
                                                 });
    EXPECT_TRUE(done->waitFor(std::chrono::seconds(30)));
    out.error = *result;
    return out;
}

std::optional<common::Error> open(const std::string& bundle) {
    auto done = std::make_shared<Semaphore>(0);
    auto result = std::make_shared<std::optional<common::Error>>();
    const common::Dictionary options{
        {std::string(kOpenApplicationOptionKeyDebuggingOptions),
         common::Value(common::Dictionary{{std::string(kDebugOptionKeyArguments), common::Array{"600"}}})}};
    SystemService::openApplication(bundle, options, Queue::global(), [done, result](std::optional<common::Error> e) {
        *result = std::move(e);
        done->signal();
    });
    EXPECT_TRUE(done->waitFor(std::chrono::seconds(30)));
    return *result;
}

// The pid the shell lists for the app: 0 while it runs none.
pid_t runningPid(const std::string& bundle) { return static_cast<pid_t>(ShellControl::runningScenePid(bundle).value_or(0)); }

class TerminationAssertionTest : public ::testing::Test {
protected:
    void boot(bool shell) {
        testkit::DeviceOptions options;
        if (shell) options.components = {"wrist-shelld"};
        device_.emplace(std::move(options));
        const auto bundle = device_->host(kBundle);
        std::filesystem::create_directories(bundle);
        ASSERT_TRUE(common::fs::writeFileAtomically(
            bundle / "Info.plist",
            *common::plist::writeXml(common::Value(common::Dictionary{{"CFBundleIdentifier", kApp}, {"CFBundleExecutable", "Held"}})), 0644));
        // Any program that runs until it is ended.
        ASSERT_THAT(device_->installProgram("/bin/sleep", std::string(kBundle) + "/Held"), testkit::Succeeded());
        appregistry::ApplicationProxy app;
        app.bundleIdentifier = kApp;
        app.bundleURL = kBundle;
        ASSERT_TRUE(appregistry::AppRegistrySimulator::install({app}));
        ASSERT_THAT(device_->boot(), testkit::Succeeded());
    }

    std::optional<testkit::Device> device_;
};

TEST_F(TerminationAssertionTest, AHeldAssertionEndsTheAppAndKeepsItFromOpeningUntilInvalidated) {
    boot(true);
    ASSERT_FALSE(open(kApp));
    pid_t pid = 0;
    ASSERT_TRUE(testkit::waitUntil([&] { return (pid = runningPid(kApp)) > 0; }));

    Acquired held = acquire(kApp);
    EXPECT_FALSE(held.error);
    EXPECT_TRUE(testkit::waitUntil([&] { return !testkit::processAlive(pid); })) << "the app's process got SIGTERM";
    auto refused = open(kApp);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->domain(), kOpenApplicationErrorDomain);
    EXPECT_EQ(refused->code(), static_cast<std::int64_t>(OpenApplicationError::Busy));
    EXPECT_EQ(runningPid(kApp), 0);

    auto records = terminationAssertions();
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 1u);
    EXPECT_TRUE(records->front().held);
    EXPECT_EQ(records->front().reason, "Installation");
    held.assertion->invalidate();
    held.assertion->invalidate();
    EXPECT_FALSE(terminationAssertions()->front().held);
    EXPECT_EQ(held.calls->load(), 1);

    EXPECT_FALSE(open(kApp));
    EXPECT_TRUE(testkit::waitUntil([&] { return runningPid(kApp) > 0; }));
}

TEST_F(TerminationAssertionTest, AShellThatRefusesOrIsNotThereAnswersOnceWithAnError) {
    boot(true);
    ASSERT_TRUE(setTerminationAssertionsRefusedForTesting(true));
    Acquired refused = acquire(kApp);
    EXPECT_TRUE(refused.error);
    EXPECT_TRUE(terminationAssertions()->front().refused);
    EXPECT_FALSE(terminationAssertions()->front().held);
    EXPECT_EQ(refused.calls->load(), 1);
    device_->shutdown();

    boot(false);
    Acquired unanswered = acquire(kApp);
    EXPECT_TRUE(unanswered.error);
    EXPECT_EQ(unanswered.calls->load(), 1);
    auto records = terminationAssertions();
    ASSERT_TRUE(records);
    EXPECT_FALSE(records->back().held);
    EXPECT_TRUE(records->back().refused);
    EXPECT_EQ(records->back().name, "");
    EXPECT_EQ(records->back().efficacy, 0);
}

// The caller's name and efficacy stay with the assertion's record.
TEST_F(TerminationAssertionTest, ANamedAssertionKeepsItsNameAndEfficacy) {
    boot(true);
    auto done = std::make_shared<Semaphore>(0);
    auto assertion = TerminationAssertion::create(kApp, TerminationReason::Critical, "TERM-held-1", 3,
                                                  [done](std::optional<common::Error>) { done->signal(); });
    ASSERT_TRUE(done->waitFor(std::chrono::seconds(30)));
    auto records = terminationAssertions();
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ(records->front().name, "TERM-held-1");
    EXPECT_EQ(records->front().efficacy, 3);
    EXPECT_EQ(records->front().reason, "Critical");
    EXPECT_TRUE(records->front().held);
}

}  // namespace
}  // namespace platform::shell
