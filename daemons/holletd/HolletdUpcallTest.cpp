// The sandbox's container upcall: a sandboxed job's start, crafted requests from the kernel's
// stand-in, and a sender that is not the kernel.

#include "daemons/holletd/HolletdTestSupport.h"
#include "platform/launch/LaunchProtocol.h"

namespace hollet::testing {
namespace {

class HolletUpcallTest : public HolletDeviceTest {
protected:
    void SetUp() override {
        HolletDeviceTest::SetUp();
        boot();
    }
    Value upcall(const std::string& description) {
        auto ran = device_->zidevectl({"upcall", description});
        EXPECT_EQ(ran.status, 0) << ran.output;
        auto lines = parseLines(ran.output);
        return lines.empty() ? Value() : lines.front();
    }
    std::optional<std::int64_t> returnCode(const std::string& description) {
        const Value answer = upcall(description);
        EXPECT_EQ(answer.boolAt("Answered"), true) << json(answer);
        return answer.int64At("ReturnCode");
    }
};

TEST_F(HolletUpcallTest, ASandboxedJobStartsWithItsContainersMadeAndExported) {
    const stdfs::path environment = device_->root() / "sandboxed.env";
    common::Dictionary stanza{{std::string(platform::launch::protocol::kSandboxContainerIdKey), "com.example.sandboxed"},
                              {std::string(platform::launch::protocol::kSandboxPersonaKey), Value::uint32(501)},
                              {std::string(platform::launch::protocol::kSandboxAppGroupsKey), common::Array{"g.two", "g.one"}},
                              {std::string(platform::launch::protocol::kSandboxSystemGroupsKey),
                               common::Array{"systemgroup.com.tamsor.lsd"}}};
    ASSERT_TRUE(device_->writeSampleJob("com.example.sandboxed", {"env", environment.string()},
                                        {{std::string(platform::launch::protocol::kSandboxContainerKey), std::move(stanza)},
                                         {"RunAtLoad", true}}));
    ASSERT_EQ(device_->zidevectl({"load", "/System/Library/ZideveDaemons/com.example.sandboxed.plist"}).status, 0);
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return platform::testkit::readText(environment).find("TMPDIR=") != std::string::npos; }))
        << platform::testkit::readText(device_->launcherLog());

    const std::string env = "\n" + platform::testkit::readText(environment);
    auto variable = [&](const std::string& name) {
        const auto at = env.find("\n" + name + "=");
        if (at == std::string::npos) return std::string();
        const auto start = at + name.size() + 2;
        return env.substr(start, env.find('\n', start) - start);
    };
    const std::string data = variable(platform::launch::protocol::kSandboxDataContainerVariable);
    EXPECT_EQ(stdfs::path(data).parent_path(), stdfs::path(kAppDataRoot)) << env;
    EXPECT_EQ(variable("HOME"), host(kMobileHome).string());
    EXPECT_EQ(variable("TMPDIR"), host(data + "/tmp").string());
    EXPECT_TRUE(stdfs::is_directory(host(data + "/tmp")));
    const std::string first = variable(std::string(platform::launch::protocol::kSandboxAppGroupVariablePrefix) + "0");
    EXPECT_TRUE(first.starts_with("g.one=/private/var/mobile/Containers/Shared/AppGroup/")) << env;
    EXPECT_TRUE(stdfs::is_directory(host(first.substr(first.find('=') + 1))));
    EXPECT_TRUE(variable(std::string(platform::launch::protocol::kSandboxAppGroupVariablePrefix) + "1").starts_with("g.two="));
    const std::string lsd = variable(std::string(platform::launch::protocol::kSandboxSystemGroupVariablePrefix) + "0");
    EXPECT_TRUE(lsd.starts_with("systemgroup.com.tamsor.lsd=/private/var/containers/Shared/SystemGroup/")) << env;
}

TEST_F(HolletUpcallTest, CraftedRequestsGetTheServersCodes) {
    struct Case {
        const char* description;
        std::int64_t code;
    };
    const Case cases[] = {
        {R"({"Items": [{"Key": 8, "String": "x"}]})", 4},  // an item key the server does not know
        {R"({"Bits": 0})", -304},                           // not complex
        {R"({"Size": 48})", -304},
        {R"({"Descriptors": 0, "Memory": false})", -304},
        {R"({"Length": 3})", -300},  // the length field differs from the memory's
        {R"({"TrailerSize": 16})", -309},
        {R"({"TrailerType": 1})", -309},
    };
    for (const Case& c : cases) EXPECT_EQ(returnCode(c.description), c.code) << c.description;
    // The routine's next id is known but not served: no answer at all.
    EXPECT_EQ(upcall(R"({"Id": 322514901})").boolAt("Answered"), false);
    // A good request still works after all of them.
    const Value good = upcall(R"({"Items": [{"Key": 1, "String": "com.example.crafted"}, {"Key": 3, "UInt32": 501}]})");
    EXPECT_EQ(good.int64At("ReturnCode"), 0) << json(good);
    EXPECT_EQ(good.uint64At("Status"), 1u) << json(good);
}

TEST_F(HolletUpcallTest, AnUpcallFromAnyoneButTheKernelIsRefusedAndMakesNothing) {
    const std::string client = allowedProbe();
    auto ran = runProbe(client, {"upcall", R"({"Items": [{"Key": 1, "String": "com.example.forged"}, {"Key": 3, "UInt32": 501}]})"});
    ASSERT_EQ(ran.status, 0) << ran.output;
    const auto lines = parseLines(ran.output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().int64At("ReturnCode"), 5) << ran.output;
    EXPECT_FALSE(lines.front().find("DataContainer"));
    EXPECT_FALSE(stdfs::exists(host(kAppDataRoot)) && !stdfs::is_empty(host(kAppDataRoot)));
}

}  // namespace
}  // namespace hollet::testing
