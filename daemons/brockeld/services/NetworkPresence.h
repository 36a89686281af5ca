#pragma once
// How hosts find the device on the network: a syncing registration whose subtypes name the
// hosts that hold a pair record, and a pairing registration while wireless pairing is on; and
// the power registration that keeps them across sleep: brockeld hears the system's power
// messages and wake on wireless is on through its Wi-Fi manager client. The presence state is
// touched only on the DNS queue.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/device/Device.h"

namespace brockeld {

struct data_ark;

inline constexpr std::string_view kSyncingEventName = "BROCKEL.SALUTEL";
inline constexpr std::string_view kPairingEventName = "BROCKEL.PAIRING.SALUTEL";
inline constexpr std::string_view kSyncingServiceType = "_tamsor-mobdev2._tcp";
inline constexpr std::string_view kPairingServiceType = "_tamsor-pairable._tcp";
// TCP port 62078 as the registration carries it (network byte order read as a number).
inline constexpr int kRegistrationPort = 32498;

// The paired hosts' records; start-up wires it to the pair records, tests replace it.
struct network_presence_environment {
    std::function<std::vector<common::Value>()> copy_pair_records;
};
void network_presence_environment_install(network_presence_environment environment);

// Registers brockeld for the system's power messages; the observation is the registration. The
// wake-on-wireless start-up installs it; without one the power registration fails.
using system_power_registrar = std::function<common::Result<platform::device::Observation>()>;
void network_presence_power_install(system_power_registrar registrar);

// A host's subtype: Adler-32 of its "SystemBUID" started from 0, as 8 hex digits.
std::string host_subtype(std::string_view system_buid);
std::optional<std::string> copy_mdns_service_string();
// The syncing service string last registered, kept while the registration is cancelled for
// sleep so a wake can make it again; none before the first.
std::optional<std::string> last_service_string();

// 1 registered, 0 not (and what was registered is cancelled again).
int dns_register(data_ark* store, const std::optional<std::string>& service_string, bool syncing, bool pairing);
// The power registration: system power messages and wake on wireless, made once (a complete
// one is not made again); false, with nothing held, when a part of it fails. It lasts until
// dns_unregister is asked to cancel power; the network registrations come and go under it.
bool dns_register_power();
void dns_unregister(bool syncing, bool pairing, bool power = false);

// The encrypted "reset_adverts" value: cancels the network registrations and makes them again
// as the wireless switches say; false when a registration was attempted and failed. The power
// registration stays as it is.
bool reset_adverts(data_ark* store);

}  // namespace brockeld
