// brockeld: serves hosts attached through the USB multiplexer, the companion proxy or the
// network, and local clients, over the host-link framing.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "common/fs/DeviceRoot.h"
#include "daemons/brockeld/BrockelListener.h"
#include "daemons/brockeld/DaemonStartup.h"
#include "daemons/brockeld/BrockelLogFile.h"
#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/DevicePlatform.h"
#include "daemons/brockeld/HostAttachment.h"
#include "daemons/brockeld/Lockstart.h"
#include "daemons/brockeld/services/MigrationSignal.h"
#include "daemons/brockeld/services/ServiceArk.h"
#include "daemons/brockeld/services/ServiceStartup.h"
#include "daemons/brockeld/services/WakeOnWireless.h"
#include "daemons/brockeld/pairing/CredentialManagerClient.h"
#include "daemons/brockeld/pairing/PairingEnvironment.h"
#include "daemons/brockeld/pairing/PairingPolicy.h"
#include "daemons/brockeld/pairing/PairingStartup.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/firehose/SystemLog.h"

namespace {

// Standalone runs (no launch service) bind the local socket here.
constexpr std::string_view kStandaloneSocketPath = "/private/var/run/brockeld.socket";

int bindStandaloneUnixSocket() {
    const auto path = common::fs::hostPath(kStandaloneSocketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.string().size() >= sizeof address.sun_path) return -1;
    std::strcpy(address.sun_path, path.c_str());
    ::unlink(path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        ::close(fd);
        return -1;
    }
    ::chmod(path.c_str(), 0666);
    return fd;
}

}  // namespace

int main() {
    platform::firehose::logToSystemLog();
    using namespace brockeld;
    brockel_log_to_disk_start();
    brockel_consume_launch_events();
    brockel_log("Starting Up");
    brockel_first_boot_check();
    auto& device = platform::device::Device::shared();
    // Pairing dates and their expiry go by the device's clock.
    if (auto followed = device.followDeviceClocks(); !followed) brockel_log("Cannot follow the device's clocks: %s", followed.error().description().c_str());
    static DevicePlatform devicePlatform(device);
    data_ark* store = lockstart_local(devicePlatform);
    pairing_start(device, devicePlatform, store);
    pairing_env().notify_trusted_device = [] { return GRNKernelControl(kGRNTrustedDeviceAttached, nullptr, 0, {}); };
    pairing_env().login_window_showing = [&device] { return login_window_showing(device); };
    resetPairingState(store);
    // Watched before any listener answers, so a host that attaches and goes while start-up
    // finishes is still seen. Driver-registry callbacks run on the main thread.
    static auto attachment = brockel_observe_host_attachment(device, devicePlatform, store, platform::Queue::main());

    services_start(device, devicePlatform, store);

    int local = checkin_with_zideved(kUnixSocketName);
    if (local < 0) local = bindStandaloneUnixSocket();
    if (local >= 0) brockel_serve_listener(local, brockel_listener_kind::Local, store, &devicePlatform);
    else brockel_log("No local socket; local clients and the multiplexer cannot connect.");

    for (auto [name, family] : {std::pair{kIPv4SocketName, AF_INET}, std::pair{kIPv6SocketName, AF_INET6}}) {
        int network = checkin_with_zideved(name);
        if (network < 0) network = create_inet_sock(kBrockelPort, family);
        if (network >= 0) brockel_serve_listener(network, brockel_listener_kind::Network, store, &devicePlatform);
    }
    static auto migrationObservation = migration_signal_start(store, devicePlatform);
    wake_on_wireless_start(device, store, devicePlatform);
    static auto mountObservation = service_ark_observe_mounts(brockel_services(), platform::Queue::main());
    brockel_observe_app_registry();
    platform::dispatchMain();
}
