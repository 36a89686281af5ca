// Application-group containers live while some registered app lists them.

#include "daemons/holletd/HolletdTestSupport.h"
#include "platform/sqlite/Database.h"

namespace hollet::testing {
namespace {

class HolletGroupsTest : public HolletDeviceTest {
protected:
    void SetUp() override {
        HolletDeviceTest::SetUp();
        boot();
        client_ = probe("installer", {{std::string(pc::kEntitlementAllowed), true}, {std::string(pc::kEntitlementPivrant), true}});
    }
    void registerApp(const std::string& app, common::Array groups) {
        common::Dictionary info{{std::string(pc::kCodeSigningEntitlementsKey),
                                 common::Dictionary{{std::string(pc::kApplicationGroupsEntitlement), std::move(groups)}}}};
        ASSERT_EQ(sendForError(client_, request(pc::Command::ProcessCodeSigningInfo,
                                                {{std::string(pc::kIdentifierKey), app},
                                                 {std::string(pc::kCodeSigningInfoKey), std::move(info)},
                                                 {std::string(pc::kOptionsDictionaryKey),
                                                  common::Dictionary{{std::string(pc::kOptionDataContainerClass), Value::uint64(2)}}}})),
                  1u);
        const Value bundle = send(client_, request(pc::Command::CreateOrLookupContainer,
                                                   {{std::string(pc::kContainerClassKey), Value::uint64(1)},
                                                    {std::string(pc::kUserIdKey), Value::uint64(pc::kBundleUserId)},
                                                    {std::string(pc::kIdentifierKey), app},
                                                    {std::string(pc::kCreateIfNecessaryKey), true}}));
        ASSERT_EQ(replyError(bundle), 1u) << json(bundle);
        bundles_[app] = bundle;
    }
    void stage(const std::string& app) {
        const Value& bundle = bundles_.at(app);
        ASSERT_EQ(sendForError(client_, request(pc::Command::StageContainerForDelete,
                                                {{std::string(pc::kContainerClassesArrayKey), common::Array{Value::uint64(1)}},
                                                 {std::string(pc::kUuidsArrayKey), common::Array{*bundle.find(pc::kReplyUuidKey)}},
                                                 {std::string(pc::kUserIdsArrayKey), common::Array{Value::uint64(pc::kBundleUserId)}},
                                                 {std::string(pc::kIdentifiersArrayKey), common::Array{Value(app)}}})),
                  1u);
    }
    std::string groupPath(const std::string& app, const std::string& group) {
        const Value paths = send(client_, request(pc::Command::GroupContainerPaths,
                                                  {{std::string(pc::kUserIdKey), Value::uint64(1)}, {std::string(pc::kIdentifierKey), app}}));
        const common::Dictionary* d = paths.find(pc::kReplyGroupContainerDictKey) ? paths.find(pc::kReplyGroupContainerDictKey)->dictionary() : nullptr;
        return d && d->count(group) ? *d->at(group).string() : std::string();
    }
    std::string makeGroup(const std::string& group) {
        const Value made = createOrLookup(client_, 7, group);
        EXPECT_EQ(replyError(made), 1u) << json(made);
        return made.stringAt(pc::kReplyPathKey) ? *made.stringAt(pc::kReplyPathKey) : std::string();
    }

    std::string client_;
    std::map<std::string, Value> bundles_;
};

TEST_F(HolletGroupsTest, AGroupGoesWithTheLastAppThatListsIt) {
    registerApp("com.example.a", {"g.x"});
    registerApp("com.example.b", {"g.x"});
    const std::string shared = groupPath("com.example.a", "g.x");
    ASSERT_FALSE(shared.empty());
    EXPECT_EQ(groupPath("com.example.b", "g.x"), shared);

    stage("com.example.a");
    EXPECT_TRUE(stdfs::is_directory(host(shared)));
    stage("com.example.b");
    EXPECT_FALSE(stdfs::exists(host(shared)));
    EXPECT_EQ(logCount("Last reference to group container g.x for 501 is going away; removing it."), 1u);
}

TEST_F(HolletGroupsTest, TheMigrationReconcilesGroupsNoAppListsUnlessTheRecordsCannotAllBeRead) {
    registerApp("com.example.a", {"g.listed"});
    const std::string listed = groupPath("com.example.a", "g.listed");
    const std::string orphan = makeGroup("g.orphan");
    ASSERT_FALSE(orphan.empty());

    // A record the daemon cannot read: the enumeration is not complete, so nothing goes.
    stopDaemon();
    {
        platform::sqlite::Database db("/private/var/root/Library/Hollet/containers.sqlite3", {});
        ASSERT_TRUE(db.execute("INSERT INTO code_signing_info (code_signing_id_text) VALUES (?)", std::string("com.example.broken")));
        ASSERT_TRUE(db.execute("INSERT INTO code_signing_data (cs_info_id, data) SELECT id, ? FROM code_signing_info WHERE "
                               "code_signing_id_text = ?",
                               common::Bytes{'n', 'o', 't'}, std::string("com.example.broken")));
    }
    ASSERT_EQ(sendForError(client_, request(pc::Command::PerformDataMigration)), 1u);
    EXPECT_TRUE(stdfs::is_directory(host(orphan)));

    stopDaemon();
    {
        platform::sqlite::Database db("/private/var/root/Library/Hollet/containers.sqlite3", {});
        ASSERT_TRUE(db.execute("DELETE FROM code_signing_info WHERE code_signing_id_text = ?", std::string("com.example.broken")));
    }
    ASSERT_EQ(sendForError(client_, request(pc::Command::PerformDataMigration)), 1u);
    EXPECT_FALSE(stdfs::exists(host(orphan)));
    EXPECT_TRUE(stdfs::is_directory(host(listed)));
}

}  // namespace
}  // namespace hollet::testing
