// kestord's record and lookup operations as clients meet them: system app states, the
// uninstalled list, an app's metadata and placeholder metadata, ridar-app snapshots built by the
// helper as mobile, and the test exit. Apps are put in place through the container manager, as
// an install leaves them.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "common/archive/KeyedArchive.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "daemons/kestord/KestordTestSupport.h"
#include "libs/kestorinstall/KXBundleTestSupport.h"
#include "libs/kestorinstall/KXContainer.h"
#include "libs/kestorinstall/KXFileManager.h"
#include "platform/install/KXBundleMetadata.h"
#include "platform/install/KestorInstallerConnection.h"
#include "platform/icons/TestPng.h"
#include "platform/ipc/Peer.h"

namespace kestor::testing {
namespace {

namespace cm = platform::containermanager;
using platform::install::KXBundleMetadata;

// A 1x1 red RGBA PNG.
const common::Bytes kIconPng = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
                                0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00,
                                0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF,
                                0x89, 0x99, 0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

void chownTree(const stdfs::path& root, uid_t owner) {
    ASSERT_EQ(::lchown(root.c_str(), owner, owner), 0);
    for (const auto& e : stdfs::recursive_directory_iterator(root)) ASSERT_EQ(::lchown(e.path().c_str(), owner, owner), 0) << e.path();
}

class KestordRecordsTest : public KestordDeviceTest {
protected:
    void SetUp() override {
        KestordDeviceTest::SetUp();
        if (IsSkipped()) return;
        boot({"base", "holletd", "KestorHelperService", "kestord"});
        entitleForHollet();
        common::Array everything;
        for (const char* op : {"LookupUninstalled", "ClearUninstalled", "LookupSystemAppState", "UpdateSystemAppState", "GetAppMetadata",
                               "UpdatePlaceholderMetadata", "SnapshotWKApp", "UpdateMelodraMetadataForAppRegistry"})
            everything.emplace_back(op);
        client_ = probeAllowed(Value(std::move(everything)));
    }

    struct App {
        bool wristel = true;       // the app itself is a ridar app (its executable is hashed)
        bool vorodApp = false;     // it carries a second-generation ridar app
        bool icons = true;
        bool localizations = true;
        const common::Bytes* iconPng = &kIconPng;
    };
    // The app installed in its live bundle container, owned by kestord as an install leaves it;
    // the container's path.
    std::string installInPlace(const std::string& id, App app) {
        const std::string staged = "/private/var/tmp/staged/" + id + "/Companion.app";
        common::Dictionary info{{"CFBundleVersion", "7"}, {"CFBundleShortVersionString", "7.0"}, {"CFBundleDisplayName", "Companion"}};
        if (app.wristel) info["WKWristelApp"] = true;
        if (app.icons) info["CFBundleIconFile"] = "Icon.png";
        makeBundle(staged, id, info);
        if (app.icons) writeBytes(staged + "/Icon.png", *app.iconPng);
        if (app.localizations) {
            writeBundleFile(staged + "/en.lproj/InfoPlist.strings", "\"CFBundleDisplayName\" = \"Companion\";");
            writeBundleFile(staged + "/fr.lproj/InfoPlist.strings", "\"CFBundleDisplayName\" = \"Compagnon\";");
            writeBundleFile(staged + "/de.lproj/Other.strings", "not copied");
        }
        if (app.vorodApp) {
            const std::string wrist = staged + "/Vorod/Wrist.app";
            common::Dictionary wristInfo{{"WKWristelApp", true}, {"CFBundleDisplayName", "Wrist"}, {"CFBundleVersion", "3"},
                                         {"CFBundleShortVersionString", "3.0"}, {"MinimumOSVersion", "2.0"},
                                         {"UIDeviceFamily", common::Array{Value::int64(4)}}};
            if (app.icons) wristInfo["CFBundleIconFile"] = "Icon.png";
            makeBundle(wrist, id + ".wrist", wristInfo);
            if (app.icons) writeBytes(wrist + "/Icon.png", *app.iconPng);
            writeBundleFile(wrist + "/Resources/large.bin", std::string(256 * 1024, 'r'));
            writeBundleFile(wrist + "/Resources/small.txt", "small");
        }
        auto bundle = KXBundle::initWithBundleURL<KXExecutableBundle>(staged);
        EXPECT_TRUE(bundle) << bundle.error().description();
        auto container = KXBundleContainer::tempAppBundleContainerWithIdentifier(id);
        EXPECT_TRUE(container) << container.error().description();
        if (!bundle || !container) return "";
        EXPECT_TRUE((*container)->captureBundleByMoving(*bundle));
        EXPECT_TRUE((*container)->makeContainerLiveWithError());
        chownTree(host((*container)->containerURL()), 33);
        return (*container)->containerURL();
    }
    void writeBytes(const std::string& devicePath, const common::Bytes& bytes) {
        stdfs::create_directories(host(devicePath).parent_path());
        std::ofstream(host(devicePath), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::optional<KXBundleMetadata> metadataOf(const Value& reply) {
        const Value* archived = reply.find(pi::kReplyResultKey);
        if (!archived) return std::nullopt;
        auto metadata = KXBundleMetadata::fromArchivedValue(*archived);
        EXPECT_TRUE(metadata) << metadata.error().description();
        return metadata ? std::optional<KXBundleMetadata>(*metadata) : std::nullopt;
    }

    std::string client_;
};

TEST_F(KestordRecordsTest, AnIdentifierThatIsNoStringIsRefusedBeforeAnythingElse) {
    const Value notString = Value::int64(7);
    const std::vector<Call> calls{
        {pi::kGetAppMetadata, {notString}},
        {pi::kGetAppMetadata, {Value(common::Array{Value("com.example.a")})}},
        {pi::kUpdatePlaceholderMetadata, {notString, Value::int64(0), Value::int64(1), Value(), Value::int64(2)}},
        {pi::kUpdatePlaceholderMetadata, {Value(), Value::int64(0), Value::int64(1), Value(), Value::int64(2)}},
        {pi::kSnapshotWKApp, {notString, Value("/private/var/mobile/Snap"), Value()}},
        {pi::kUpdateSystemAppState, {notString, Value::int64(1)}},
    };
    std::vector<Value> answers;
    for (const Value& line : run(client_, calls))
        if (const Value* r = line.find("Reply")) answers.push_back(*r);
    ASSERT_EQ(answers.size(), calls.size()) << "kestord answered every call and is still there";
    for (std::size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(calls[i].selector);
        EXPECT_EQ(errorCode(answers[i]), 25) << json(answers[i]);
        EXPECT_NE(errorDescription(answers[i]).find("bundleID parameter was not a string"), std::string::npos) << errorDescription(answers[i]);
    }
}

TEST_F(KestordRecordsTest, SystemAppStatesAndTheUninstalledListAreReadAndChanged) {
    struct Step {
        std::int64_t state;
        std::int64_t code;
    };
    for (const Step& s : {Step{5, 0}, Step{6, 25}, Step{-1, 25}}) {
        SCOPED_TRACE(s.state);
        EXPECT_EQ(errorCode(reply(client_, {pi::kUpdateSystemAppState, {Value("com.example.builtin"), Value::int64(s.state)}})), s.code);
    }
    const Value refused = reply(client_, {pi::kUpdateSystemAppState, {Value("com.example.builtin"), Value::int64(-1)}});
    EXPECT_NE(errorDescription(refused).find("Unknown value for appState key : 18446744073709551615"), std::string::npos) << errorDescription(refused);
    EXPECT_EQ(errorCode(reply(client_, {pi::kUpdateSystemAppState, {Value("com.example.other"), Value::int64(3)}})), 0);

    Value states = reply(client_, {pi::kLookupSystemAppState, {Value()}});
    ASSERT_EQ(errorCode(states), 0) << json(states);
    EXPECT_EQ(*states.find(pi::kReplyResultKey),
              Value(common::Dictionary{{"com.example.builtin", Value::int64(5)}, {"com.example.other", Value::int64(3)}}));
    EXPECT_EQ(errorCode(reply(client_, {pi::kUpdateSystemAppState, {Value("com.example.builtin"), Value::int64(0)}})), 0);
    states = reply(client_, {pi::kLookupSystemAppState, {Value()}});
    EXPECT_EQ(*states.find(pi::kReplyResultKey), Value(common::Dictionary{{"com.example.other", Value::int64(3)}}));
    EXPECT_EQ(errorCode(reply(client_, {pi::kLookupSystemAppState, {Value("options")}})), 25);

    // A computer syncs apps with this device: its list of uninstalled apps is read and cleared.
    const std::string marker = "/private/var/mobile/Library/ApplicationSync";
    stdfs::create_directories(host(marker).parent_path());
    std::ofstream(host(marker)).close();
    const std::string list = std::string(kDataDirectory) + "/UninstalledApplications.plist";
    const Value dated(common::Date{1000.0});
    stdfs::create_directories(host(list).parent_path());
    ASSERT_TRUE(common::fs::writeFileAtomically(
        host(list), *common::plist::write(Value(common::Dictionary{{"com.example.gone", dated}, {"com.example.kept", dated}}), common::plist::Format::Xml),
        0644));
    chownTree(host(kDataDirectory), 33);
    const Value uninstalled = reply(client_, {pi::kLookupUninstalled, {Value()}});
    ASSERT_EQ(errorCode(uninstalled), 0) << json(uninstalled);
    // The probe prints dates as ISO 8601 text.
    const Value printed("2001-01-01T00:16:40Z");
    EXPECT_EQ(*uninstalled.find(pi::kReplyResultKey), Value(common::Dictionary{{"com.example.gone", printed}, {"com.example.kept", printed}}));
    EXPECT_EQ(errorCode(reply(client_, {pi::kClearUninstalledIdentifiers, {Value(common::Array{Value::int64(1)}), Value()}})), 25);
    EXPECT_EQ(errorCode(reply(client_, {pi::kClearUninstalledIdentifiers, {Value(common::Array{Value("com.example.gone")}), Value()}})), 0);
    EXPECT_EQ(*reply(client_, {pi::kLookupUninstalled, {Value()}}).find(pi::kReplyResultKey), Value(common::Dictionary{{"com.example.kept", printed}}));
}

TEST_F(KestordRecordsTest, AppMetadataStoresTheRidarExecutableHashOnceAndPlaceholderMetadataIsSaved) {
    const std::string container = installInPlace("com.example.wristel", {});
    ASSERT_FALSE(container.empty());
    const Value first = reply(client_, {pi::kGetAppMetadata, {Value("com.example.wristel")}});
    ASSERT_EQ(errorCode(first), 0) << json(first);
    const auto metadata = metadataOf(first);
    ASSERT_TRUE(metadata && metadata->wristelAppExecutableHash) << json(first);
    EXPECT_EQ(metadata->wristelAppExecutableHash->size(), 64u);
    auto stored = KXBundleMetadata::metadataFromURL(container + "/BundleMetadata.plist");
    ASSERT_TRUE(stored) << stored.error().description();
    EXPECT_EQ(stored->wristelAppExecutableHash, metadata->wristelAppExecutableHash);
    // Stored once: the next request answers from the record (a changed executable does not show).
    std::ofstream(host(container + "/Companion.app/exe"), std::ios::app) << "changed";
    EXPECT_EQ(metadataOf(reply(client_, {pi::kGetAppMetadata, {Value("com.example.wristel")}}))->wristelAppExecutableHash,
              metadata->wristelAppExecutableHash);

    // An app that is no ridar app: the metadata with code 85, and nothing logged for it.
    ASSERT_FALSE(installInPlace("com.example.plain", {.wristel = false}).empty());
    const Value plain = reply(client_, {pi::kGetAppMetadata, {Value("com.example.plain")}});
    EXPECT_EQ(errorCode(plain), 85) << json(plain);
    ASSERT_TRUE(metadataOf(plain));
    EXPECT_FALSE(metadataOf(plain)->wristelAppExecutableHash);
    EXPECT_EQ(logCount("Failed to calculate hash on wristel app executable for com.example.plain"), 0u);
    EXPECT_EQ(errorCode(reply(client_, {pi::kGetAppMetadata, {Value("com.example.missing")}})), 21) << "no container";

    // Placeholder metadata: type 0 saves the failure fields only, type 8 also the install type.
    const Value underlying = pi::encodeOptionalError(common::Error("SomeDomain", 9, "it failed"));
    ASSERT_EQ(errorCode(reply(client_, {pi::kUpdatePlaceholderMetadata,
                                        {Value("com.example.plain"), Value::int64(0), Value::int64(4), underlying, Value::int64(2)}})),
              0);
    auto plainContainer = KXBundleContainer::appBundleContainerWithIdentifier("com.example.plain", false, nullptr);
    ASSERT_TRUE(plainContainer);
    auto record = KXBundleMetadata::metadataFromURL((*plainContainer)->containerURL() + "/BundleMetadata.plist");
    ASSERT_TRUE(record) << record.error().description();
    EXPECT_EQ(record->placeholderFailureReason, 4u);
    EXPECT_EQ(record->placeholderFailureUnderlyingErrorSource, 2u);
    ASSERT_TRUE(record->placeholderFailureUnderlyingError);
    EXPECT_EQ(record->placeholderFailureUnderlyingError->domain(), "SomeDomain");
    EXPECT_EQ(record->installType, 0u);

    ASSERT_EQ(errorCode(reply(client_, {pi::kUpdatePlaceholderMetadata,
                                        {Value("com.example.plain"), Value::int64(8), Value::int64(5), Value(), Value::int64(1)}})),
              0);
    record = KXBundleMetadata::metadataFromURL((*plainContainer)->containerURL() + "/BundleMetadata.plist");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->installType, 8u);
    EXPECT_EQ(record->placeholderFailureReason, 5u);
    EXPECT_FALSE(record->placeholderFailureUnderlyingError);
    auto bundle = KXBundle::initWithBundleURL<KXExecutableBundle>((*plainContainer)->containerURL() + "/Companion.app");
    ASSERT_TRUE(bundle);
    EXPECT_EQ((*bundle)->lsInstallTypeWithError().value_or(0), 8u) << "the bundle carries the install type";
}

TEST_F(KestordRecordsTest, AFullSnapshotCopiesTheRidarAppBesideTheCompanionPlaceholderAsMobile) {
    const std::string container = installInPlace("com.example.companion", {.vorodApp = true});
    ASSERT_FALSE(container.empty());
    // The store's metadata file, as the registry's update leaves it.
    std::ofstream(host(container + "/MelodraMetadata.plist")) << "m";
    const std::string snapshots = "/private/var/mobile/Snapshots";
    stdfs::create_directories(host(snapshots));
    chownTree(host(snapshots), 501);

    const std::string destination = snapshots + "/full";
    const Value answer = reply(client_, {pi::kSnapshotWKApp, {Value("com.example.companion"), Value("file://" + destination), Value()}});
    ASSERT_EQ(errorCode(answer), 0) << json(answer) << helperLog();
    const Value* result = answer.find(pi::kReplyResultKey);
    ASSERT_TRUE(result && result->dictionary()) << json(answer);
    EXPECT_EQ(result->dictionary()->size(), 2u) << json(*result);
    EXPECT_EQ(*result->find("CFBundleIdentifier"), Value("com.example.companion.wrist"));
    EXPECT_GE(result->find("DiskUsageBytes")->asInt64().value_or(0), 256 * 1024);

    const std::string app = container + "/Companion.app";
    for (const char* item : {"Info.plist", "exe", "Icon.png", "Resources/large.bin", "Resources/small.txt"}) {
        SCOPED_TRACE(item);
        EXPECT_EQ(platform::testkit::readText(host(destination + "/Payload/Wrist.app/" + item)),
                  platform::testkit::readText(host(app + "/Vorod/Wrist.app/" + item)));
    }
    const std::string placeholder = destination + "/com.tamsor.kestor.companion_placeholder";
    EXPECT_EQ(platform::testkit::readText(host(placeholder + "/Info.plist")), platform::testkit::readText(host(app + "/Info.plist")));
    EXPECT_TRUE(stdfs::exists(host(placeholder + "/en.lproj/InfoPlist.strings")));
    EXPECT_EQ(platform::testkit::readText(host(placeholder + "/fr.lproj/InfoPlist.strings")), "\"CFBundleDisplayName\" = \"Compagnon\";");
    EXPECT_FALSE(stdfs::exists(host(placeholder + "/de.lproj"))) << "a localisation without InfoPlist.strings";
    const std::string icon = platform::testkit::readText(host(placeholder + "/Icon.png"));
    EXPECT_EQ(icon.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(platform::testkit::readText(host(destination + "/MelodraMetadata.plist")), "m");

    // The helper built it as mobile: everything it made belongs to mobile.
    for (const auto& e : stdfs::recursive_directory_iterator(host(destination))) {
        struct stat st {};
        ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 501u) << e.path();
    }

    // Once there, the destination is refused and left as it is.
    const Value again = reply(client_, {pi::kSnapshotWKApp, {Value("com.example.companion"), Value(destination), Value()}});
    EXPECT_EQ(errorCode(again), 84) << json(again);
    EXPECT_NE(errorDescription(again).find("Clone destination " + destination + " already exists."), std::string::npos) << errorDescription(again);
    EXPECT_EQ(platform::testkit::readText(host(destination + "/MelodraMetadata.plist")), "m");
}

TEST_F(KestordRecordsTest, APlaceholderSnapshotHoldsOnlyTheIconAndABinaryInfoPlist) {
    ASSERT_FALSE(installInPlace("com.example.light", {.vorodApp = true, .localizations = false}).empty());
    stdfs::create_directories(host("/private/var/mobile/Snapshots"));
    chownTree(host("/private/var/mobile/Snapshots"), 501);
    const std::string destination = "/private/var/mobile/Snapshots/light";
    const Value answer = reply(client_, {pi::kSnapshotWKApp, {Value("com.example.light"), Value(destination),
                                                               Value(common::Dictionary{{"CreatePlaceholderOption", true}, {"MaxWKVersion", "2.0"}})}});
    ASSERT_EQ(errorCode(answer), 0) << json(answer) << helperLog();

    const std::string placeholder = destination + "/Payload/Wrist.app";
    std::set<std::string> names;
    for (const auto& e : stdfs::directory_iterator(host(placeholder))) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"Icon.png", "Info.plist"}));
    const std::string infoBytes = platform::testkit::readText(host(placeholder + "/Info.plist"));
    EXPECT_TRUE(infoBytes.starts_with("bplist00")) << "a binary property list";
    auto info = plistAt(placeholder + "/Info.plist");
    ASSERT_TRUE(info);
    EXPECT_EQ(Value(*info), Value(common::Dictionary{{"CFBundleIdentifier", "com.example.light.wrist"},
                                                     {"CFBundleExecutable", "Placeholder"},
                                                     {"CFBundleIconFile", "Icon.png"},
                                                     {"CFBundleDisplayName", "Wrist"},
                                                     {"CFBundleVersion", "3"},
                                                     {"CFBundleShortVersionString", "3.0"},
                                                     {"WKWristelApp", true}}));
    const auto usage = static_cast<std::uint64_t>(answer.find(pi::kReplyResultKey)->find("DiskUsageBytes")->asInt64().value_or(0));
    std::uint64_t expected = 0;
    for (const char* f : {"Icon.png", "Info.plist"}) {
        struct stat st {};
        ASSERT_EQ(::stat(host(placeholder + "/" + f).c_str(), &st), 0);
        expected += static_cast<std::uint64_t>(st.st_blocks) * 512;
    }
    EXPECT_EQ(usage, expected);
    EXPECT_FALSE(stdfs::exists(host(destination + "/MelodraMetadata.plist"))) << "the container has none, and that is no failure";
    std::set<std::string> companion;
    for (const auto& e : stdfs::directory_iterator(host(destination + "/com.tamsor.kestor.companion_placeholder")))
        companion.insert(e.path().filename().string());
    EXPECT_EQ(companion, (std::set<std::string>{"Icon.png", "Info.plist"}));
}

// No icon, or one larger than an icon may be (a user's app can claim a huge one in a few hundred
// bytes: the helper allocates nothing for its pixels): the placeholders go without, the snapshot
// goes on.
TEST_F(KestordRecordsTest, WithoutIconsThePlaceholdersHoldOnlyTheirInfoPlistsAndTheSnapshotSucceeds) {
    const common::Bytes huge = platform::icons::testing::blankPng(30000, 30000, 1);
    struct Case {
        const char* identifier;
        App app;
    };
    for (const Case& c : {Case{"com.example.plainicons", {.vorodApp = true, .icons = false, .localizations = false}},
                          Case{"com.example.hugeicon", {.vorodApp = true, .localizations = false, .iconPng = &huge}}}) {
        SCOPED_TRACE(c.identifier);
        ASSERT_FALSE(installInPlace(c.identifier, c.app).empty());
        stdfs::create_directories(host("/private/var/mobile/Snapshots"));
        chownTree(host("/private/var/mobile/Snapshots"), 501);
        const std::string destination = "/private/var/mobile/Snapshots/" + std::string(c.identifier);
        const std::size_t logged = logCountIn(helperLog(), "perhaps it doesn't have an icon?");
        const Value answer = reply(client_, {pi::kSnapshotWKApp, {Value(c.identifier), Value(destination),
                                                                   Value(common::Dictionary{{"CreatePlaceholderOption", true}})}});
        ASSERT_EQ(errorCode(answer), 0) << json(answer);
        for (const char* folder : {"/Payload/Wrist.app", "/com.tamsor.kestor.companion_placeholder"}) {
            SCOPED_TRACE(folder);
            std::set<std::string> names;
            for (const auto& e : stdfs::directory_iterator(host(destination + folder))) names.insert(e.path().filename().string());
            EXPECT_EQ(names, (std::set<std::string>{"Info.plist"}));
        }
        EXPECT_EQ(logCountIn(helperLog(), "perhaps it doesn't have an icon?"), logged + 2) << "one line for each placeholder";
    }
}

TEST_F(KestordRecordsTest, ASnapshotWithoutItsRidarAppOrThatFailsMidwayAnswersItsError) {
    ASSERT_FALSE(installInPlace("com.example.norid", {}).empty());
    const std::string damaged = installInPlace("com.example.damaged", {.vorodApp = true});
    ASSERT_FALSE(damaged.empty());
    ASSERT_FALSE(installInPlace("com.example.second", {.vorodApp = true}).empty());
    stdfs::create_directories(host("/private/var/mobile/Snapshots"));
    chownTree(host("/private/var/mobile/Snapshots"), 501);

    EXPECT_EQ(errorCode(reply(client_, {pi::kSnapshotWKApp, {Value("com.example.norid"), Value("/private/var/mobile/Snapshots/a"), Value()}})), 85);
    // "1.0" asks for a first-generation ridar app only: this app has a second-generation one.
    EXPECT_EQ(errorCode(reply(client_, {pi::kSnapshotWKApp, {Value("com.example.second"), Value("/private/var/mobile/Snapshots/b"),
                                                              Value(common::Dictionary{{"MaxWKVersion", "1.0"}})}})),
              85);
    EXPECT_EQ(errorCode(reply(client_, {pi::kSnapshotWKApp, {Value("com.example.second"), Value("/private/var/mobile/Snapshots/c"),
                                                              Value(common::Dictionary{{"MaxWKVersion", Value::int64(1)}})}})),
              0)
        << "only the text \"1.0\" limits the generation";

    // A file mobile can neither link nor read stops the copy; what was made stays.
    ::chmod(host(damaged + "/Companion.app/Vorod/Wrist.app/Resources/small.txt").c_str(), 0600);
    const std::string destination = "/private/var/mobile/Snapshots/partial";
    const Value failed = reply(client_, {pi::kSnapshotWKApp, {Value("com.example.damaged"), Value(destination), Value()}});
    EXPECT_EQ(errorCode(failed), 4) << json(failed);
    EXPECT_NE(errorDescription(failed).find("Failed to hardlink copy"), std::string::npos) << errorDescription(failed);
    EXPECT_TRUE(stdfs::exists(host(destination + "/com.tamsor.kestor.companion_placeholder/Info.plist")));
    EXPECT_EQ(errorCode(reply(client_, {pi::kSnapshotWKApp, {Value("com.example.damaged"), Value(destination), Value()}})), 84);
}

// An update of a built-in app still being installed is a placeholder in a bundle container of
// its own: the parallel-placeholder uninstall destroys that container and reports the app,
// while the built-in bundle stays.
TEST_F(KestordRecordsTest, ABuiltInAppsParallelPlaceholderContainerIsDestroyed) {
    makeBundle("/Applications/Builtin.app", "com.example.builtin", {{"CFBundleExecutable", "Builtin"}, {"CFBundleVersion", "1"}});
    writeBundleFile("/Applications/Builtin.app/Builtin", "program");
    const std::string staged = "/private/var/tmp/staged/builtin/Builtin.app";
    makeBundle(staged, "com.example.builtin", {{"CFBundleExecutable", "Builtin"}, {"CFBundleVersion", "2"}});
    ASSERT_TRUE(KXFileManager::defaultManager().markBundleAsPlaceholder(staged));
    auto bundle = KXBundle::initWithBundleURL<KXExecutableBundle>(staged);
    ASSERT_TRUE(bundle) << bundle.error().description();
    auto container = KXBundleContainer::tempAppBundleContainerWithIdentifier("com.example.builtin");
    ASSERT_TRUE(container) << container.error().description();
    ASSERT_TRUE((*container)->captureBundleByMoving(*bundle));
    ASSERT_TRUE((*container)->makeContainerLiveWithError());
    const std::string placeholder = (*container)->containerURL();
    chownTree(host(placeholder), 33);

    const std::string uninstaller = probeAllowed(Value("UninstallForAppRegistry"));
    const Value answer = reply(uninstaller, {pi::kUninstallIdentifiers, {Value(common::Array{Value("com.example.builtin")}),
                                                                         Value(common::Dictionary{{"UninstallParallelPlaceholder", true}})}});
    ASSERT_EQ(errorCode(answer), 0) << json(answer) << daemonLog();
    const Value* removed = answer.find(pi::kReplyResultKey)->find("UninstalledAppInfoArray");
    ASSERT_TRUE(removed && removed->array() && removed->array()->size() == 1) << json(answer);
    EXPECT_EQ((*removed->array())[0].find("CFBundleIdentifier")->stringOr(""), "com.example.builtin");
    EXPECT_FALSE(stdfs::exists(host(placeholder))) << "the placeholder's container is destroyed";
    EXPECT_TRUE(stdfs::exists(host("/Applications/Builtin.app/Info.plist")));
    EXPECT_EQ(logCount("Uninstalling parallel placeholder for com.example.builtin at " + placeholder), 1u) << daemonLog();
}

TEST_F(KestordRecordsTest, TheClientLibraryReadsAnAppsRecordWithItsHashBytes) {
    ASSERT_FALSE(installInPlace("com.example.wristel", {}).empty());
    // This process as quarrishd: the container manager's client and kestord's, for app metadata.
    auto self = platform::ipc::openPidfd(::getpid());
    ASSERT_TRUE(self);
    ASSERT_THAT(platform::ipc::recordJobEntitlements(platform::ipc::uniqueProcessIdOf(self->borrow()),
                                                     {{std::string(cm::kEntitlementAllowed), true},
                                                      {std::string(pi::kAllowedSPIEntitlement), Value(common::Array{Value("GetAppMetadata")})}}),
                platform::testkit::Succeeded());
    auto metadata = platform::install::KestorCopyAppMetadata("com.example.wristel");
    ASSERT_TRUE(metadata) << metadata.error().description();
    ASSERT_TRUE(metadata->wristelAppExecutableHash);
    const auto bytes = metadata->wristelAppExecutableHashBytes();
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), 32u);
    char first[3];
    std::snprintf(first, sizeof first, "%02x", (*bytes)[0]);
    EXPECT_EQ(metadata->wristelAppExecutableHash->substr(0, 2), first);
    auto missing = platform::install::KestorCopyAppMetadata("com.example.missing");
    EXPECT_FALSE(missing);
}

TEST_F(KestordRecordsTest, DieForTestingEndsKestordWithStatusOneAndTheNextRequestStartsItAgain) {
    ASSERT_EQ(errorCode(reply(client_, {pi::kLookupSystemAppState, {Value()}})), 0);
    const pid_t running = device_->listedPid(kLabel);
    ASSERT_GT(running, 0);
    const std::string runner = probeAllowed(Value(common::Array{Value("UnitTestRunner")}));
    (void)platform::testkit::runTool({host(runner).string(), "--as", "33", "die"}, device_->root() / "probe.out");
    // The launcher's record of that process's end, not the job list: the probe's call after the
    // die, once its connection has seen the end, is a next request and may have started kestord
    // again already.
    EXPECT_TRUE(device_->waitForLogLine(device_->launcherLog(),
                                        std::string(kLabel) + " (pid " + std::to_string(running) + ") exited with status 1"))
        << platform::testkit::readText(device_->launcherLog()) << daemonLog();
    ASSERT_EQ(errorCode(reply(client_, {pi::kLookupSystemAppState, {Value()}})), 0);
    EXPECT_GT(device_->listedPid(kLabel), 0);
    EXPECT_NE(device_->listedPid(kLabel), running);
}

}  // namespace
}  // namespace kestor::testing
