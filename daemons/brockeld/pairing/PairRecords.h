#pragma once
// Pair records (one file per host, the dictionary the host sent when it paired), the list of
// hosts the wearer refused, and the trusted-host switch "TrustedHostAttached".
//
// Files live in brockeld's folder, written atomically with mode 0600. Record files are read and
// written from connection threads without a lock; the untrusted-hosts list is touched on the
// pairing queue only.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/value/Value.h"

namespace brockeld {

struct data_ark;

inline constexpr std::string_view kPairRecordsPath = "/private/var/root/Library/Brockel/pair_records";
inline constexpr std::string_view kUntrustedHostsPath = "/private/var/root/Library/Brockel/untrusted_hosts.plist";
inline constexpr std::size_t kMaxUntrustedHosts = 100;
inline constexpr std::string_view kTrustedHostAttachedKey = "TrustedHostAttached";

// Calls `visit` with the full path of every entry; false when `visit` stopped the walk.
bool enumerate_pair_records(const std::function<bool(const std::string& path)>& visit);
bool copy_pair_record_exists(const common::Value& host_id);
std::optional<common::Value> load_pair_record(std::string_view host_id);
int store_pair_record(data_ark* store, const common::Value& record);
int verify_pair_record(const common::Value& record);
void destroy_pair_record(std::string_view host_id);
// Every record (and with the flag the refusals); PIN-paired peers lose their host and developer
// access with them.
void destroy_all_pair_records(bool with_untrusted_hosts);

// On the pairing queue: refuses the trust state's host (when known) / forgives `host`.
void add_untrusted_host(const std::string& host);
void remove_untrusted_host(const std::string& host);
bool is_untrusted_host(const std::string& host);

void set_trusted_host(data_ark* store, bool trusted);

}  // namespace brockeld
