// The per-operation entitlement check through real connections: each operation against each
// shape of "com.tamsor.private.kestor.allowedSPI", the install options' extra entitlement and
// argument checks, the reply after the delegate messages, and the test operation's exit.

#include "daemons/kestord/KestordTestSupport.h"

namespace kestor::testing {
namespace {

struct Operation {
    std::string_view selector;
    const char* value;  // the entitlement value it needs; none for the capability check
    common::Array arguments;  // arguments that pass its own checks
};

const std::vector<Operation>& operations() {
    const common::Array ids{Value("com.example.app")};
    static const std::vector<Operation> table{
        {pi::kInstallURL, "InstallForAppRegistry", {Value("/private/var/mobile/Media/App.zip"), Value(common::Dictionary{})}},
        {pi::kUninstallIdentifiers, "UninstallForAppRegistry", {Value(ids), Value()}},
        {pi::kLookupUninstalled, "LookupUninstalled", {Value()}},
        {pi::kClearUninstalledIdentifiers, "ClearUninstalled", {Value(ids), Value()}},
        {pi::kLookupSystemAppState, "LookupSystemAppState", {Value()}},
        {pi::kUpdateSystemAppState, "UpdateSystemAppState", {Value("com.example.app"), Value::int64(1)}},
        {pi::kFetchInstalledDeveloperApps, "CopyInstalledDeveloperAppsForAppRegistry", {Value("/Developer")}},
        {pi::kFetchInstalledApps, "CopyInstalledAppsForAppRegistry", {Value()}},
        {pi::kEnumerateInstalledApps, "EnumerateInstalledAppsForAppRegistry", {Value()}},
        {pi::kFetchDiskUsage, "CopyDiskUsageForAppRegistry", {Value(ids), Value()}},
        {pi::kProcessRestoredContainer, "ProcessRestoredContainer", {Value("com.example.app"), Value::int64(2), Value()}},
        {pi::kRegisterSafeHarbor, "RegisterSafeHarbor", {Value("/private/var/mobile/harbor"), Value("com.example.app"), Value::int64(2), Value()}},
        {pi::kRemoveSafeHarbor, "RemoveSafeHarbor", {Value("com.example.app"), Value::int64(2), Value()}},
        {pi::kListSafeHarbors, "CopySafeHarbors", {Value::int64(2), Value()}},
        {pi::kCheckCapabilities, nullptr, {Value(common::Array{}), Value()}},
        {pi::kUpdateMelodraMetadata, "UpdateMelodraMetadataForAppRegistry", {Value("com.example.app"), Value(), Value(common::Bytes{1, 2})}},
        {pi::kUpdatePlaceholderMetadata, "UpdatePlaceholderMetadata",
         {Value("com.example.app"), Value::uint64(0), Value::uint64(0), Value(), Value::uint64(0)}},
        {pi::kGetAppMetadata, "GetAppMetadata", {Value("com.example.app")}},
        {pi::kSnapshotWKApp, "SnapshotWKApp", {Value("com.example.app"), Value("/private/var/mobile/snap"), Value()}},
    };
    return table;
}

std::vector<Call> allCalls() {
    std::vector<Call> calls;
    for (const Operation& op : operations()) calls.push_back({op.selector, op.arguments});
    return calls;
}

std::vector<Value> replies(const std::vector<Value>& lines) {
    std::vector<Value> out;
    for (const Value& line : lines)
        if (const Value* r = line.find("Reply")) out.push_back(*r);
    return out;
}

class KestordEntitlementTest : public KestordDeviceTest {};

TEST_F(KestordEntitlementTest, EachOperationPassesOnlyForItsOwnValueAsAStringOrInAnArray) {
    boot();
    common::Array everyValue{Value("Other")};
    common::Dictionary everyKey;
    for (const Operation& op : operations())
        if (op.value) everyValue.push_back(Value(op.value)), everyKey[op.value] = true;
    // Each client makes every call on one connection; `permits` says which of them pass.
    struct Shape {
        std::string name;
        std::optional<Value> entitlement;  // none: not granted
        std::function<bool(const Operation&)> permits;
    };
    std::vector<Shape> shapes{
        {"absent", std::nullopt, [](const Operation&) { return false; }},
        {"an array with every value", Value(everyValue), [](const Operation&) { return true; }},
        {"an array without them", Value(common::Array{Value("Other")}), [](const Operation&) { return false; }},
        {"a dictionary of them", Value(everyKey), [](const Operation&) { return false; }},
        {"true", Value(true), [](const Operation&) { return false; }},
    };
    for (const Operation& own : operations()) {
        if (!own.value) continue;
        const std::string value = own.value;
        shapes.push_back({"the string " + value, Value(value), [value](const Operation& op) { return op.value == value; }});
    }
    for (const Shape& shape : shapes) {
        const std::string client = shape.entitlement ? probeAllowed(*shape.entitlement) : probe("kestor-unentitled");
        const auto answers = replies(run(client, allCalls()));
        ASSERT_EQ(answers.size(), operations().size()) << shape.name;
        for (std::size_t i = 0; i < answers.size(); ++i) {
            const Operation& op = operations()[i];
            SCOPED_TRACE(shape.name + " / " + std::string(op.selector));
            const Value& answer = answers[i];
            if (!op.value || shape.permits(op)) {
                EXPECT_NE(errorCode(answer), 2) << json(answer);
                continue;
            }
            EXPECT_EQ(errorCode(answer), 2) << json(answer);
            const std::string expected = "to have an entitlement named \"com.tamsor.private.kestor.allowedSPI\" with an array containing \"" +
                                         std::string(op.value) + "\" to call the Kestor SPI.";
            EXPECT_NE(errorDescription(answer).find(expected), std::string::npos) << errorDescription(answer);
            EXPECT_NE(errorDescription(answer).find("Process kestor-"), std::string::npos) << errorDescription(answer);
            EXPECT_EQ(*answer.find(pi::kReplyErrorKey)->find("Details")->find("LegacyErrorString"), Value("NotEntitled")) << json(answer);
        }
    }
}

TEST_F(KestordEntitlementTest, InstallChecksItsOptionsBeforeTheMigratorEntitlementAndTheURLLast) {
    boot();
    const std::string installer = probeAllowed(Value("InstallForAppRegistry"));
    const std::string migrator = probeAllowed(Value(common::Array{Value("InstallForAppRegistry"), Value("InstallForPivrantor")}));
    const Value url("/private/var/mobile/Media/App.zip");
    struct Case {
        const char* name;
        const std::string& client;
        common::Array arguments;
        std::int64_t code;
        const char* message;
    };
    const std::vector<Case> cases{
        {"options as an array", installer, {url, Value(common::Array{Value("VerifyForMigrator")})}, 25, "Options provided was not a dictionary"},
        {"VerifyForMigrator", installer, {url, Value(common::Dictionary{{"VerifyForMigrator", false}})}, 2, "\"InstallForPivrantor\""},
        {"SkipBlacklist", installer, {url, Value(common::Dictionary{{"SkipBlacklist", true}})}, 2, "\"InstallForPivrantor\""},
        {"migrator, no URL", migrator, {Value(), Value(common::Dictionary{{"VerifyForMigrator", true}})}, 25,
         "URL provided to install was not a URL or was nil"},
        {"a carrier bundle", installer, {url, Value(common::Dictionary{{"PackageType", "CarrierBundle"}})}, 25,
         "Installation of carrier bundles is now handled directly through Pelmora."},
        {"a relative path", installer, {Value("App.zip"), Value()}, 25, "URL provided to install was not a URL or was nil"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Value answer = reply(c.client, {pi::kInstallURL, c.arguments});
        EXPECT_EQ(errorCode(answer), c.code) << json(answer);
        EXPECT_NE(errorDescription(answer).find(c.message), std::string::npos) << errorDescription(answer);
    }
}

TEST_F(KestordEntitlementTest, ArgumentsOfTheWrongClassAreRefusedWithTheirOwnMessages) {
    boot();
    std::vector<const char*> all;
    for (const Operation& op : operations())
        if (op.value) all.push_back(op.value);
    common::Array values;
    for (const char* v : all) values.push_back(Value(v));
    const std::string client = probeAllowed(Value(values));
    struct Case {
        std::string_view selector;
        common::Array arguments;
        const char* message;
    };
    const std::vector<Case> cases{
        {pi::kUninstallIdentifiers, {Value(common::Array{Value("a"), Value::int64(1)}), Value()}, "Identifers provided was not an array of strings"},
        {pi::kLookupUninstalled, {Value("options")}, "Options provided was not a dictionary"},
        {pi::kClearUninstalledIdentifiers, {Value("not a list"), Value("options")}, "Options provided was not a dictionary"},
        {pi::kUpdateSystemAppState, {Value::int64(3), Value::int64(1)}, "bundleID parameter was not a string"},
        {pi::kUpdateSystemAppState, {Value("com.example.app"), Value::int64(-1)}, "Unknown value for appState key : 18446744073709551615"},
        {pi::kUpdateSystemAppState, {Value("com.example.app"), Value::int64(6)}, "Unknown value for appState key : 6"},
        // No number is no state (read as 0 it would remove the identifier), nor an install type.
        {pi::kUpdateSystemAppState, {Value("com.example.app"), Value()}, "appState parameter was not a number"},
        {pi::kUpdateSystemAppState, {Value("com.example.app"), Value("5")}, "appState parameter was not a number"},
        {pi::kUpdatePlaceholderMetadata, {Value("com.example.app"), Value("8"), Value::int64(0), Value(), Value::int64(0)},
         "installType parameter was not a number"},
        {pi::kUpdatePlaceholderMetadata, {Value("com.example.app"), Value::int64(0), Value(common::Array{}), Value(), Value::int64(0)},
         "failureReason parameter was not a number"},
        {pi::kUpdatePlaceholderMetadata, {Value("com.example.app"), Value::int64(0), Value::int64(0), Value(), Value()},
         "failureSource parameter was not a number"},
        {pi::kFetchInstalledDeveloperApps, {Value()}, "mountPath parameter was not a string"},
        {pi::kProcessRestoredContainer, {Value("com.example.app"), Value::int64(14), Value()},
         "Container type parameter did not correspond to a defined container content class."},
        {pi::kRegisterSafeHarbor, {Value::int64(1), Value("com.example.app"), Value::int64(2), Value()}, "Path parameter was not a string"},
        {pi::kListSafeHarbors, {Value::int64(0), Value(common::Array{})}, "Options parameter was not a dictionary"},
        {pi::kUpdateMelodraMetadata, {Value("com.example.app"), Value(), Value("not data")}, "plistData parameter was not a data object"},
        {pi::kSnapshotWKApp, {Value("com.example.app"), Value(), Value()}, "destURL parameter was not a URL"},
        {pi::kCheckCapabilities, {Value(common::Array{}), Value(true)}, "Options parameter was not a dictionary"},
    };
    std::vector<Call> calls;
    for (const Case& c : cases) calls.push_back({c.selector, c.arguments});
    const auto answers = replies(run(client, calls));
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].selector);
        EXPECT_EQ(errorCode(answers[i]), 25) << json(answers[i]);
        EXPECT_EQ(errorDescription(answers[i]), cases[i].message);
    }
}

TEST_F(KestordEntitlementTest, RepliesMarkedForCallbacksFollowTheDeliveryCompleteMessage) {
    boot();
    const std::string client = probeAllowed(Value(common::Array{Value("InstallForAppRegistry"), Value("GetAppMetadata")}));
    const auto lines = run(client, {{pi::kInstallURL, {Value("/private/var/mobile/App.zip"), Value()}},
                                    {pi::kGetAppMetadata, {Value("com.example.app")}}});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].find("DeliveryComplete")) << json(lines[0]);
    EXPECT_TRUE(lines[0].find("DeliveryComplete")->isNull());
    EXPECT_TRUE(lines[1].find("Reply")) << json(lines[1]);
    EXPECT_TRUE(lines[2].find("Reply")) << "an operation without callbacks sends no delivery message: " << json(lines[2]);
}

TEST_F(KestordEntitlementTest, OnlyTheUnitTestRunnerMayEndTheDaemon) {
    boot();
    const std::string refused = probe("kestor-unentitled");
    ASSERT_TRUE(reply(refused, {pi::kCheckCapabilities, {Value(common::Array{}), Value()}}).isDictionary());
    const pid_t running = device_->listedPid(kLabel);
    ASSERT_GT(running, 0);
    (void)platform::testkit::runTool({host(refused).string(), "--as", "33", "die"}, device_->root() / "probe.out");
    EXPECT_EQ(device_->listedPid(kLabel), running);
    EXPECT_EQ(logCount("requested that kestord exit"), 0u);

    const std::string runner = probeAllowed(Value(common::Array{Value("UnitTestRunner")}));
    (void)platform::testkit::runTool({host(runner).string(), "--as", "33", "die"}, device_->root() / "probe.out");
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return logCount("Unit test client kestor-client-") == 1; })) << daemonLog();
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return device_->listedPid(kLabel) != running; }));
}

TEST_F(KestordEntitlementTest, AnyClientMayCheckCapabilitiesAndAMalformedListIsAMismatch) {
    boot();
    const std::string client = probe("kestor-unentitled");
    const auto answers = replies(run(client, {{pi::kCheckCapabilities, {Value(common::Array{Value("nfc")}), Value()}},
                                              {pi::kCheckCapabilities, {Value(common::Dictionary{{"telephony", true}}), Value()}},
                                              {pi::kCheckCapabilities, {Value("nfc"), Value()}},
                                              {pi::kCheckCapabilities, {Value(common::Array{Value("nfc")}),
                                                                        Value(common::Dictionary{{"CFBundleIdentifier", "com.tamsor.Ulvo6Updater"}})}}}));
    ASSERT_EQ(answers.size(), 4u);
    for (const Value& a : answers) EXPECT_EQ(errorCode(a), 0) << json(a);
    EXPECT_EQ(*answers[0].find(pi::kReplyResultKey), Value(common::Dictionary{{"CapabilitiesMatch", true}}));
    EXPECT_EQ(*answers[1].find(pi::kReplyResultKey),
              Value(common::Dictionary{{"CapabilitiesMatch", false}, {"MismatchedCapabilities", common::Dictionary{{"telephony", false}}}}));
    EXPECT_EQ(*answers[2].find(pi::kReplyResultKey),
              Value(common::Dictionary{{"CapabilitiesMatch", false},
                                       {"MismatchedCapabilities", common::Dictionary{{"Bogus Capabilities Key", "Double-check Info.plist format"}}}}));
    EXPECT_EQ(*answers[3].find(pi::kReplyResultKey)->find("AppBlacklisted"), Value(true));
}

}  // namespace
}  // namespace kestor::testing
