#pragma once
// Per-host pairing dates (the last pairing or session, wall-clock seconds since 1970) in the
// mobile user's preference domain "com.tamsor.mobile.bcpair": a host not seen for 30 days is
// forgotten at the next lookup. And the hosts' escrow records (each the secret that unlocks an
// escrow key bag the host brings to a service start), which brockeld reads and deletes, never
// writes.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/value/Value.h"
#include "platform/keybag/EscrowBag.h"

namespace brockeld {

inline constexpr std::string_view kPairingDatesDomain = "com.tamsor.mobile.bcpair";
inline constexpr double kPairingExpirySeconds = 2592000;
inline constexpr double kPairingRefreshSeconds = 86400;
inline constexpr std::string_view kEscrowRecordsPath = "/private/var/root/Library/Brockel/escrow_records";

void initialize_pairing_expirations();
// The dates after the sweep.
std::optional<common::Dictionary> copy_paired_hosts_and_dates();
bool set_last_paired_date(std::string_view host, double date);
bool get_last_paired_date(std::string_view host, double* date);
void expire_old_hosts(std::string_view host, const common::Value& date);
// Forgets the host: its pair record, escrow record, PIN-paired peer entry and date.
void remove_pairing_info_for_host(std::string_view host);

void destroy_escrow_record(std::string_view host);
void destroy_all_escrow_records();
// The escrow bag a new pairing hands the host (the value "EscrowBag"): the device makes none.
std::optional<common::Bytes> escrow_bag_for_new_pairing();

// The host's escrow secret. Before the first unlock since boot (as `unlocked_since_boot` tells)
// none, with `locked` set.
std::optional<common::Bytes> copy_escrow_key(std::string_view host, const std::function<bool()>& unlocked_since_boot,
                                             bool* locked);
// Unlocks the escrow bag made from `bag_data` with `secret` and hands it to `bag` when given. On
// failure `error` is "Failure" (no bag can be made of the data) or "EscrowFailure" (the secret
// does not open it).
bool unlock_with_escrow(std::optional<platform::keybag::EscrowBag>* bag, const common::Bytes& secret,
                        const common::Bytes& bag_data, std::string* error);

}  // namespace brockeld
