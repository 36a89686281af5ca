#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/fs/DeviceRoot.h"
#include "common/log/Capture.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/servicelog/ServiceLog.h"

namespace platform::servicelog {
namespace {

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ServiceLogTest, OpenRefusesAnEmptyIdentifierAndLevelsOutsideSyslogs) {
    EXPECT_FALSE(MOLogOpen("", 5));
    EXPECT_FALSE(MOLogOpen("com.tamsor.test", 8));
    EXPECT_FALSE(MOLogOpen("com.tamsor.test", -1));
    auto handle = MOLogOpen("com.tamsor.test", 5);
    ASSERT_TRUE(handle);
    EXPECT_EQ(MOLogCurrentLevel(handle), 5);
    MOLogSetLevel(handle, 7);
    EXPECT_EQ(MOLogCurrentLevel(handle), 7);
    MOLogSetLevel(handle, 9);
    EXPECT_EQ(MOLogCurrentLevel(handle), 7);
    EXPECT_EQ(MOLogCurrentLevel(nullptr), 0);
}

TEST(ServiceLogTest, LinesReachTheFileWithIdentifierAndFunctionAndEverySinkAsTheService) {
    common::testing::TempDeviceRoot root;
    common::log::Capture capture;
    auto handle = MOLogOpen("com.tamsor.test", 5);
    MOLogWrite(handle, 3, "beforeTheFile", "not in the file");
    MOLogEnableDiskLogging(handle, "/var/mobile/Library/Logs/Test/test.log", 1);
    MOLogWrite(handle, 3, "installApp", "Failed to install %@: %d", std::string("com.example.app"), 7);
    MOLogWrite(nullptr, 5, "noHandle", "shown to the sinks only");

    const std::string text = readText(common::fs::hostPath("/var/mobile/Library/Logs/Test/test.log"));
    EXPECT_NE(text.find("<Error> [com.tamsor.test:installApp] Failed to install com.example.app: 7\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("not in the file"), std::string::npos);
    EXPECT_EQ(text.find("shown to the sinks only"), std::string::npos);
    EXPECT_TRUE(capture.contains({.text = "installApp: Failed to install com.example.app: 7",
                                  .level = common::log::Level::Error}))
        << capture.dump();
    EXPECT_TRUE(capture.contains("noHandle: shown to the sinks only"));
    EXPECT_TRUE(capture.contains("beforeTheFile: not in the file"));
}

}  // namespace
}  // namespace platform::servicelog
