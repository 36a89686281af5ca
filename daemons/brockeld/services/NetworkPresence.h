#pragma once
// How hosts find the device on the network: a syncing registration whose subtypes name the
// hosts that hold a pair record, and a pairing registration while wireless pairing is on. The
// presence state is touched only on the DNS queue.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/value/Value.h"

namespace brockeld {

struct data_ark;

inline constexpr std::string_view kSyncingEventName = "BROCKEL.SALUTEL";
inline constexpr std::string_view kPairingEventName = "BROCKEL.PAIRING.SALUTEL";
inline constexpr std::string_view kSyncingServiceType = "_tamsor-mobdev2._tcp";
inline constexpr std::string_view kPairingServiceType = "_tamsor-pairable._tcp";
// TCP port 62078 as the registration carries it (network byte order read as a number).
inline constexpr int kRegistrationPort = 32498;
inline constexpr std::string_view kServiceChangedNotification = "com.tamsor.mobile.brockel.SalutelServiceChanged";

// The paired hosts' records; start-up wires it to the pair records, tests replace it.
struct network_presence_environment {
    std::function<std::vector<common::Value>()> copy_pair_records;
};
void network_presence_environment_install(network_presence_environment environment);

// A host's subtype: Adler-32 of its "SystemBUID" started from 0, as 8 hex digits.
std::string host_subtype(std::string_view system_buid);
std::optional<std::string> copy_mdns_service_string();
// The syncing service string registered now, if any.
std::optional<std::string> registered_service_string();

// 1 registered, 0 not (and what was registered is cancelled again).
int dns_register(data_ark* store, const std::optional<std::string>& service_string, bool syncing, bool pairing);
void dns_unregister(bool syncing, bool pairing);

// The encrypted "reset_adverts" value: cancels the registrations and makes them again as the
// wireless switches say; false when a registration was attempted and failed.
bool reset_adverts(data_ark* store);

}  // namespace brockeld
