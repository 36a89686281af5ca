/*
 * Exercises rotation through real files in a temporary root, with limits of a few bytes so that
 * one or two short lines are enough to trigger it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/log/RotatingFileSink.h"
#include "common/testing/TempDeviceRoot.h"

namespace common::log {
namespace {

// A file that cannot be opened yields no lines, so a missing file compares equal to an empty one;
// absence is checked with exists() instead.
std::vector<std::string> lines(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(RotatingFileSinkTest, RotatesBeforeALineWouldPassTheLimitAndKeepsTheNewestOldFiles) {
    common::testing::TempDeviceRoot root;
    const auto path = root.path() / "logs" / "service.log";
    RotatingFileSink sink(path, 2, 20);  // two lines of 9 bytes (with newline) fit, a third does not
    for (int i = 1; i <= 7; ++i) sink.writeLine("line-" + std::to_string(i) + "..");
    EXPECT_EQ(lines(path), (std::vector<std::string>{"line-7.."}));
    EXPECT_EQ(lines(path.string() + ".0"), (std::vector<std::string>{"line-5..", "line-6.."}));
    EXPECT_EQ(lines(path.string() + ".1"), (std::vector<std::string>{"line-3..", "line-4.."}));
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".2"));  // line-1 and line-2 are gone
}

TEST(RotatingFileSinkTest, ContinuesAnExistingFileAndTruncatesWhenNoOldFileIsKept) {
    common::testing::TempDeviceRoot root;
    const auto path = root.path() / "service.log";
    // This temporary sink is destroyed at the end of the statement, so the next one must learn the
    // file's 9 bytes when it opens it.
    RotatingFileSink(path, 0, 20).writeLine("first...");
    RotatingFileSink sink(path, 0, 20);
    sink.writeLine("second..");
    EXPECT_EQ(lines(path), (std::vector<std::string>{"first...", "second.."}));
    sink.writeLine("third...");
    EXPECT_EQ(lines(path), (std::vector<std::string>{"third..."}));
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".0"));
}

TEST(RotatingFileSinkTest, ALineLongerThanTheLimitIsStillWrittenWhole) {
    common::testing::TempDeviceRoot root;
    const auto path = root.path() / "service.log";
    RotatingFileSink sink(path, 1, 8);
    // With the newline this is 31 bytes against a limit of 8; it goes in because the file is
    // empty, and the next line then forces a rotation.
    sink.writeLine(std::string(30, 'x'));
    sink.writeLine("y");
    EXPECT_EQ(lines(path), (std::vector<std::string>{"y"}));
    EXPECT_EQ(lines(path.string() + ".0"), (std::vector<std::string>{std::string(30, 'x')}));
}

}  // namespace
}  // namespace common::log
