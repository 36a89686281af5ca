// Paths clients name inside containers (user-managed assets, staged shared content) never lead
// out of them.

#include "daemons/holletd/HolletdTestSupport.h"

namespace hollet::testing {
namespace {

// Gives the daemon relative paths that try to climb out of a container, by dot-dot parts, a
// symbolic link or a sibling with a similar name, and checks that they are refused and that the
// files outside are untouched. The assets test first has the daemon make the assets directory and
// then deletes by paths relative to it. The staging test uses a probe of its own, entitled to one
// system group, and moves a file inside that group. Each test ends with a permitted operation, so
// refusing everything would not pass.
constexpr const char* kApp = "com.example.assets";
constexpr const char* kGroup = "systemgroup.com.example.stage";

class HolletEscapesTest : public HolletDeviceTest {
protected:
    void SetUp() override {
        HolletDeviceTest::SetUp();
        boot();
        assets_ = probe("assets", {{std::string(pc::kEntitlementAllowed), true}, {std::string(pc::kEntitlementUserManagedAssets), true}});
    }
    // `relative` picks the form of the returned path: from the container's root or absolute.
    // Creation is always allowed, so a second call shows that an existing directory is found again
    // and not made twice.
    Value assetsPath(bool relative) {
        return send(assets_, request(pc::Command::UserManagedAssetsPath, {{std::string(pc::kIdentifierKey), kApp},
                                                                          {std::string(pc::kIsRelativeKey), relative},
                                                                          {std::string(pc::kCreateIfNecessaryKey), true}}));
    }
    // `path` is taken from the assets directory, not from the container's root.
    std::uint64_t deleteAsset(const std::string& path) {
        return sendForError(assets_, request(pc::Command::DeleteUserManagedAsset,
                                             {{std::string(pc::kIdentifierKey), kApp}, {std::string(pc::kSourcePathKey), path}}));
    }

    std::string assets_;
};

TEST_F(HolletEscapesTest, AssetsAreMadeInTheLibraryAndOnlyWhatLiesBeneathThemIsDeleted) {
    const Value data = createOrLookup(assets_, 2, kApp);
    ASSERT_EQ(replyError(data), 1u) << json(data);
    const Value made = assetsPath(true);
    ASSERT_EQ(replyError(made), 1u) << json(made);
    const std::string relative = *made.stringAt(pc::kReplyPathKey);
    ASSERT_TRUE(relative.starts_with("Library/com.tamsor.UserManagedAssets.")) << relative;
    // Only the length is compared: the X's stand for a suffix of six characters whose value isn't
    // known beforehand.
    EXPECT_EQ(relative.size(), std::string("Library/com.tamsor.UserManagedAssets.XXXXXX").size());
    EXPECT_EQ(made.find(pc::kReplyExistedKey)->asBool(), false);
    const Value again = assetsPath(false);
    // The absolute form must be the data container's path joined with the relative one, which ties
    // both replies to the same directory.
    EXPECT_EQ(*again.stringAt(pc::kReplyPathKey), *data.stringAt(pc::kReplyPathKey) + "/" + relative);
    EXPECT_EQ(again.find(pc::kReplyExistedKey)->asBool(), true);

    const std::string assets = *again.stringAt(pc::kReplyPathKey);
    const std::string name = stdfs::path(assets).filename();
    writeFile(assets + "/keep/x", "mine");
    // The sibling is the assets path with a 2 added. A check that only compared the start of the
    // path would take it for something inside.
    writeFile(assets + "2/x", "a sibling that only shares the name's start");
    writeFile("/private/var/mobile/outside.txt", "outside");
    // A link inside the assets that points outside, so that "out/outside.txt" looks harmless by
    // its text alone.
    stdfs::create_directory_symlink("/private/var/mobile", host(assets + "/out"));
    // In turn: the assets directory itself, a climb to its parent, a way through the link, the
    // sibling with the shared prefix, and a name that doesn't exist. All give the same error, 10.
    for (const std::string& bad : {std::string(), std::string("../x"), std::string("out/outside.txt"), "../" + name + "2/x",
                                   std::string("missing")})
        EXPECT_EQ(deleteAsset(bad), 10u) << "'" << bad << "'";
    // The error codes alone wouldn't prove that nothing was removed, so the targets are looked up
    // afterwards.
    EXPECT_TRUE(stdfs::exists(host("/private/var/mobile/outside.txt")));
    EXPECT_TRUE(stdfs::exists(host(assets + "2/x")));
    EXPECT_TRUE(stdfs::exists(host(assets)));

    // Deleting keep/x removes just that file; its directory stays even though it is now empty.
    EXPECT_EQ(deleteAsset("keep/x"), 1u);
    EXPECT_FALSE(stdfs::exists(host(assets + "/keep/x")));
    EXPECT_TRUE(stdfs::exists(host(assets + "/keep")));
}

TEST_F(HolletEscapesTest, StagedSharedContentMovesOnlyWithinItsSystemGroup) {
    const std::string stager = probe("stager", {{std::string(pc::kEntitlementStageSharedContent), true},
                                                {std::string(pc::kSystemGroupsEntitlement), common::Array{kGroup}}});
    const Value groups = send(stager, request(pc::Command::SystemGroupContainerPaths));
    ASSERT_EQ(replyError(groups), 1u) << json(groups);
    // The reply is keyed by group identifier, and the test needs the group's real path to place
    // the source file.
    const std::string group = *groups.find(pc::kReplyGroupContainerDictKey)->dictionary()->at(kGroup).string();
    writeFile(group + "/incoming/file.txt", "shared");
    auto stage = [&](const std::string& source, const std::string& destination) {
        return send(stager, request(pc::Command::StageSharedContent, {{std::string(pc::kIdentifierKey), kGroup},
                                                                      {std::string(pc::kSourcePathKey), source},
                                                                      {std::string(pc::kDestPathKey), destination}}));
    };
    // "incoming/../../x" goes into incoming, back to the group and then one level above it. The
    // next call has a good source and a bad destination, so each side is checked on its own.
    EXPECT_EQ(replyError(stage("incoming/../../x", "published.txt")), 38u);
    EXPECT_EQ(replyError(stage("incoming/file.txt", "../published.txt")), 38u);

    // A leading slash means the group's root, not the device's: "/published.txt" ends up as the
    // group's path plus "/published.txt". The last two checks make sure nothing appeared at the
    // device's root.
    const Value staged = stage("/incoming/file.txt", "/published.txt");
    ASSERT_EQ(replyError(staged), 1u) << json(staged);
    EXPECT_EQ(*staged.stringAt(pc::kReplyPathKey), group + "/published.txt");
    EXPECT_EQ(platform::testkit::readText(host(group + "/published.txt")), "shared");
    EXPECT_FALSE(stdfs::exists(host("/incoming")));
    EXPECT_FALSE(stdfs::exists(host("/published.txt")));
}

}  // namespace
}  // namespace hollet::testing
