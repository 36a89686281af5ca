// The server state file: made at once when missing or unreadable, stamped by the run that
// saved it, typed reads with their defaults, and memory only without a path.

#include "daemons/contactferryd/sync/ServerState.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"

namespace contactferryd {
namespace {

class ServerStateTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(common::fs::hostPath("/var/mobile/state")); }
    // Dereferences without a check, so it needs a readable file holding a dictionary.
    common::Dictionary onDisk() { return *common::plist::readFile(common::fs::hostPath(kPath))->dictionary(); }

    static constexpr const char* kPath = "/var/mobile/state/ServerState.plist";
    common::testing::TempDeviceRoot root_;
};

TEST_F(ServerStateTest, AMissingOrCorruptFileIsWrittenAtOnceWithOnlyTheStamps) {
    // Both cases run in one test, so the file left by the first is removed before the second.
    for (bool corrupt : {false, true}) {
        SCOPED_TRACE(corrupt ? "corrupt" : "missing");
        std::filesystem::remove(common::fs::hostPath(kPath));
        if (corrupt) std::ofstream(common::fs::hostPath(kPath)) << "not a property list";
        NDTServerState state{std::string(kPath)};
        const common::Dictionary file = onDisk();
        // Just the two stamps: none of the corrupt text is kept as a value.
        EXPECT_EQ(file.size(), 2u);
        EXPECT_EQ(*file.at("processIdentifier").string(), NDTServerState::processUUID());
        EXPECT_TRUE(file.at("saveDate").asDate());
        EXPECT_TRUE(state.isMe());
    }
}

TEST_F(ServerStateTest, TypedSetsSaveAndTypedReadsConvertOrFallBack) {
    {
        // The inner scope ends this state, so the values read below can only have come from the
        // file.
        NDTServerState state{std::string(kPath)};
        EXPECT_EQ(state.getIntegerValue("failureCount", 0), 0);
        EXPECT_EQ(state.getDoubleValue("deltaRate", 5.0), 5.0);
        state.setIntegerValue(2, "failureCount");
        state.setDoubleValue(21.5, "fullRate");
        state.setIntegerValue(0, "zero");
        state.setStringValue("text", "name");
        // Setting none erases the key, which is why the later read gives its fallback.
        state.setStringValue(std::nullopt, "name");
    }
    NDTServerState again{std::string(kPath)};
    EXPECT_EQ(again.getIntegerValue("failureCount", 0), 2);
    EXPECT_TRUE(again.getBoolValue("failureCount", false));
    // A stored 0 is a present value: it reads as false and as 0, though the defaults passed are
    // true and 9.
    EXPECT_FALSE(again.getBoolValue("zero", true));
    EXPECT_EQ(again.getIntegerValue("zero", 9), 0);
    EXPECT_EQ(again.getDoubleValue("fullRate", 5.0), 21.5);
    EXPECT_EQ(again.getStringValue("name", "fallback"), "fallback");
    // Saved by this run; a file a run before this one saved would say no.
    EXPECT_TRUE(again.isMe());
    // Only the process stamp is changed, and the file is written directly because save would stamp
    // it with this run's UUID again.
    auto file = onDisk();
    file["processIdentifier"] = std::string("another run");
    auto bytes = common::plist::writeBinary(common::Value(file));
    ASSERT_TRUE(bytes);
    std::ofstream(common::fs::hostPath(kPath), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    // Loading a file that has content does not save it, so the foreign stamp survives construction
    // and is seen.
    EXPECT_FALSE(NDTServerState{std::string(kPath)}.isMe());
}

TEST_F(ServerStateTest, WithoutAPathValuesLiveInMemoryOnly) {
    // Construction still runs save, which stamps the dictionary and returns before writing; the
    // setter below does the same, so no file appears.
    NDTServerState state(std::nullopt);
    state.setIntegerValue(3, "failureCount");
    EXPECT_EQ(state.getIntegerValue("failureCount", 0), 3);
    EXPECT_FALSE(std::filesystem::exists(common::fs::hostPath(kPath)));
}

}  // namespace
}  // namespace contactferryd
