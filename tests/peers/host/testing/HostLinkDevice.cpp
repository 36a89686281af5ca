#include "tests/peers/host/testing/HostLinkDevice.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "platform/alerts/Alert.h"
#include "platform/alerts/AlertResponder.h"
#include "platform/device/Device.h"
#include "platform/diskimages/DiskImages.h"
#include "platform/testkit/Processes.h"
#include "platform/testkit/Ports.h"
#include "tests/peers/host/HostFileClient.h"
#include "tests/peers/host/HostServices.h"

namespace peers::host::testing {
namespace {

constexpr auto kLaunchedWait = std::chrono::seconds(20);
constexpr std::string_view kBrockeldJob = "/System/Library/ZideveDaemons/com.tamsor.mobile.brockeld.plist";

common::Error failure(std::string what) { return common::Error(common::PlatformError::Invalid, std::move(what)); }

// brockeld's job listens on the usual TCP port, which the machine's own device or another test
// may hold: it moves to a free one.
common::Result<void> moveBrockeldPort(const std::filesystem::path& job, std::uint16_t port) {
    std::string text;
    {
        std::ifstream in(job);
        if (!in) return common::fail(failure("no brockeld job at " + job.string()));
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string usual = "62078", chosen = std::to_string(port);
    for (std::size_t at = 0; (at = text.find(usual, at)) != std::string::npos; at += chosen.size())
        text.replace(at, usual.size(), chosen);
    std::filesystem::remove(job);  // the installed file may be a link into a shared image
    std::ofstream(job) << text;
    return {};
}

std::string pairError(HostLinkConnection& link, const HostPairRecord& record) {
    auto reply = requestPair(link, record, "Build Host", {{"ExtendedPairingErrors", common::Value(true)}});
    if (!reply) return "no reply: " + reply.error().description();
    return reply->stringAt("Error") ? *reply->stringAt("Error") : "";
}

bool answerTheAlert(platform::alerts::AlertButton button, std::string text = {}) {
    std::uint64_t shown = 0;
    const bool one = platform::testkit::waitUntil([&] {
        auto pending = platform::alerts::listPendingAlerts();
        if (!pending || pending->size() != 1) return false;
        shown = pending->front().id;
        return true;
    }, kLaunchedWait);
    return one && platform::alerts::answerAlert(shown, button, std::move(text));
}

platform::testkit::DeviceOptions deviceOptions(const HostLinkDeviceOptions& options) {
    platform::testkit::DeviceOptions device;
    device.components = options.components;
    device.components.push_back("wrist-hostbridged");
    device.alerts = true;
    device.companion = options.companion;
    device.wholeInstall = options.wholeInstall;
    return device;
}

}  // namespace

HostLinkDevice::HostLinkDevice(HostLinkDeviceOptions options) : options_(options), device_(deviceOptions(options)) {}

HostLinkDevice::~HostLinkDevice() {
    link_.reset();
    device_.shutdown();
}

common::Result<void> HostLinkDevice::boot() {
    // brockeld's job is rewritten before the launcher reads it; boot() installs the rest. A
    // whole install moves its port itself.
    if (!options_.wholeInstall) {
        if (auto installed = device_.install("brockeld"); !installed) return installed;
        if (auto moved = moveBrockeldPort(device_.host(kBrockeldJob), platform::testkit::freeLoopbackPort()); !moved) return moved;
    }
    auto setup = common::prefs::Preferences::forDomain("com.tamsor.tiklowelko");
    if (!setup || !setup->setValue("SetupDone", common::Value(true))) return common::fail(failure("setup state not written"));
    if (auto booted = device_.boot(); !booted) return booted;
    if (auto set = device_.simulator().setPasscode(kPasscode); !set) return set;
    if (auto unlocked = device_.simulator().unlock(kPasscode); !unlocked) return unlocked;

    const auto socket = common::fs::platformStateDir() / "hostbridge.socket";
    platform::testkit::waitUntil([&] {
        auto made = HostLinkConnection::connectUnix(socket);
        if (!made || !made->request(dict({{"Request", "QueryType"}}))) return false;
        link_.emplace(std::move(*made));
        return true;
    }, kLaunchedWait);
    if (!link_) {
        return common::fail(failure("brockeld never answered through the multiplexer"));
    }
    if (!options_.pair) return {};

    auto record = makeHostPairRecord(*link_);
    if (!record) return common::fail(record.error());
    if (!platform::testkit::waitUntil([&] { return pairError(*link_, *record) == "PairingDialogResponsePending"; }, kLaunchedWait) ||
        !answerTheAlert(platform::alerts::AlertButton::Alternate) ||
        !answerTheAlert(platform::alerts::AlertButton::Alternate, kPasscode) ||
        !platform::testkit::waitUntil([&] { return pairError(*link_, *record).empty(); }, kLaunchedWait))
        return common::fail(failure("pairing did not complete"));
    auto session = startSession(*link_, *record);
    if (!session) return common::fail(session.error());
    record_ = std::move(*record);
    return {};
}

common::Result<HostLinkConnection> HostLinkDevice::startService(const std::string& service) {
    if (!link_) return common::fail(failure("not booted"));
    auto started = peers::host::startService(*link_, service);
    if (!started) return common::fail(started.error());
    std::optional<platform::security::TlsConfiguration> tls;
    if (started->tls && record_) {
        tls.emplace();
        tls->identity = platform::security::TlsIdentity{record_->hostCertificate, record_->hostKey, {}};
        tls->peerAnchor = record_->rootCertificate;
    }
    return connectToService("127.0.0.1", *started, std::move(tls));
}

common::Result<void> HostLinkDevice::mountDeveloperImage(const std::vector<common::Value>& agents) {
    const std::filesystem::path mount = device_.host(kDeveloperImageMount);
    const std::filesystem::path folder = mount / "Library/Brockel/ServiceAgents";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return common::fail(failure("cannot make " + folder.string()));
    // Readable by brockeld's user all the way down.
    for (auto at = folder; at != mount.parent_path(); at = at.parent_path())
        std::filesystem::permissions(at, std::filesystem::perms(0755), error);
    for (const common::Value& agent : agents) {
        const std::string* label = agent.stringAt("Label");
        if (!label) return common::fail(failure("a service agent without a Label"));
        TRY_ASSIGN(auto bytes, common::plist::writeXml(agent));
        std::ofstream out(folder / (*label + ".plist"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) return common::fail(failure("cannot write the agent " + *label));
    }
    return platform::diskimages::mountImage(kDeveloperImageMount);
}

common::Result<HostLinkConnection> HostLinkDevice::startServiceOnceOffered(const std::string& service) {
    std::optional<HostLinkConnection> connection;
    common::Error last = failure(service + " was never offered");
    if (!platform::testkit::waitUntil([&] {
            auto started = startService(service);
            if (!started) {
                last = started.error();
                return false;
            }
            connection.emplace(std::move(*started));
            return true;
        }))
        return common::fail(last);
    return std::move(*connection);
}

common::Result<void> HostLinkDevice::uploadToMedia(const std::filesystem::path& root, const std::string& into) {
    TRY_ASSIGN(auto link, startService("com.tamsor.brd"));
    HostFileClient files(link);
    TRY(files.makeDirectory(into));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string remote = into + "/" + std::filesystem::relative(entry.path(), root).string();
        if (entry.is_directory()) {
            TRY(files.makeDirectory(remote));
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        const common::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        TRY(files.upload(remote, bytes));
    }
    return {};
}

common::Result<std::vector<common::Value>> exchangeUntilDone(HostLinkConnection& service, const common::Value& request) {
    TRY(service.sendMessage(request, common::plist::Format::Binary));
    std::vector<common::Value> replies;
    for (;;) {
        TRY_ASSIGN(common::Value reply, service.receiveMessage());
        const std::string* status = reply.stringAt("Status");
        const bool done = reply.contains("Error") || (status && *status == "Complete");
        replies.push_back(std::move(reply));
        if (done) return replies;
    }
}

common::Value dict(std::initializer_list<std::pair<const char*, common::Value>> entries) {
    common::Value out{common::Dictionary{}};
    for (const auto& [key, value] : entries) out.set(key, value);
    return out;
}

std::string errorOf(const common::Value& reply, std::string_view key) {
    const auto* error = reply.stringAt(key);
    return error ? *error : "";
}

}  // namespace peers::host::testing
