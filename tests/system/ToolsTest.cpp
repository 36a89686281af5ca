// Every command-line tool answers --help and -h with its usage on standard output and status 0,
// and a command it does not know with the usage on standard error and status 64.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Processes.h"

namespace {

using platform::testkit::runTool;
using platform::testkit::ToolResult;

struct Tool {
    const char* name;
    const char* path;
    std::vector<std::string> unknown;  // arguments the tool refuses as a usage error
};

// The table is built on the first call and shared by both table-driven tests, so one new row puts
// a tool under the help check and the usage-error check alike.
const std::vector<Tool>& tools() {
    static const std::vector<Tool> table{
        {"zidevectl", WRIST_ZIDEVECTL, {"send", "only-a-service"}},
        {"zideved", WRIST_ZIDEVED, {"--no-such-option"}},
        {"wrist-device", WRIST_DEVICE_TOOL, {"no-such-command"}},
        {"wrist-alert", WRIST_ALERT, {"no-such-command"}},
        {"wrist-host", WRIST_HOST, {"--unix", "/nowhere", "no-such-command"}},
        {"wrist-boot", WRIST_BOOT, {"--no-such-option"}},
        {"wrist-hostbridged", WRIST_HOSTBRIDGED, {"no-such-command"}},
        {"wrist-companiond", WRIST_COMPANIOND, {"--help-me"}},
    };
    return table;
}

// Runs `path args` with one of its two output streams thrown away.
ToolResult runKeeping(const char* stream, const char* path, const std::vector<std::string>& args,
                      const std::filesystem::path& scratch) {
    // `exec` replaces the shell with the tool, so the status that comes back is the tool's own.
    // The single quotes keep spaces and shell characters in the path and arguments literal; an
    // argument must not itself contain a single quote, which would end the quoting early.
    std::string command = std::string("exec '") + path + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    // `stream` names the output that is kept: "stdout" discards standard error, and any other
    // value discards standard output. Text found in the result therefore came from the kept
    // stream, which is how the tests tell the two apart.
    command += std::string(stream) == "stdout" ? " 2>/dev/null" : " >/dev/null";
    return runTool({"/bin/sh", "-c", command}, scratch);
}

TEST(ToolsTest, HelpGoesToStandardOutputAndSucceeds) {
    common::testing::TempDeviceRoot root;
    for (const Tool& tool : tools()) {
        for (const char* flag : {"--help", "-h"}) {
            SCOPED_TRACE(std::string(tool.name) + " " + flag);
            ToolResult result = runKeeping("stdout", tool.path, {flag}, root.path() / "out");
            EXPECT_EQ(result.status, 0);
            // Searching backwards from position 0 can match only at the very start, so the usage
            // has to be the first thing printed.
            EXPECT_EQ(result.output.rfind("usage: ", 0), 0u) << result.output;
        }
    }
}

TEST(ToolsTest, AUsageErrorPrintsTheUsageOnStandardErrorWithStatus64) {
    common::testing::TempDeviceRoot root;
    for (const Tool& tool : tools()) {
        SCOPED_TRACE(tool.name);
        ToolResult result = runKeeping("stderr", tool.path, tool.unknown, root.path() / "err");
        EXPECT_EQ(result.status, 64);
        // Here the usage may stand anywhere, since a tool may first say what was wrong.
        EXPECT_NE(result.output.find("usage: "), std::string::npos) << result.output;
    }
}

TEST(ToolsTest, TheLaunchersControlToolRefusesAnUnknownCommandWithTheCommandList) {
    platform::testkit::Device device;
    ASSERT_TRUE(device.boot());
    ToolResult unknown = runKeeping("stderr", WRIST_ZIDEVECTL, {"no-such-command"}, device.root() / "err");
    EXPECT_EQ(unknown.status, 64);
    EXPECT_NE(unknown.output.find("unknown command; the commands are:"), std::string::npos) << unknown.output;
    EXPECT_NE(unknown.output.find("  list"), std::string::npos) << unknown.output;
    EXPECT_NE(unknown.output.find("usage: zidevectl"), std::string::npos) << unknown.output;
    // `help` is given as a command word here, not as a flag, and its list must arrive on standard
    // output.
    ToolResult help = runKeeping("stdout", WRIST_ZIDEVECTL, {"help"}, device.root() / "out");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("  list"), std::string::npos) << help.output;
}

}  // namespace
