#pragma once
// Test support: a temporary device root with the real launcher, the simulated device daemon,
// Occurrel as an agent and a plug-in folder, and jobs subscribing to streams whose events the
// test reads back from record files.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/plist/PropertyList.h"
#include "platform/launch/LaunchTestSupport.h"

namespace occurrel::testing {

inline constexpr const char* kPluginFolder = "/System/Library/EventAgentPlugins";
inline constexpr const char* kEventJob = "/usr/libexec/occurrel-test-job";

class OccurrelFixture : public platform::launch::testing::LauncherFixture {
protected:
    void SetUp() override {
        LauncherFixture::SetUp();
        install(OCCURREL_PATH, "/usr/libexec/Occurrel");
        install(OCCURREL_TEST_JOB, kEventJob);
        install(WRIST_DEVICED, "/usr/libexec/wrist-deviced");
        copyFile(OCCURREL_JOB_FILE, "/System/Library/ZideveAgents/com.tamsor.Occurrel.plist");
        copyFile(DEVICED_JOB_FILE, std::string(platform::launch::testing::kDaemons) + "/com.tamsor.platform.device.plist");
        std::filesystem::create_directories(host(kPluginFolder));
    }

    void install(const std::string& from, const std::string& devicePath) {
        copyFile(from, devicePath);
        ::chmod(host(devicePath).c_str(), 0755);
    }
    void copyFile(const std::string& from, const std::string& devicePath) {
        auto to = host(devicePath);
        std::filesystem::create_directories(to.parent_path());
        // Written as a fresh 0644 file: copy_file would carry the source's execute bits for a
        // moment, long enough for a watcher to see an executable.
        std::ifstream in(from, std::ios::binary);
        std::ofstream out(to, std::ios::binary | std::ios::trunc);
        out << in.rdbuf();
        out.close();
        ::chmod(to.c_str(), 0644);
    }

    // Copies a built bundle folder into the plug-in folder as `<name>.plugin`.
    std::filesystem::path installBundle(const std::string& builtFolder, const std::string& name) {
        auto to = host(kPluginFolder) / (name + ".plugin");
        std::filesystem::copy(builtFolder, to, std::filesystem::copy_options::recursive);
        return to;
    }

    static void writePlist(const std::filesystem::path& path, common::Value value) {
        auto bytes = common::plist::write(value, common::plist::Format::Xml);
        ASSERT_TRUE(bytes);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
        ::chmod(path.c_str(), 0644);
    }

    // A job running the event job on `stream` with `descriptor` under the event name `event`;
    // its events are recorded in the returned host path.
    std::filesystem::path writeSubscriber(const std::string& label, const std::string& stream, const std::string& event,
                                          common::Value descriptor, bool hold = false) {
        auto record = root_.path() / (label + ".events");
        common::Array argv{common::Value(kEventJob), common::Value(stream), common::Value(record.string())};
        if (hold) argv.emplace_back("hold");
        common::Dictionary job{
            {"Label", common::Value(label)},
            {"ProgramArguments", common::Value(std::move(argv))},
            {"LaunchEvents", common::Value(common::Dictionary{
                                 {stream, common::Value(common::Dictionary{{event, std::move(descriptor)}})}})}};
        writePlist(host(platform::launch::testing::kDaemons) / (label + ".plist"), common::Value(std::move(job)));
        return record;
    }

    std::string launcherLog() { return platform::launch::testing::readText(logPath()); }

    // Waits until the launcher's log (where jobs write theirs) holds `text`.
    bool logShows(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return platform::launch::testing::waitUntil([&] { return launcherLog().find(text) != std::string::npos; }, timeout);
    }

    static std::size_t count(const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
};

}  // namespace occurrel::testing
