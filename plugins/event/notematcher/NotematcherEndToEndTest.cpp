#include <gtest/gtest.h>

#include "daemons/Occurrel/test/OccurrelTestSupport.h"
#include "platform/notecenter/NoteCenter.h"

namespace occurrel::testing {
namespace {

using platform::testkit::linesOf;
using platform::testkit::waitUntil;
using platform::notecenter::Note;

class NotematcherTest : public OccurrelFixture {
protected:
    void SetUp() override {
        OccurrelFixture::SetUp();
        installBundle(std::string(BUNDLES_DIR) + "/notematcher.plugin", "notematcher");
    }
};

// The test process stands for the telephony stack and for a distributed poster: its notes
// reach the centres inside Occurrel. A subscription is in place only some time after start,
// so the notes are posted again until one is heard.
TEST_F(NotematcherTest, NotesPostedByAnotherProcessFireTheMatchingSubscriptions) {
    auto sim = writeSubscriber("com.example.sim", "com.tamsor.CTTelephonyCenter", "e",
                               common::Value(common::Dictionary{{"Name", "SIMStatusChanged"}}));
    auto changed = writeSubscriber("com.example.changed", "com.tamsor.notebroadd.matching", "e",
                                   common::Value(common::Dictionary{{"Name", "Changed"}, {"Object", "sim1"}}));
    startLauncher();
    ASSERT_TRUE(logShows("All plugins finished initializing")) << launcherLog();

    auto postUntilHeard = [&](const std::filesystem::path& record, std::vector<std::pair<const char*, Note>> notes) {
        return waitUntil([&] {
            for (const auto& [center, note] : notes) EXPECT_TRUE(platform::notecenter::postToDevice(center, note));
            return !linesOf(record).empty();
        });
    };
    ASSERT_TRUE(postUntilHeard(sim, {{"telephony", Note{"SIMStatusChanged", std::nullopt, common::Dictionary{{"Slot", 1}}}}}))
        << launcherLog();
    EXPECT_NE(linesOf(sim)[0].find("Slot"), std::string::npos) << linesOf(sim)[0];

    // Notes arrive in their order: by the time sim1's fires, sim2's was matched and passed over.
    ASSERT_TRUE(postUntilHeard(changed, {{"distributed", Note{"Changed", common::Value("sim2"), std::nullopt}},
                                         {"distributed", Note{"Changed", common::Value("sim1"), std::nullopt}}}))
        << launcherLog();
    for (const std::string& line : linesOf(changed)) EXPECT_NE(line.find("sim1"), std::string::npos) << line;
}

}  // namespace
}  // namespace occurrel::testing
