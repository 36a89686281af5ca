// Every call of the client library (platform/containermanager) against the running daemon,
// made by the probe as a client process would make it.

#include "daemons/holletd/HolletdTestSupport.h"

namespace hollet::testing {
namespace {

// Exercises the client library by running one probe with word-like arguments and reading each
// reply as a Value. The fixture boots the device and builds that probe with the entitlements the
// calls need; `call` then passes it to the base class for each request. Both tests are sequences:
// later steps use containers, paths and signing records left by earlier ones, so steps can't be
// reordered freely. A reply shows its outcome through fields such as "UUID" or "Deleted", through
// "ProbeError", or through a numeric "Result", where 1 is success.
constexpr const char* kApp = "com.example.contract";
constexpr const char* kSystemGroup = "systemgroup.com.example.contract";

class HolletClientContractTest : public HolletDeviceTest {
protected:
    void SetUp() override {
        HolletDeviceTest::SetUp();
        boot();
        // The system groups entitlement lists kSystemGroup alone, which is why asking for
        // systemgroup.com.example.other further down is answered with 55.
        client_ = probe("contract", {{std::string(pc::kEntitlementAllowed), true},
                                     {std::string(pc::kEntitlementPivrant), true},
                                     {std::string(pc::kEntitlementDeleteContainerContent), true},
                                     {std::string(pc::kEntitlementUserManagedAssets), true},
                                     {std::string(pc::kSystemGroupsEntitlement), common::Array{kSystemGroup}}});
    }
    // The base class name has to be spelled out: this one-argument method hides the inherited
    // two-argument `call`.
    Value call(std::vector<std::string> arguments) { return HolletDeviceTest::call(client_, std::move(arguments)); }
    // Gives an empty string when the reply has no "Path", so a failed call doesn't dereference a
    // null pointer here.
    static std::string path(const Value& v) { return v.stringAt("Path") ? *v.stringAt("Path") : std::string(); }

    std::string client_;
};

TEST_F(HolletClientContractTest, ContainerObjectsAndTheManager) {
    const Value made = call({"create", "2", kApp});
    ASSERT_TRUE(made.find("UUID")) << json(made);
    EXPECT_EQ(made.boolAt("Existed"), false);
    EXPECT_TRUE(stdfs::is_directory(host(path(made) + "/Documents")));
    const Value found = call({"lookup", "2", kApp});
    EXPECT_EQ(found.boolAt("Existed"), true);
    EXPECT_EQ(*found.find("UUID"), *made.find("UUID"));
    EXPECT_EQ(call({"lookup", "2", "com.example.none"}).find("ProbeError") != nullptr, true);

    const Value listed = call({"list", "2"});
    ASSERT_TRUE(listed.array()) << json(listed);
    // The list may hold other containers, so the flag gathers over all entries. The && chain tests
    // that "Identifier" is there before reading it.
    bool listedApp = false;
    for (const Value& c : *listed.array()) listedApp |= c.stringAt("Identifier") && *c.stringAt("Identifier") == kApp && path(c) == path(made);
    EXPECT_TRUE(listedApp) << json(listed);

    // The last argument is JSON text: "\"value\"" stores the string value, while a bare null, as
    // sent below, removes the key so that the next get fails.
    EXPECT_EQ(call({"set", "2", kApp, "com.example.key", "\"value\""}).uint64At("Result"), 1u);
    EXPECT_EQ(*call({"get", "2", kApp, "com.example.key"}).find("Value"), Value("value"));
    EXPECT_EQ(call({"info", "2", kApp}).stringAt("com.example.key") != nullptr, true);
    EXPECT_EQ(call({"set", "2", kApp, "com.example.key", "null"}).uint64At("Result"), 1u);
    EXPECT_TRUE(call({"get", "2", kApp, "com.example.key"}).find("ProbeError"));

    // 8192 bytes are written and at least 8192 must be reported; a reply without "Bytes" counts as
    // 0 and fails the check.
    writeFile(path(made) + "/Documents/d.bin", std::string(8192, 'x'));
    const Value usage = call({"usage", "2", kApp});
    EXPECT_GE(usage.uint64At("Bytes").value_or(0), 8192u) << json(usage);
    // One standard directory is removed by hand so that recreate has something to put back.
    stdfs::remove_all(host(path(made) + "/Library/Caches"));
    EXPECT_EQ(call({"recreate", "2", kApp}).uint64At("Result"), 1u);
    EXPECT_TRUE(stdfs::is_directory(host(path(made) + "/Library/Caches")));
    // Regenerating moves the container with its content, so d.bin is looked for under the new
    // path. From here on path(made) is stale and the checks use path(moved).
    const Value moved = call({"regenerate", "2", kApp});
    EXPECT_NE(path(moved), path(made)) << json(moved);
    EXPECT_TRUE(stdfs::exists(host(path(moved) + "/Documents/d.bin")));
    // A wipe works in place: d.bin goes, but Documents is there again under the same path.
    EXPECT_EQ(call({"wipe", "2", kApp}).uint64At("Result"), 1u);
    EXPECT_FALSE(stdfs::exists(host(path(moved) + "/Documents/d.bin")));
    EXPECT_TRUE(stdfs::is_directory(host(path(moved) + "/Documents")));

    const Value temporary = call({"temporary", "2", kApp});
    EXPECT_EQ(temporary.boolAt("Temporary"), true);
    EXPECT_NE(path(temporary), path(moved));
    const Value replaced = call({"replace", "2", kApp, kApp});
    ASSERT_TRUE(replaced.find("UUID")) << json(replaced);
    // The replacement has a UUID of its own, and a lookup by the same identifier must now yield
    // that one.
    EXPECT_NE(*replaced.find("UUID"), *made.find("UUID"));
    EXPECT_EQ(*call({"lookup", "2", kApp}).find("UUID"), *replaced.find("UUID"));

    EXPECT_EQ(call({"destroy", "2", kApp}).boolAt("Deleted"), true);
    EXPECT_TRUE(call({"lookup", "2", kApp}).find("ProbeError"));
    // Two containers are made so that a single delete call has to handle more than one identifier;
    // the lookup afterwards asks for the last one named.
    ASSERT_TRUE(call({"create", "4", "com.example.one"}).find("UUID"));
    ASSERT_TRUE(call({"create", "4", "com.example.two"}).find("UUID"));
    EXPECT_EQ(call({"delete", "4", "com.example.one", "com.example.two"}).boolAt("Deleted"), true);
    EXPECT_TRUE(call({"lookup", "4", "com.example.two"}).find("ProbeError"));
}

TEST_F(HolletClientContractTest, TheCLibrarysCalls) {
    // This record grants the app one group, g.contract. The group-ids and group-paths calls below
    // get their answers from it, so it has to be registered first.
    const std::string info = json(Value(common::Dictionary{
        {std::string(pc::kCodeSigningEntitlementsKey),
         common::Dictionary{{std::string(pc::kApplicationGroupsEntitlement), common::Array{"g.contract"}}}}}));
    EXPECT_EQ(call({"set-code-signing", kApp, info, R"({"com.tamsor.Hollet.DataContainerClass": 2})"}).uint64At("Result"), 1u);
    const Value record = call({"code-signing", kApp});
    ASSERT_TRUE(record.dictionary()) << json(record);
    EXPECT_TRUE(record.find(pc::kCodeSigningEntitlementsKey));
    EXPECT_EQ(call({"code-signing", "com.example.unknown"}).uint64At("Result"), 21u);
    EXPECT_EQ(call({"invalidate"}).uint64At("Result"), 1u);

    const Value ids = call({"group-ids", kApp});
    ASSERT_TRUE(ids.array()) << json(ids);
    // The whole array is compared, so an additional group would fail the test as surely as a
    // missing one.
    EXPECT_EQ(*ids.array(), common::Array{Value("g.contract")});
    const Value groups = call({"group-paths", kApp});
    ASSERT_TRUE(groups.stringAt("g.contract")) << json(groups);
    EXPECT_TRUE(stdfs::is_directory(host(*groups.stringAt("g.contract"))));

    const Value system = call({"system-group-path", kSystemGroup});
    ASSERT_TRUE(system.stringAt("Path")) << json(system);
    EXPECT_TRUE(stdfs::is_directory(host(*system.stringAt("Path"))));
    EXPECT_EQ(call({"system-group-path", "systemgroup.com.example.other"}).uint64At("Result"), 55u);

    // Protection can only be set on a container that exists, hence the create first. With it in
    // place class 3 gives 1 and class 2 gives 38; for com.example.none, which has no container,
    // the answer is 21.
    ASSERT_TRUE(call({"create", "2", kApp}).find("UUID"));
    EXPECT_EQ(call({"protect", "2", kApp, "3", "0", "1"}).uint64At("Result"), 1u);
    EXPECT_EQ(call({"protect", "2", kApp, "2", "0", "1"}).uint64At("Result"), 38u);
    EXPECT_EQ(call({"protect", "2", "com.example.none", "3", "0", "1"}).uint64At("Result"), 21u);
    EXPECT_EQ(call({"migrate"}).uint64At("Result"), 1u);
}

}  // namespace
}  // namespace hollet::testing
