#pragma once
// The peers paired through PIN sessions, kept beside the host-link pair records: each with the
// info the pairing flow gave it ("HostID" names its pair record) and its access list. Saved as
// a whole, atomically, mode 0600, in brockeld's folder; one writer at a time.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace brockeld {

class PairingSession;

inline constexpr std::string_view kPairedPeersPath = "/private/var/root/Library/Brockel/srp_peers.plist";

struct paired_peer {
    std::string identifier;
    common::Value info{common::Dictionary{}};
    common::Value access{common::Dictionary{}};
};

// Every stored peer; none stored reads as empty.
common::Result<std::vector<paired_peer>> copy_paired_peers();
// Adds the peer or replaces the one with its identifier.
common::Result<void> save_paired_peer(const paired_peer& peer);

// The session's peer with `info`'s entries added to what it had; false when it cannot be saved.
bool updateSRPPairingRecord(const PairingSession* session, const common::Value& info);
// Takes the host identifier and the developer access from the peers of `host_id`, or from every
// peer when `all`.
void deleteSRPPairingRecord(const std::optional<std::string>& host_id, bool all);

}  // namespace brockeld
