// Replacing a container by another, and the replace journals a start finds on disk.

#include "daemons/holletd/HolletdTestSupport.h"

namespace hollet::testing {
namespace {

constexpr const char* kReplaceDirectory = "/private/var/root/Library/Hollet/Replace";
constexpr const char* kDeathRow = "/private/var/root/Library/Caches/com.tamsor.holletd/Dead";
constexpr const char* kUserStaging = "/private/var/mobile/Library/Caches/com.tamsor.holletd/Staging";

bool treeHolds(const stdfs::path& directory, const std::string& name) {
    if (!stdfs::exists(directory)) return false;
    for (const auto& e : stdfs::recursive_directory_iterator(directory))
        if (e.path().filename() == name) return true;
    return false;
}

class HolletReplaceTest : public HolletDeviceTest {
protected:
    void SetUp() override {
        HolletDeviceTest::SetUp();
        boot();
        client_ = allowedProbe();
    }
    // Command 2 with the old (optional) and new containers' replies of command 0.
    Value replace(const Value* old, const Value& fresh, std::uint64_t oldClass, std::uint64_t newClass, std::uint64_t oldUser = 1,
                  std::uint64_t newUser = 1) {
        common::Dictionary keys{{std::string(pc::kNewContainerUuidKey), *fresh.find(pc::kReplyUuidKey)},
                                {std::string(pc::kNewContainerClassKey), Value::uint64(newClass)},
                                {std::string(pc::kNewIdentifierKey), *fresh.find(pc::kReplyIdentifierKey)},
                                {std::string(pc::kNewContainerUserIdKey), Value::uint64(newUser)}};
        if (old) {
            keys[std::string(pc::kOldContainerUuidKey)] = *old->find(pc::kReplyUuidKey);
            keys[std::string(pc::kOldContainerClassKey)] = Value::uint64(oldClass);
            keys[std::string(pc::kOldIdentifierKey)] = *old->find(pc::kReplyIdentifierKey);
            keys[std::string(pc::kOldContainerUserIdKey)] = Value::uint64(oldUser);
        }
        return send(client_, request(pc::Command::ReplaceContainer, std::move(keys)));
    }
    std::string pathOf(const Value& reply) { return *reply.stringAt(pc::kReplyPathKey); }

    std::string client_;
};

TEST_F(HolletReplaceTest, ATransientContainerTakesTheLiveOnesPlaceAndTheOldContentGoesToDeathRow) {
    const Value old = createOrLookup(client_, 2, "com.example.r");
    ASSERT_EQ(replyError(old), 1u) << json(old);
    writeFile(pathOf(old) + "/Documents/old.txt", "old");
    const Value fresh = createOrLookup(client_, 2, "com.example.r", true, true);
    ASSERT_EQ(replyError(fresh), 1u) << json(fresh);
    ASSERT_NE(pathOf(fresh), pathOf(old));
    writeFile(pathOf(fresh) + "/Documents/new.txt", "new");

    ASSERT_EQ(replyError(replace(&old, fresh, 2, 2)), 1u);
    // The new container keeps its directory name and UUID, now in the class directory.
    const Value live = createOrLookup(client_, 2, "com.example.r", false);
    ASSERT_EQ(replyError(live), 1u) << json(live);
    EXPECT_EQ(*live.find(pc::kReplyUuidKey), *fresh.find(pc::kReplyUuidKey));
    EXPECT_EQ(stdfs::path(pathOf(live)), stdfs::path(kAppDataRoot) / stdfs::path(pathOf(fresh)).filename());
    EXPECT_TRUE(stdfs::exists(host(pathOf(live) + "/Documents/new.txt")));
    EXPECT_FALSE(stdfs::exists(host(pathOf(old))));
    EXPECT_TRUE(treeHolds(host(kDeathRow), "old.txt"));
    EXPECT_TRUE(stdfs::is_empty(host(kReplaceDirectory)));
    EXPECT_FALSE(stdfs::exists(host(kUserStaging)) && !stdfs::is_empty(host(kUserStaging)));
}

TEST_F(HolletReplaceTest, ReplacesThatCannotBeAreRefusedAndChangeNothing) {
    const Value app = createOrLookup(client_, 2, "com.example.a");
    const Value plugin = createOrLookup(client_, 4, "com.example.p");
    const Value transient = createOrLookup(client_, 2, "com.example.a", true, true);
    const Value otherUser = send(client_, request(pc::Command::CreateOrLookupContainer,
                                                  {{std::string(pc::kContainerClassKey), Value::uint64(2)},
                                                   {std::string(pc::kUserIdKey), Value::uint64(502)},
                                                   {std::string(pc::kIdentifierKey), "com.example.a"},
                                                   {std::string(pc::kCreateIfNecessaryKey), true}}));
    for (const Value* made : {&app, &plugin, &transient, &otherUser}) ASSERT_EQ(replyError(*made), 1u) << json(*made);
    struct Case {
        const char* name;
        std::uint64_t answer;
        Value reply;
    };
    const Case cases[] = {
        {"itself", 22, replace(&app, app, 2, 2)},
        {"classes differ", 23, replace(&app, plugin, 2, 4)},
        {"users differ", 56, replace(&app, otherUser, 2, 2, 1, 502)},
        {"a live one exists", 27, replace(nullptr, transient, 2, 2)},
        {"no new container", 11, send(client_, request(pc::Command::ReplaceContainer,
                                                      {{std::string(pc::kNewContainerClassKey), Value::uint64(2)},
                                                       {std::string(pc::kNewContainerUserIdKey), Value::uint64(1)}}))},
    };
    for (const Case& c : cases) EXPECT_EQ(replyError(c.reply), c.answer) << c.name << ": " << json(c.reply);
    EXPECT_TRUE(stdfs::is_directory(host(pathOf(app))));
    EXPECT_TRUE(stdfs::is_directory(host(pathOf(transient))));
    const Value still = createOrLookup(client_, 2, "com.example.a", false);
    EXPECT_EQ(*still.find(pc::kReplyUuidKey), *app.find(pc::kReplyUuidKey));
}

TEST_F(HolletReplaceTest, AStartFinishesOrDropsTheJournalsItFinds) {
    // The daemon is up (and the layout made) before the journals are planted for its next start.
    ASSERT_EQ(replyError(createOrLookup(client_, 2, "com.example.present")), 1u);
    stopDaemon();
    const std::string root = kAppDataRoot;
    auto journal = [&](const std::string& name, const std::string& old, const std::string& staging, const std::string& destination) {
        auto bytes = common::plist::writeXml(Value(common::Dictionary{{"HLTReplaceOperationOldURL", old},
                                                                      {"HLTReplaceOperationNewURL", root + "/NEW-" + name},
                                                                      {"HLTReplaceOperationStagingURL", staging},
                                                                      {"HLTReplaceOperationDestURL", destination}}));
        ASSERT_TRUE(bytes);
        writeFile(std::string(kReplaceDirectory) + "/" + name + ".plist", std::string(bytes->begin(), bytes->end()));
    };
    const std::string stranded = std::string(kUserStaging) + "/11111111-1111-1111-1111-111111111111";
    writeFile(stranded + "/Documents/kept.txt", "kept");
    journal("stranded", root + "/AAAAAAAA-0000-0000-0000-000000000001", stranded, root + "/BBBBBBBB-0000-0000-0000-000000000001");
    const std::string arrived = std::string(kUserStaging) + "/22222222-2222-2222-2222-222222222222";
    writeFile(arrived + "/Documents/gone.txt", "gone");
    writeFile(root + "/BBBBBBBB-0000-0000-0000-000000000002/Documents/new.txt", "new");
    journal("arrived", root + "/AAAAAAAA-0000-0000-0000-000000000002", arrived, root + "/BBBBBBBB-0000-0000-0000-000000000002");
    writeFile(std::string(kReplaceDirectory) + "/garbage.plist", "not a property list");

    ASSERT_EQ(sendForError(client_, request(pc::Command::InvalidateCodeSigningInfo)), 1u);  // starts the daemon again
    EXPECT_TRUE(stdfs::exists(host(root + "/AAAAAAAA-0000-0000-0000-000000000001/Documents/kept.txt")));
    EXPECT_FALSE(stdfs::exists(host(root + "/AAAAAAAA-0000-0000-0000-000000000002")));
    EXPECT_TRUE(stdfs::exists(host(root + "/BBBBBBBB-0000-0000-0000-000000000002/Documents/new.txt")));
    EXPECT_TRUE(stdfs::is_empty(host(kReplaceDirectory)));
    EXPECT_EQ(logCount("Bad Data in replace file"), 1u);
}

}  // namespace
}  // namespace hollet::testing
