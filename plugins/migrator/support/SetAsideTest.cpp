#include "plugins/migrator/support/SetAside.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "common/testing/TempDeviceRoot.h"

namespace {

namespace fs = std::filesystem;

void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

std::optional<std::string> readText(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct ReplaceCase {
    const char* name;
    bool originalExists;
    bool replacementSucceeds;
    std::optional<std::string> expected;  // what the destination's file holds at the end
};

class SetAsideTest : public ::testing::TestWithParam<ReplaceCase> {
protected:
    common::testing::TempDeviceRoot root_{false};
};

TEST_P(SetAsideTest, OldItemSurvivesUntilTheReplacementStands) {
    const ReplaceCase& c = GetParam();
    const fs::path destination = root_.path() / "Destination";
    if (c.originalExists) writeText(destination / "file", "old");

    migrator::SetAside previous(destination, ".previous");
    ASSERT_FALSE(previous.take());
    EXPECT_FALSE(fs::exists(destination));
    // Either way something now stands at the destination: a whole or a partial replacement.
    writeText(destination / "file", "new");
    if (c.replacementSucceeds) previous.discard();
    else previous.restore();

    EXPECT_EQ(readText(destination / "file"), c.expected);
    EXPECT_FALSE(fs::exists(root_.path() / "Destination.previous"));
}

INSTANTIATE_TEST_SUITE_P(Cases, SetAsideTest,
                         ::testing::Values(ReplaceCase{"ReplacedOld", true, true, "new"},
                                           ReplaceCase{"FailedReplacementRestoresOld", true, false, "old"},
                                           ReplaceCase{"NothingToSetAside", false, true, "new"},
                                           ReplaceCase{"FailedWithNothingToRestore", false, false, "new"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SetAside, FailedTakeLeavesTheOriginalInPlace) {
    common::testing::TempDeviceRoot root(false);
    const fs::path destination = root.path() / "Destination";
    writeText(destination / "file", "old");
    // The aside's place cannot be made: its parent does not exist.
    migrator::SetAside previous(destination, "/missing/aside");
    EXPECT_TRUE(previous.take());
    previous.restore();
    EXPECT_EQ(readText(destination / "file"), "old");
}

}  // namespace
