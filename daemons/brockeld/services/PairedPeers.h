#pragma once
// The peers paired through PIN sessions, kept beside the host-link pair records: each with the
// info the pairing flow gave it ("HostID" names its pair record), its access list, and the two
// long-term public keys a later verify step checks (the peer's, and the device's it was shown).
// Saved as a whole, atomically, mode 0600, in brockeld's folder; one writer at a time. The
// device's long-term private key lives in the keychain, never here.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "daemons/brockeld/srp/PeerVerify.h"

namespace brockeld {

class PairingSession;

inline constexpr std::string_view kPairedPeersPath = "/private/var/root/Library/Brockel/srp_peers.plist";

struct paired_peer {
    std::string identifier;
    common::Value info{common::Dictionary{}};
    common::Value access{common::Dictionary{}};
    common::Bytes peerKey{};    // the peer's long-term public key
    common::Bytes deviceKey{};  // the device's long-term public key given to the peer
};

// Every stored peer; none stored reads as empty.
common::Result<std::vector<paired_peer>> copy_paired_peers();
// Adds the peer or replaces the one with its identifier.
common::Result<void> save_paired_peer(const paired_peer& peer);
// The stored peer with `identifier`; PlatformError::NotFound when there is none.
common::Result<paired_peer> copy_paired_peer(const std::string& identifier);
// Whether the peer may still verify: it has keys and its developer access was not taken away.
bool paired_peer_may_verify(const paired_peer& peer);

// The device's long-term key for PIN-paired peers, made and stored in the keychain the first time
// the keychain says there is none; any other keychain failure fails.
common::Result<srp::LongTermKey> copy_device_peer_key();

// The session's peer with `info`'s entries added to what it had; false when it cannot be saved.
bool updateSRPPairingRecord(const PairingSession* session, const common::Value& info);
// Takes the host identifier and the developer access from the peers of `host_id`, or from every
// peer when `all`.
void deleteSRPPairingRecord(const std::optional<std::string>& host_id, bool all);

}  // namespace brockeld
