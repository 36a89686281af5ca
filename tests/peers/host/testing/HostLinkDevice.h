#pragma once
// A booted device as a host-link service's host meets it: brockeld and the USB multiplexer
// stand-in as jobs of the real launcher, a host that pairs (the wearer answers the trust and
// passcode prompts), starts a session and then starts services by name through StartService,
// connecting to the port each is given (in TLS when brockeld says so).
//
//   HostLinkDevice device({.components = {"mobile_tosket"}});
//   ASSERT_TRUE(device.boot());
//   auto service = device.startService("com.tamsor.mobile.tosket");
//
// Destroying it ends the launcher and every process in the root, also when a test fails.

#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/testkit/Device.h"
#include "tests/peers/host/HostLinkConnection.h"
#include "tests/peers/host/HostPairing.h"

namespace peers::host::testing {

struct HostLinkDeviceOptions {
    std::vector<std::string> components{};  // the services under test (install components)
    bool companion = false;                 // the paired-device broker
    bool pair = true;                       // pair and start a session; else a USB host without one
    // The whole build as ./run boots it (platform::testkit::DeviceOptions::wholeInstall);
    // `components` and `companion` are then moot.
    bool wholeInstall = false;
};

class HostLinkDevice {
public:
    explicit HostLinkDevice(HostLinkDeviceOptions options = {});
    ~HostLinkDevice();

    // Installs, boots, unlocks, attaches the host and (unless told not to) pairs and starts a
    // session.
    common::Result<void> boot();
    // StartService for `service` on the host's link and a connection to the port it names.
    common::Result<HostLinkConnection> startService(const std::string& service);
    // Mounts a developer image at kDeveloperImageMount whose service agents are `agents` (job
    // definitions, each written as "<Label>.plist" in its "Library/Brockel/ServiceAgents").
    common::Result<void> mountDeveloperImage(const std::vector<common::Value>& agents);
    // startService, tried until brockeld offers the service (it reads a mounted image's agents
    // when it hears of the mount); fails after a bounded wait.
    common::Result<HostLinkConnection> startServiceOnceOffered(const std::string& service);

    // Uploads the files of `root` (a folder on this side) into the device's Media folder at
    // `into`, through the file service, as a host hands over a package.
    common::Result<void> uploadToMedia(const std::filesystem::path& root, const std::string& into);

    static constexpr const char* kDeveloperImageMount = "/private/var/mnt/developer";
    // The host's own link to brockeld (in the session's TLS once paired).
    HostLinkConnection& link() { return *link_; }
    // The host's pairing record (none before pairing), for sessions on new connections.
    const std::optional<HostPairRecord>& pairRecord() const { return record_; }
    platform::testkit::Device& device() { return device_; }
    std::filesystem::path host(std::string_view devicePath) const { return device_.host(devicePath); }

    static constexpr const char* kPasscode = "2468";

private:
    HostLinkDeviceOptions options_;
    platform::testkit::Device device_;
    std::optional<HostLinkConnection> link_;
    std::optional<HostPairRecord> record_;
};

// {key: value, ...} as a dictionary value.
common::Value dict(std::initializer_list<std::pair<const char*, common::Value>> entries);
// Sends `request` and gathers the replies up to the first that carries "Status" "Complete" or
// an "Error", as the installation services answer.
common::Result<std::vector<common::Value>> exchangeUntilDone(HostLinkConnection& service, const common::Value& request);
// The reply's "Error" string, or "".
std::string errorOf(const common::Value& reply, std::string_view key = "Error");

}  // namespace peers::host::testing
