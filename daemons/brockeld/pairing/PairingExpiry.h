#pragma once
// Per-host pairing dates (the last pairing or session, wall-clock seconds since 1970) in the
// mobile user's preference domain "com.tamsor.mobile.bcpair": a host not seen for 30 days is
// forgotten at the next lookup. And the hosts' escrow records, which brockeld only deletes.

#include <optional>
#include <string>
#include <string_view>

#include "common/value/Value.h"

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
// Forgets the host: its pair record, escrow record and date.
void remove_pairing_info_for_host(std::string_view host);

void destroy_escrow_record(std::string_view host);
void destroy_all_escrow_records();

}  // namespace brockeld
