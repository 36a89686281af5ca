// iconfetchd as its clients, the phone and the purge service meet it: a booted device with the
// paired-device link, the daemon started by its first client (the test client, with the
// entitlement each case gives it), by the phone's traffic or by a purge request, and the phone
// scripted on the second root.

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "daemons/iconfetchd/YRGProtocol.h"
#include "libs/messages/iconfetch/IconChannelMessages.msg.h"
#include "platform/appregistry/AppRegistrySimulator.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/companion/PairedDeviceRegistry.h"
#include "platform/device/Device.h"
#include "platform/icons/ResourceGrabber.h"
#include "platform/pb/tests/HexBytes.h"
#include "platform/purgeable/PurgeClient.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/LineProcess.h"
#include "platform/testkit/Processes.h"
#include "tests/peers/phone/PhonePeer.h"

namespace iconfetchd {
namespace {

namespace companion = platform::companion;
using namespace std::chrono_literals;
using companion::IncomingMessage;

constexpr auto kWait = std::chrono::seconds(20);
constexpr const char* kEntitlementLine = "No entitlement com.tamsor.tiklo.tikloresourcegrabber";

std::string hex(const common::Bytes& bytes) {
    std::string out;
    char byte[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(byte, sizeof byte, "%02x", b);
        out += byte;
    }
    return out;
}

bool isRequestOfType(const IncomingMessage& message, std::uint16_t type) {
    return message.kind == companion::MessageKind::Protobuf && !message.isResponse && message.type == type;
}

bool isResponseOfType(const IncomingMessage& message, std::uint16_t type) {
    return message.kind == companion::MessageKind::Protobuf && message.isResponse && message.type == type;
}

class IconFetchEndToEndTest : public ::testing::Test {
protected:
    static platform::testkit::DeviceOptions options() {
        platform::testkit::DeviceOptions options;
        options.components = {"iconfetchd"};
        options.companion = true;
        options.linkComponents = true;
        return options;
    }
    void SetUp() override {
        ASSERT_TRUE(device_.boot());
        ASSERT_TRUE(platform::testkit::waitUntil([&] {
            auto phone = peers::phone::PhonePeer::connect(common::fs::platformStateDir() / "companion-phone", std::string(kChannel));
            if (phone) phone_ = std::move(*phone);
            return phone_ != nullptr;
        }));
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "iconfetchd:\n" << platform::testkit::readText(device_.jobLog(kJobLabel)) << "\n";
        clients_.clear();
        phone_.reset();
        device_.shutdown();
    }

    // A client asking for each (bundle identifier, variant, time-out) of `asks`, with
    // `entitlement` as its value of the client entitlement (none: without it).
    platform::testkit::LineProcess& client(std::vector<std::string> asks, std::optional<common::Value> entitlement = common::Value(true)) {
        common::Dictionary entitlements;
        if (entitlement) entitlements[std::string(kClientEntitlement)] = *entitlement;
        std::vector<std::string> args{ICONFETCHD_TEST_CLIENT};
        args.insert(args.end(), asks.begin(), asks.end());
        clients_.push_back(platform::testkit::LineProcess::spawn(args, entitlements));
        return *clients_.back();
    }
    std::optional<IncomingMessage> phoneReceivesRequest(std::uint16_t type, std::chrono::milliseconds wait = kWait) {
        return phone_->awaitMessage([type](const IncomingMessage& m) { return isRequestOfType(m, type); }, wait);
    }
    // The phone's answer to a wrist request of type 0 (no data: a response without a resource).
    void phoneAnswers(const IncomingMessage& request, std::optional<common::Bytes> icon) {
        iconfetch::YRGPBResourceResponse response;
        if (icon) response.setResource(*icon);
        ASSERT_TRUE(phone_->sendResponse(response.data(), kResourceMessageType, request.context.outgoingResponseIdentifier));
    }
    bool logged(std::string_view text, std::chrono::milliseconds wait = kWait) {
        return device_.waitForLogLine(device_.jobLog(kJobLabel), text, wait);
    }
    std::string log() { return platform::testkit::readText(device_.jobLog(kJobLabel)); }
    std::size_t timesLogged(std::string_view text) {
        const std::string all = log();
        std::size_t n = 0;
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }
    // True when the phone holds no unread request of `type` from the wrist, once a round trip
    // of its own has come back: everything the wrist sent before its answer has arrived.
    bool noFurtherRequest(std::uint16_t type) {
        iconfetch::YRGPBResourceRequest ask;
        ask.setBundleID("com.example.roundtrip");
        ask.setType(kResourceTypeIcon);
        ask.setIconVariant(0);
        if (!phoneAsks(ask.data())) return false;
        return !phoneReceivesRequest(type, 0ms);
    }
    std::optional<std::string> storePath() {
        std::optional<std::string> path;
        companion::PairedDeviceRegistry::shared().waitForPairingStorePathPairingID(
            [&](const std::optional<std::string>& p, const std::optional<common::Uuid>&) { path = p; });
        return path;
    }
    // A built-in or user app of the wrist device with an Info.plist (its "HQAppTags" when given)
    // and, with `icon`, an Icon.png of those bytes.
    void installApp(const std::string& bundleID, const char* type, std::optional<std::vector<std::string>> tags = std::nullopt,
                    std::optional<common::Bytes> icon = std::nullopt) {
        const std::string bundle = "/Applications/" + bundleID + ".app";
        std::filesystem::create_directories(device_.host(bundle));
        common::Dictionary info{{"CFBundleIdentifier", common::Value(bundleID)}};
        if (tags) info["HQAppTags"] = common::Value(common::Array(tags->begin(), tags->end()));
        ASSERT_TRUE(platform::testkit::writePlistFile(device_.host(bundle + "/Info.plist"), common::Value(info)));
        if (icon) {
            ASSERT_TRUE(common::fs::writeFileAtomically(device_.host(bundle + "/Icon.png"), *icon, 0644));
        }
        platform::appregistry::ApplicationProxy proxy;
        proxy.bundleIdentifier = bundleID;
        proxy.applicationType = type;
        proxy.bundleURL = bundle;
        ASSERT_TRUE(platform::appregistry::AppRegistrySimulator::install({proxy}));
    }
    // The phone asks the wrist for one icon (a type-0 request of these bytes) and gets its answer.
    std::optional<IncomingMessage> phoneAsks(const common::Bytes& request, std::uint16_t type = kResourceMessageType) {
        auto sent = phone_->sendProtobuf(request, type,
                                         {{std::string(companion::kSendMessageOptionExpectsPeerResponseKey), common::Value(true)}});
        EXPECT_TRUE(sent);
        if (!sent) return std::nullopt;
        return phone_->awaitMessage([&](const IncomingMessage& m) {
            return isResponseOfType(m, type) && m.context.incomingResponseIdentifier == *sent;
        });
    }

    platform::testkit::Device device_{options()};
    std::unique_ptr<peers::phone::PhonePeer> phone_;
    std::vector<std::unique_ptr<platform::testkit::LineProcess>> clients_;
};

TEST_F(IconFetchEndToEndTest, AnEntitledClientGetsThePhonesIconOnceAskedAndThenFromTheCache) {
    auto& first = client({"com.example.phoneapp", "5", "3.5"});
    auto request = phoneReceivesRequest(kResourceMessageType);
    ASSERT_TRUE(request);
    auto asked = iconfetch::YRGPBResourceRequest::fromData(request->data);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->bundleID(), "com.example.phoneapp");
    EXPECT_EQ(asked->type(), kResourceTypeIcon);
    EXPECT_TRUE(asked->hasIconVariant());
    EXPECT_EQ(asked->iconVariant(), 5);
    EXPECT_FALSE(asked->hasScreenScale());
    EXPECT_EQ(request->priority, kMessagePriority);
    EXPECT_EQ(request->options.at(std::string(companion::kSendMessageOptionTimeoutKey)).asDouble(), 3.5);
    EXPECT_EQ(request->options.at(std::string(companion::kSendMessageOptionExpectsPeerResponseKey)), common::Value(true));
    EXPECT_TRUE(request->context.expectsPeerResponse);
    const common::Bytes icon{0x89, 'P', 'N', 'G', 1, 2, 3};
    phoneAnswers(*request, icon);
    EXPECT_EQ(first.readLine(), "icon: " + hex(icon));
    EXPECT_TRUE(noFurtherRequest(kResourceMessageType)) << "the ask went out more than once";
    // Stored under the pairing once the client has its answer.
    auto path = storePath();
    ASSERT_TRUE(path);
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return platform::icons::IconCache::lookUp(5, "com.example.phoneapp", *path) == icon; }));

    // The second ask is answered from the cache with no message sent, the phone nearby or away.
    auto& second = client({"com.example.phoneapp", "5", "3.5"});
    EXPECT_EQ(second.readLine(), "icon: " + hex(icon));
    EXPECT_TRUE(noFurtherRequest(kResourceMessageType));
    ASSERT_TRUE(phone_->setLinkUp(false));
    auto& third = client({"com.example.phoneapp", "5", "3.5"});
    EXPECT_EQ(third.readLine(), "icon: " + hex(icon));
}

TEST_F(IconFetchEndToEndTest, AClientWithoutATrueNumberEntitlementIsRefused) {
    struct Case {
        std::optional<common::Value> entitlement;
        bool admitted;
    } cases[] = {
        {common::Value(false), false}, {common::Value("YES"), false}, {std::nullopt, false},
        {common::Value(0), false},     {common::Value(1), true},
    };
    auto refusalsLogged = [&] {
        const std::string text = log();
        std::size_t n = 0;
        for (auto at = text.find(kEntitlementLine); at != std::string::npos; at = text.find(kEntitlementLine, at + 1)) ++n;
        return n;
    };
    for (const Case& c : cases) {
        const std::string label = c.entitlement ? c.entitlement->description() : "missing";
        ASSERT_TRUE(phone_->setLinkUp(false));  // an admitted client gets nothing, at once
        const std::size_t before = refusalsLogged();
        auto line = client({"com.example.phoneapp", "0", "1"}, c.entitlement).readLine();
        ASSERT_TRUE(line) << label;
        if (c.admitted) {
            EXPECT_EQ(*line, "none") << label;
            continue;
        }
        EXPECT_TRUE(line->starts_with("error:")) << label << ": " << *line;
        EXPECT_TRUE(platform::testkit::waitUntil([&] { return refusalsLogged() > before; })) << label;
    }
    EXPECT_FALSE(phoneReceivesRequest(kResourceMessageType, 0ms));
}

TEST_F(IconFetchEndToEndTest, NoIconWhileThePhoneIsAwayOrUnpaired) {
    ASSERT_TRUE(phone_->setLinkUp(false));
    EXPECT_EQ(client({"com.example.away", "1", "2"}).readLine(), "none");
    EXPECT_TRUE(logged("not connected to paired device, will not request icon for"));
    ASSERT_TRUE(phone_->setLinkUp(true));

    // An icon cached for this pairing is not given once the phone is unpaired.
    auto path = storePath();
    ASSERT_TRUE(path);
    ASSERT_TRUE(platform::icons::IconCache::store({7}, 1, "com.example.cached", *path));
    ASSERT_TRUE(phone_->unpairDevice());
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return !storePath(); }));
    EXPECT_EQ(client({"com.example.cached", "1", "2"}).readLine(), "none");
    EXPECT_TRUE(logged("no paired device store path, cannot retrieve icon for"));
    EXPECT_FALSE(phoneReceivesRequest(kResourceMessageType, 0ms));
}

TEST_F(IconFetchEndToEndTest, ASilentPhoneYieldsNothingAfterTwiceTheTimeOutAndItsLateAnswerFindsNoRequest) {
    auto& asking = client({"com.example.silent", "2", "30"});
    auto request = phoneReceivesRequest(kResourceMessageType);
    ASSERT_TRUE(request);
    ASSERT_TRUE(device_.simulator().advanceClocks(59));
    EXPECT_FALSE(asking.readLine(300ms));
    ASSERT_TRUE(device_.simulator().advanceClocks(2));
    EXPECT_EQ(asking.readLine(), "none");
    EXPECT_TRUE(logged("timeout fired"));
    phoneAnswers(*request, common::Bytes{1});
    EXPECT_TRUE(logged("no request for response " + request->context.outgoingResponseIdentifier));
    auto path = storePath();
    ASSERT_TRUE(path);
    EXPECT_FALSE(platform::icons::IconCache::lookUp(2, "com.example.silent", *path));
}

TEST_F(IconFetchEndToEndTest, AFailedSendAnswersNothingAtOnce) {
    ASSERT_TRUE(phone_->failNextWristSends(companion::LinkError::NotConnected, 1, std::string(kChannel)));
    EXPECT_EQ(client({"com.example.dropped", "3", "600"}).readLine(), "none");
    EXPECT_TRUE(logged("failed to send"));
}

TEST_F(IconFetchEndToEndTest, TwoClientsAtOnceMakeTwoRequestsEachAnsweredOnce) {
    auto& one = client({"com.example.one", "4", "60"});
    auto& two = client({"com.example.two", "4", "60"});
    auto first = phoneReceivesRequest(kResourceMessageType);
    auto second = phoneReceivesRequest(kResourceMessageType);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->context.outgoingResponseIdentifier, second->context.outgoingResponseIdentifier);
    // Asked after them and never answered: its abort timer falls due after theirs.
    auto& unanswered = client({"com.example.unanswered", "4", "60"});
    ASSERT_TRUE(phoneReceivesRequest(kResourceMessageType));
    // Each answer goes to the client whose request it names.
    for (const auto& request : {*first, *second}) {
        auto asked = iconfetch::YRGPBResourceRequest::fromData(request.data);
        ASSERT_TRUE(asked);
        phoneAnswers(request, common::Bytes(asked->bundleID()->begin(), asked->bundleID()->end()));
    }
    const std::string oneBytes = "com.example.one", twoBytes = "com.example.two";
    EXPECT_EQ(one.readLine(), "icon: " + hex(common::Bytes(oneBytes.begin(), oneBytes.end())));
    EXPECT_EQ(two.readLine(), "icon: " + hex(common::Bytes(twoBytes.begin(), twoBytes.end())));
    // A second answer to the first request is logged and dropped.
    phoneAnswers(*first, common::Bytes{9});
    EXPECT_TRUE(logged("no request for response " + first->context.outgoingResponseIdentifier));
    // Past every abort timer only the unanswered ask times out: the answered ones end once.
    ASSERT_TRUE(device_.simulator().advanceClocks(121));
    EXPECT_EQ(unanswered.readLine(), "none");
    EXPECT_EQ(timesLogged("timeout fired"), 1u);
}

TEST_F(IconFetchEndToEndTest, ThePhoneGetsTheIconsOfTheWristsAppsOrNoResource) {
    const common::Bytes icon = platform::icons::madeUpIcon("bundled", 8);
    installApp("com.example.wrist", platform::appregistry::kSystemApplicationType, std::nullopt, icon);
    auto request = [](const char* bundleID, std::int32_t type, std::int32_t variant) {
        iconfetch::YRGPBResourceRequest r;
        r.setBundleID(bundleID);
        r.setType(type);
        r.setIconVariant(variant);
        return r.data();
    };
    auto found = phoneAsks(request("com.example.wrist", kResourceTypeIcon, 3));
    ASSERT_TRUE(found);
    auto answer = iconfetch::YRGPBResourceResponse::fromData(found->data);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->resource(), icon);
    EXPECT_EQ(found->priority, kMessagePriority);
    EXPECT_TRUE(logged("Responding to remote request: found"));

    iconfetch::YRGPBResourceRequest typeOnly;
    typeOnly.setType(0);
    ASSERT_EQ(hex(typeOnly.data()), "1000");
    for (const common::Bytes& unanswerable : {request("com.example.missing", kResourceTypeIcon, 3),
                                              request("com.example.wrist", 2, 3), request("com.example.wrist", 0, 3),
                                              typeOnly.data()}) {
        auto none = phoneAsks(unanswerable);
        ASSERT_TRUE(none) << hex(unanswerable);
        EXPECT_TRUE(none->data.empty()) << hex(unanswerable);
    }
    EXPECT_TRUE(logged("Responding to remote request: not found"));
}

TEST_F(IconFetchEndToEndTest, AFullSyncRequestGetsEveryShownBuiltInAppInEachVariant) {
    installApp("com.example.plain", platform::appregistry::kSystemApplicationType);
    installApp("com.example.hidden", platform::appregistry::kSystemApplicationType, std::vector<std::string>{"hidden"});
    installApp("com.example.docked", platform::appregistry::kSystemApplicationType,
               std::vector<std::string>{"hidden", "showInDockSettings"});
    installApp("com.example.user", platform::appregistry::kUserApplicationType);
    // Unpacked and packed variants [5, 7], and a variant no icon has.
    for (const char* variants : {"08 05 08 07", "0A 02 05 07"}) {
        auto answer = phoneAsks(pbtest::hexBytes(variants), kFullSyncMessageType);
        ASSERT_TRUE(answer) << variants;
        auto response = iconfetch::YRGPBFullSyncResponse::fromData(answer->data);
        ASSERT_TRUE(response);
        std::vector<std::pair<std::string, std::int32_t>> icons;
        for (std::size_t i = 0; i < response->iconsCount(); ++i) {
            const auto& icon = response->iconsAtIndex(i);
            icons.emplace_back(*icon->bundleID(), icon->iconVariant());
            EXPECT_EQ(icon->dataField(), platform::icons::madeUpIcon(*icon->bundleID(), *platform::icons::iconVariantSize(icon->iconVariant())));
        }
        EXPECT_EQ(icons, (std::vector<std::pair<std::string, std::int32_t>>{
                             {"com.example.plain", 5}, {"com.example.plain", 7}, {"com.example.docked", 5}, {"com.example.docked", 7}}))
            << variants;
    }
    auto noVariants = phoneAsks({}, kFullSyncMessageType);
    ASSERT_TRUE(noVariants);
    EXPECT_TRUE(noVariants->data.empty());
    auto unrenderable = phoneAsks({0x08, 0x63}, kFullSyncMessageType);  // variant 99
    ASSERT_TRUE(unrenderable);
    EXPECT_TRUE(unrenderable->data.empty());
    EXPECT_TRUE(logged("Could NOT retrieve variant[0]=99 for"));
}

TEST_F(IconFetchEndToEndTest, AMalformedFullSyncRequestIsDroppedAsAFailedAnswer) {
    // Variants whose packed run claims five bytes and holds one.
    auto sent = phone_->sendProtobuf(pbtest::hexBytes("0A 05 01"), kFullSyncMessageType,
                                     {{std::string(companion::kSendMessageOptionExpectsPeerResponseKey), common::Value(true)}});
    ASSERT_TRUE(sent);
    EXPECT_TRUE(logged("Could not parse incoming full sync request; dropped"));
    EXPECT_TRUE(logged("Full sync request failed com.tamsor.TikloResourceGrabber 1: request could not be parsed"));
    EXPECT_TRUE(noFurtherRequest(kFullSyncMessageType));
    EXPECT_FALSE(phone_->awaitMessage(
        [&](const IncomingMessage& m) { return isResponseOfType(m, kFullSyncMessageType) && m.context.incomingResponseIdentifier == *sent; },
        0ms));
}

TEST_F(IconFetchEndToEndTest, AFullSyncResponseFromThePhoneFillsTheCacheEvenWithNoneAsked) {
    auto response = [](const std::string& bundleID) {
        iconfetch::YRGPBFullSyncResponse response;
        for (std::int32_t variant : {5, 7}) {
            auto icon = std::make_shared<iconfetch::YRGPBIcon>();
            icon->setBundleID(bundleID);
            icon->setIconVariant(variant);
            icon->setData(common::Bytes{static_cast<std::uint8_t>(variant)});
            response.addIcons(icon);
        }
        return response.data();
    };
    ASSERT_TRUE(phone_->sendResponse(response("com.example.phone"), kFullSyncMessageType, "unasked"));
    EXPECT_TRUE(logged("Asked to handle full sync with mismatched identifer"));
    ASSERT_TRUE(phone_->setLinkUp(false));
    EXPECT_EQ(client({"com.example.phone", "7", "1"}).readLine(), "icon: 07");
    EXPECT_EQ(client({"com.example.phone", "5", "1"}).readLine(), "icon: 05");
    ASSERT_TRUE(phone_->setLinkUp(true));

    // Unpaired, each icon still goes to the cache, with no store path, which keeps none.
    ASSERT_TRUE(phone_->unpairDevice());
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return !storePath(); }));
    ASSERT_TRUE(phone_->sendResponse(response("com.example.unpaired"), kFullSyncMessageType, "unasked"));
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return timesLogged("could not cache the icon for") == 2; }));
}

TEST_F(IconFetchEndToEndTest, OnlyAnUrgentPurgeEmptiesTheCurrentPairingsCache) {
    // The daemon's first ask makes the pairing's store folder, as its user.
    ASSERT_TRUE(phone_->setLinkUp(false));
    EXPECT_EQ(client({"com.example.kept", "0", "1"}).readLine(), "none");
    ASSERT_TRUE(phone_->setLinkUp(true));
    auto path = storePath();
    ASSERT_TRUE(path);
    // The purge service's request starts the daemon; its info is what it registered.
    auto info = platform::purgeable::clientInfo(kPurgeClientName);
    ASSERT_TRUE(info) << info.error().description();
    EXPECT_EQ(common::Value(*info).description(),
              common::Value(common::Dictionary{
                                {"SARNEX_OPERATIONS", common::Value(common::Array{common::Value("SARNEX_PURGE_OPERATION")})},
                                {"SARNEX_REQUIRED_ENTITLEMENTS", common::Value(common::Array{common::Value("PURGE_ENTITLEMENT")})}})
                  .description());
    // The phone's icons fill the cache.
    iconfetch::YRGPBFullSyncResponse response;
    auto icon = std::make_shared<iconfetch::YRGPBIcon>();
    icon->setBundleID("com.example.kept");
    icon->setIconVariant(0);
    icon->setData(common::Bytes{1});
    response.addIcons(icon);
    ASSERT_TRUE(phone_->sendResponse(response.data(), kFullSyncMessageType, "unasked"));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return platform::icons::IconCache::lookUp(0, "com.example.kept", *path).has_value(); }));
    for (int urgency : {2, 4}) {
        auto result = platform::purgeable::sendClientRequest(kPurgeClientName, platform::purgeable::purgeRequest(urgency));
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->empty());
        EXPECT_TRUE(platform::icons::IconCache::lookUp(0, "com.example.kept", *path)) << urgency;
    }
    auto malformed = platform::purgeable::sendClientRequest(kPurgeClientName, {{"SARNEX_OPERATIONS", common::Value("3")}});
    ASSERT_TRUE(malformed);
    EXPECT_TRUE(malformed->empty());
    auto purged = platform::purgeable::sendClientRequest(kPurgeClientName, platform::purgeable::purgeRequest(3));
    ASSERT_TRUE(purged);
    EXPECT_TRUE(purged->empty());
    EXPECT_FALSE(platform::icons::IconCache::lookUp(0, "com.example.kept", *path));
}

TEST_F(IconFetchEndToEndTest, SigtermEndsItWithStatusZeroAndTheNextClientStartsItAgain) {
    ASSERT_TRUE(phone_->setLinkUp(false));
    EXPECT_EQ(client({"com.example.app", "0", "1"}).readLine(), "none");
    const pid_t first = device_.listedPid(std::string(kJobLabel));
    ASSERT_GT(first, 0);
    ASSERT_EQ(::kill(first, SIGTERM), 0);
    EXPECT_TRUE(device_.waitForLogLine(device_.launcherLog(), "com.tamsor.iconfetchd (pid " + std::to_string(first) + ") exited with status 0"));
    EXPECT_TRUE(logged("exiting on SIGTERM"));
    // The next client starts it again.
    EXPECT_EQ(client({"com.example.app", "0", "1"}).readLine(), "none");
    const pid_t second = device_.listedPid(std::string(kJobLabel));
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);

    // So does the purge service, whose client name the job serves.
    ASSERT_EQ(::kill(second, SIGTERM), 0);
    EXPECT_TRUE(device_.waitForLogLine(device_.launcherLog(), "com.tamsor.iconfetchd (pid " + std::to_string(second) + ") exited with status 0"));
    auto purged = platform::purgeable::sendClientRequest(kPurgeClientName, platform::purgeable::purgeRequest(3));
    ASSERT_TRUE(purged) << purged.error().description();
    EXPECT_TRUE(purged->empty());
    const pid_t third = device_.listedPid(std::string(kJobLabel));
    EXPECT_GT(third, 0);
    EXPECT_NE(third, second);
}

}  // namespace
}  // namespace iconfetchd
