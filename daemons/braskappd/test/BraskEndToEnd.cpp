#include "daemons/braskappd/test/BraskEndToEnd.h"

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "daemons/braskappd/MQProtoSerializer.h"
#include "daemons/braskappd/MQWYNProtobuf.h"
#include "daemons/braskappd/messages/Marionel.msg.h"
#include "platform/appregistry/AppRegistrySimulator.h"
#include "platform/device/Device.h"
#include "platform/launch/Launch.h"
#include "platform/shell/ShellControl.h"
#include "platform/testkit/Matchers.h"
#include "platform/testkit/Processes.h"

namespace braskappd::testing {

namespace {

constexpr const char* kRecordFolder = "/private/var/mobile/Library/Logs/WristAppTest";

platform::appregistry::ApplicationProxy wristApp(const std::string& identifier, const std::string& bundle, bool wristel) {
    platform::appregistry::ApplicationProxy app;
    app.bundleIdentifier = identifier;
    app.applicationType = wristel ? "User" : "System";
    app.bundleURL = bundle;
    app.isWristelApp = wristel;
    app.wristelVersion = "2.0";
    app.sequenceNumber = 1;
    app.cacheGUID = common::Uuid::random();
    return app;
}

void writeBundle(const std::string& devicePath, const std::string& identifier) {
    const auto host = common::fs::hostPath(devicePath);
    std::filesystem::create_directories(host);
    auto info = common::plist::write(
        common::Value(common::Dictionary{{"CFBundleIdentifier", identifier}, {"CFBundleExecutable", "WApp"}}), common::plist::Format::Xml);
    ASSERT_TRUE(info);
    ASSERT_TRUE(common::fs::writeFileAtomically(host / "Info.plist", *info, 0644));
    std::error_code error;
    std::filesystem::create_hard_link(WRISTAPP_TEST_APP, host / "WApp", error);
    if (error) std::filesystem::copy_file(WRISTAPP_TEST_APP, host / "WApp", error);
    ASSERT_FALSE(error) << error.message();
}

std::optional<common::Dictionary> decodePlistMessage(const common::Bytes& data) {
    auto envelope = MQProtoMarionelWYNObject::fromData(data);
    if (!envelope || envelope->type() != 3 || !envelope->objectData()) return std::nullopt;
    auto plist = MQProtoMarionelPlist::fromData(*envelope->objectData());
    if (!plist) return std::nullopt;
    return MQProtoSerializer::dictionaryWithMQPlist(plist.get());
}

std::optional<common::Bytes> fromHex(std::string_view text) {
    if (!text.starts_with("hex:")) return std::nullopt;
    text.remove_prefix(4);
    common::Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

std::vector<common::Value> readEvents(const std::string& devicePath) {
    std::vector<common::Value> events;
    const std::string text = platform::testkit::readText(common::fs::hostPath(devicePath));
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        if (auto parsed = common::plist::readJson(text.substr(start, end - start))) events.push_back(std::move(*parsed));
    return events;
}

}  // namespace

void BraskEndToEndTest::SetUp() {
    platform::testkit::DeviceOptions options;
    options.components = {"braskappd", "wrist-shelld", "wrist-alertd"};
    for (auto& component : extraComponents()) options.components.push_back(std::move(component));
    options.companion = true;
    device_ = std::make_unique<platform::testkit::Device>(std::move(options));
    writeBundle(kAppBundle, kApp);
    writeBundle("/Applications/Sys.app", kSystemApp);
    writeBundle("/Applications/Other.app", kOtherApp);
    ASSERT_TRUE(platform::appregistry::AppRegistrySimulator::install(
        {wristApp(kApp, kAppBundle, true), wristApp(kSystemApp, "/Applications/Sys.app", false),
         wristApp(kOtherApp, "/Applications/Other.app", true)}));
    std::filesystem::create_directories(device_->host(kRecordFolder));
    std::filesystem::permissions(device_->host(kRecordFolder), std::filesystem::perms::all);
    prepare();
    ASSERT_THAT(device_->boot(), platform::testkit::Succeeded());
    connectPhone();
}

void BraskEndToEndTest::connectPhone() {
    secure_.reset();
    insecure_.reset();
    const auto phoneRoot = common::fs::platformStateDir() / "companion-phone";
    for (auto [peer, channel] : {std::pair{&secure_, "com.tamsor.private.ferrit.marionel"},
                                 std::pair{&insecure_, "com.tamsor.private.ferrit.marionel.classd"}}) {
        ASSERT_TRUE(platform::testkit::waitUntil([&] {
            auto connected = peers::phone::PhonePeer::connect(phoneRoot, channel);
            if (connected) *peer = std::move(*connected);
            return *peer != nullptr;
        }));
    }
}

void BraskEndToEndTest::restartLinkBroker() {
    constexpr const char* kBroker = "com.tamsor.platform.companiond";
    const pid_t before = device_->listedPid(kBroker);
    ASSERT_TRUE(platform::launch::runControlCommand("stop", {kBroker}));
    // Kept alive: the launcher starts it again.
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        const pid_t now = device_->listedPid(kBroker);
        return now > 0 && now != before;
    }));
    connectPhone();
}

void BraskEndToEndTest::TearDown() {
    if (HasFailure()) std::cerr << "braskappd:\n" << log() << "\n";
    secure_.reset();
    insecure_.reset();
    device_->shutdown();
}

std::optional<PhoneMessage> BraskEndToEndTest::awaitPhone(const std::string& command, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto matches = [&](const platform::companion::IncomingMessage& message) {
        auto plist = decodePlistMessage(message.data);
        if (!plist) return false;
        auto found = plist->find("c");
        const std::string c = found != plist->end() ? std::string(found->second.stringOr("")) : std::string();
        return c == command;
    };
    while (std::chrono::steady_clock::now() < deadline) {
        for (auto [peer, secure] : {std::pair{secure_.get(), true}, std::pair{insecure_.get(), false}}) {
            if (auto message = peer->awaitMessage(matches, std::chrono::milliseconds(50)))
                return PhoneMessage{*decodePlistMessage(message->data), secure};
        }
    }
    return std::nullopt;
}

void BraskEndToEndTest::sendFromPhone(const common::Dictionary& plist, bool secure) {
    const auto protobuf = MQWYNProtobuf::protobufWithMQPlist(*MQProtoSerializer::mqPlistWithDictionary(plist), std::nullopt);
    ASSERT_TRUE((secure ? secure_ : insecure_)->sendProtobuf(protobuf.data(), protobuf.type()));
}

std::unique_ptr<platform::testkit::LineProcess> BraskEndToEndTest::startApp(const std::string& bundle) {
    auto app = platform::testkit::LineProcess::spawn({device_->host(bundle + "/WApp").string()}, {}, std::pair{501u, 501u});
    if (!app) return nullptr;
    app->send("go");
    if (!app->expect("ready")) return nullptr;
    return app;
}

std::vector<common::Value> BraskEndToEndTest::appEvents(platform::testkit::LineProcess& process) {
    return readEvents(std::string(kRecordFolder) + "/test-" + std::to_string(process.pid()) + ".log");
}

std::vector<common::Value> BraskEndToEndTest::openedAppEvents(const std::string& bundle) const {
    return readEvents(std::string(kRecordFolder) + "/" + bundle + ".log");
}

std::vector<common::Dictionary> BraskEndToEndTest::receivedPlists(const std::vector<common::Value>& events) {
    std::vector<common::Dictionary> out;
    for (const auto& event : events) {
        if (event.stringAt("event") == nullptr || *event.stringAt("event") != "receiveData:") continue;
        const common::Array* arguments = event.arrayAt("arguments");
        if (!arguments || arguments->empty()) continue;
        auto data = fromHex(arguments->front().stringOr(""));
        if (!data) continue;
        auto message = MQProtoMarionelMessage::fromData(*data);
        if (!message || !message->plist()) continue;
        out.push_back(MQProtoSerializer::dictionaryWithMQPlist(message->plist().get()));
    }
    return out;
}

std::vector<common::Dictionary> BraskEndToEndTest::awaitReceived(platform::testkit::LineProcess& process, std::size_t count) {
    std::vector<common::Dictionary> received;
    platform::testkit::waitUntil([&] {
        received = receivedPlists(appEvents(process));
        return received.size() >= count;
    }, std::chrono::seconds(20));
    return received;
}

std::string BraskEndToEndTest::log() const { return platform::testkit::readText(device_->jobLog(kLabel)); }

bool BraskEndToEndTest::waitForLog(std::string_view text) { return device_->waitForLogLine(device_->jobLog(kLabel), text); }

void BraskEndToEndTest::startDaemon() {
    sendFromPhone({{"c", "none"}});
    ASSERT_TRUE(waitForLog("MQBraskAppServer - init done"));
}

void BraskEndToEndTest::advanceClocks(double seconds) {
    ASSERT_TRUE(platform::device::Device::shared().advanceClocks(seconds));
}

common::Value BraskEndToEndTest::shellState() const {
    auto state = platform::shell::ShellControl::list();
    return state ? *state : common::Value();
}

}  // namespace braskappd::testing
