#pragma once
// Test support: a temporary device root with the real launcher, the simulated device daemon,
// Occurrel as an agent and a plug-in folder, and jobs subscribing to streams whose events the
// test reads back from record files.

#include <filesystem>
#include <string>

#include "platform/testkit/LauncherFixture.h"
#include "platform/testkit/Matchers.h"
#include "platform/testkit/Processes.h"

namespace occurrel::testing {

inline constexpr const char* kPluginFolder = "/System/Library/EventAgentPlugins";
inline constexpr const char* kEventJob = "/usr/libexec/occurrel-test-job";

class OccurrelFixture : public platform::testkit::LauncherFixture {
protected:
    void SetUp() override {
        using platform::testkit::Succeeded;
        LauncherFixture::SetUp();
        ASSERT_THAT(device_.installProgram(OCCURREL_PATH, "/usr/libexec/Occurrel"), Succeeded());
        ASSERT_THAT(device_.installProgram(OCCURREL_TEST_JOB, kEventJob), Succeeded());
        ASSERT_THAT(device_.installProgram(WRIST_DEVICED, "/usr/libexec/wrist-deviced"), Succeeded());
        ASSERT_THAT(device_.installFile(OCCURREL_JOB_FILE, "/System/Library/ZideveAgents/com.tamsor.Occurrel.plist"),
                    Succeeded());
        ASSERT_THAT(device_.installFile(DEVICED_JOB_FILE, std::string(platform::testkit::kZideveDaemons) +
                                                              "/com.tamsor.platform.device.plist"),
                    Succeeded());
        std::filesystem::create_directories(host(kPluginFolder));
    }

    // Copies a built bundle folder into the plug-in folder as `<name>.plugin`.
    std::filesystem::path installBundle(const std::string& builtFolder, const std::string& name) {
        auto to = host(kPluginFolder) / (name + ".plugin");
        std::filesystem::copy(builtFolder, to, std::filesystem::copy_options::recursive);
        return to;
    }

    // A job running the event job on `stream` with `descriptor` under the event name `event`;
    // its events are recorded in the returned host path.
    std::filesystem::path writeSubscriber(const std::string& label, const std::string& stream, const std::string& event,
                                          common::Value descriptor, bool hold = false) {
        auto record = root() / (label + ".events");
        common::Array argv{common::Value(kEventJob), common::Value(stream), common::Value(record.string())};
        if (hold) argv.emplace_back("hold");
        common::Dictionary job{
            {"ProgramArguments", common::Value(std::move(argv))},
            {"LaunchEvents", common::Value(common::Dictionary{
                                 {stream, common::Value(common::Dictionary{{event, std::move(descriptor)}})}})}};
        EXPECT_THAT(device_.writeJob(label, std::move(job)), platform::testkit::Succeeded());
        return record;
    }

    std::string launcherLog() { return platform::testkit::readText(logPath()); }

    // Waits until the launcher's log (where jobs write theirs) holds `text`.
    bool logShows(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return device_.waitForLogLine(logPath(), text, timeout);
    }

    static std::size_t count(const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
};

}  // namespace occurrel::testing
