// Containers made, found, replaced and wiped through the running daemon.

#include <sys/stat.h>

#include "daemons/holletd/HolletdTestSupport.h"
#include "platform/sandbox/UserState.h"

namespace hollet::testing {
namespace {

const std::string kProbeId(pc::kTestClientIdentifier);

class HolletContainersTest : public HolletDeviceTest {
protected:
    void SetUp() override {
        HolletDeviceTest::SetUp();
        boot();
    }
};

TEST_F(HolletContainersTest, AnUnentitledClientCreatesItsOwnDataContainerThenFindsIt) {
    const std::string plain = probe("plain-probe");
    const Value made = send(plain, request(pc::Command::CreateOrLookupContainer,
                                           {{std::string(pc::kContainerClassKey), Value::uint64(2)},
                                            {std::string(pc::kUserIdKey), Value::uint64(pc::kCurrentUserId)},
                                            {std::string(pc::kCreateIfNecessaryKey), true}}));
    ASSERT_EQ(replyError(made), 1u) << json(made);
    const std::string path = *made.stringAt(pc::kReplyPathKey);
    const stdfs::path directory(path);
    EXPECT_EQ(directory.parent_path(), stdfs::path(kAppDataRoot));
    EXPECT_EQ(*made.stringAt(pc::kReplyIdentifierKey), kProbeId);
    EXPECT_EQ(made.find(pc::kReplyExistedKey)->asBool(), false);
    // The directory's name is a UUID of its own, not the container's.
    ASSERT_TRUE(made.find(pc::kReplyUuidKey)->isUuid());
    EXPECT_NE(made.find(pc::kReplyUuidKey)->asUuid()->string(), directory.filename().string());

    for (const char* sub : {"Documents", "Library", "Library/Caches", "Library/Preferences", "SystemData", "tmp"}) {
        struct stat st {};
        ASSERT_EQ(::lstat(host(path + "/" + sub).c_str(), &st), 0) << sub;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << sub;
        EXPECT_EQ(st.st_uid, 501u) << sub;
    }
    auto metadata = plistAt(path + "/.com.tamsor.hollet_depot.metadata.plist");
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->size(), 4u);
    EXPECT_EQ(metadata->at("HLTMetadataIdentifier"), Value(kProbeId));
    auto item = platform::sandbox::userStateItem(501, platform::sandbox::kUserStateDataContainer, kProbeId);
    ASSERT_TRUE(item && *item);
    EXPECT_EQ((*item)->path, path);

    const Value again = createOrLookup(plain, 2, kProbeId, true);
    ASSERT_EQ(replyError(again), 1u) << json(again);
    EXPECT_EQ(again.find(pc::kReplyExistedKey)->asBool(), true);
    EXPECT_EQ(*again.stringAt(pc::kReplyPathKey), path);
    EXPECT_EQ(*again.find(pc::kReplyUuidKey), *made.find(pc::kReplyUuidKey));
    EXPECT_EQ(logCount("Rebuilding container class cache: 501-Data/Application"), 1u) << daemonLog();
}

}  // namespace
}  // namespace hollet::testing
