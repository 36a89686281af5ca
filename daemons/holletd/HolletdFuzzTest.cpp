// Requests of every command with keys of every shape, from a fully entitled client: the daemon
// answers each, never ends, and writes nowhere but its container trees.

#include <random>

#include "daemons/holletd/HolletdTestSupport.h"

namespace hollet::testing {
namespace {

const std::vector<std::string_view> kKeys = {
    pc::kContainerClassKey, pc::kUserIdKey, pc::kIdentifierKey, pc::kUuidKey, pc::kTransientKey, pc::kCreateIfNecessaryKey,
    pc::kKeyKey, pc::kValueKey, pc::kInfoDictRequestedKey, pc::kOldContainerUuidKey, pc::kNewContainerUuidKey,
    pc::kOldContainerClassKey, pc::kNewContainerClassKey, pc::kOldContainerUserIdKey, pc::kNewContainerUserIdKey,
    pc::kOldIdentifierKey, pc::kNewIdentifierKey, pc::kContainerClassesArrayKey, pc::kUuidsArrayKey, pc::kUserIdsArrayKey,
    pc::kIdentifiersArrayKey, pc::kGroupIdentifierKey, pc::kCodeSigningInfoKey, pc::kOptionsDictionaryKey,
    pc::kDataProtectionClassKey, pc::kIsThirdPartyKey, pc::kRetryIfLockedKey, pc::kSourcePathKey, pc::kDestPathKey,
    pc::kIsRelativeKey};

const std::vector<std::string> kTexts = {"",      ".",        "..",        "/",         "a/../../b",        "../../../etc/passwd",
                                         "com.example.fuzz", "g.fuzz", "systemgroup.com.tamsor.lsd", "com.tamsor.tavrind",
                                         std::string(300, 'x'), "with\nnewline", "/private/var/mobile", "Library/../.."};

class Generator {
public:
    explicit Generator(std::uint32_t seed) : random_(seed) {}

    Value value(int depth = 0) {
        switch (pick(depth > 1 ? 6 : 8)) {
        case 0: return Value::uint64(pick(16));
        case 1: return Value::uint64(random_());
        case 2: return Value::int64(-static_cast<std::int64_t>(pick(1000)));
        case 3: return Value(kTexts[pick(kTexts.size())]);
        case 4: return Value(pick(2) == 0);
        case 5: return Value(pick(3) == 0 ? *common::Uuid::parse("00000000-0000-0000-0000-000000000000") : common::Uuid::random());
        case 6: {
            common::Array a;
            for (std::size_t i = 0, n = pick(4); i < n; ++i) a.push_back(value(depth + 1));
            return Value(std::move(a));
        }
        default: {
            common::Dictionary d;
            for (std::size_t i = 0, n = pick(4); i < n; ++i) d[std::string(kKeys[pick(kKeys.size())])] = value(depth + 1);
            return Value(std::move(d));
        }
        }
    }
    Value request() {
        common::Dictionary keys;
        for (std::size_t i = 0, n = pick(8); i < n; ++i) keys[std::string(kKeys[pick(kKeys.size())])] = value();
        // Mostly real commands, now and then one past the table.
        keys[std::string(pc::kCommandKey)] = pick(10) == 0 ? value() : Value::uint64(pick(pc::kCommandCount));
        return Value(std::move(keys));
    }

private:
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
    std::mt19937 random_;
};

// Every path in the root outside the container trees and the platform's own state.
std::set<std::string> outsideTheTrees(const stdfs::path& root) {
    std::set<std::string> out;
    for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::recursive_directory_iterator(); ++it) {
        const std::string relative = stdfs::relative(it->path(), root).string();
        if (relative == "private/var" || relative == ".platform" || relative.ends_with(".out")) {
            if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
            continue;
        }
        out.insert(relative);
    }
    return out;
}

class HolletFuzzTest : public HolletDeviceTest {};

TEST_F(HolletFuzzTest, RequestsOfAnyShapeAreAnsweredAndWriteOnlyInTheContainerTrees) {
    boot();
    const std::string client = probe("fuzzer", {{std::string(pc::kEntitlementAllowed), true},
                                                {std::string(pc::kEntitlementUserManagedAssets), true},
                                                {std::string(pc::kEntitlementDeleteContainerContent), true},
                                                {std::string(pc::kEntitlementStageSharedContent), true},
                                                {std::string(pc::kEntitlementNetworkExtension), true},
                                                {std::string(pc::kEntitlementPivrant), true},
                                                {std::string(pc::kEntitlementWipeContainer), common::Array{"com.example.fuzz"}}});
    ASSERT_EQ(replyError(createOrLookup(client, 2, "com.example.fuzz")), 1u);
    ASSERT_EQ(replyError(createOrLookup(client, 4, "com.example.fuzz")), 1u);
    const std::set<std::string> before = outsideTheTrees(device_->root());

    Generator generate(20261227);
    for (int batch = 0; batch < 8; ++batch) {
        std::vector<Value> requests;
        for (int i = 0; i < 40; ++i) requests.push_back(generate.request());
        const std::vector<Value> replies = sendAll(client, requests);
        ASSERT_EQ(replies.size(), requests.size());
        for (std::size_t i = 0; i < replies.size(); ++i)
            ASSERT_NE(replyError(replies[i]), 0u) << json(requests[i]) << " -> " << json(replies[i]);
    }
    EXPECT_EQ(sendForError(client, request(pc::Command::InvalidateCodeSigningInfo)), 1u);
    EXPECT_EQ(logCount("Got exception"), 0u);
    std::istringstream launcher(platform::testkit::readText(device_->launcherLog()));
    for (std::string line; std::getline(launcher, line);)
        EXPECT_FALSE(line.find("com.tamsor.holletd") != std::string::npos && line.find("killed by signal") != std::string::npos) << line;
    EXPECT_EQ(outsideTheTrees(device_->root()), before);
}

}  // namespace
}  // namespace hollet::testing
