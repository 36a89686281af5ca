#include "daemons/brockeld/services/PairedPeers.h"

#include <mutex>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/services/PairingSession.h"

namespace brockeld {

namespace {

constexpr std::string_view kDeveloperAccess = "com.tamsor.developer";

std::mutex gStoreLock;  // one read-change-write at a time

common::Result<std::vector<paired_peer>> readPeers() {
    const auto path = common::fs::hostPath(kPairedPeersPath);
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return std::vector<paired_peer>{};
    TRY_ASSIGN(auto stored, common::plist::readFile(path));
    std::vector<paired_peer> peers;
    const auto* entries = stored.dictionary();
    if (!entries) return peers;
    for (const auto& [identifier, value] : *entries) {
        paired_peer peer{.identifier = identifier};
        if (const auto* info = value.find("Info"); info && info->isDictionary()) peer.info = *info;
        if (const auto* access = value.find("Access"); access && access->isDictionary()) peer.access = *access;
        peers.push_back(std::move(peer));
    }
    return peers;
}

common::Result<void> writePeers(const std::vector<paired_peer>& peers) {
    common::Value stored{common::Dictionary{}};
    for (const auto& peer : peers) {
        common::Value entry{common::Dictionary{}};
        entry.set("Info", peer.info);
        entry.set("Access", peer.access);
        stored.set(peer.identifier, std::move(entry));
    }
    TRY_ASSIGN(auto bytes, common::plist::writeBinary(stored));
    const auto path = common::fs::hostPath(kPairedPeersPath);
    TRY(common::fs::makeDirectories(path.parent_path(), 0700));
    return common::fs::writeFileAtomically(path, bytes, 0600);
}

void removeKey(common::Value& dictionary, std::string_view key) {
    if (auto* entries = dictionary.dictionary()) entries->erase(std::string(key));
}

}  // namespace

common::Result<std::vector<paired_peer>> copy_paired_peers() {
    std::lock_guard guard(gStoreLock);
    return readPeers();
}

common::Result<void> save_paired_peer(const paired_peer& peer) {
    std::lock_guard guard(gStoreLock);
    TRY_ASSIGN(auto peers, readPeers());
    std::erase_if(peers, [&](const paired_peer& stored) { return stored.identifier == peer.identifier; });
    peers.push_back(peer);
    return writePeers(peers);
}

bool updateSRPPairingRecord(const PairingSession* session, const common::Value& info) {
    const auto identifier = session ? session->pairedPeerIdentifier() : std::nullopt;
    if (!identifier || !info.isDictionary()) {
        brockel_log("Invalid input.");
        return false;
    }
    std::lock_guard guard(gStoreLock);
    auto peers = readPeers();
    if (!peers) {
        brockel_log("Failed to copy peer info.");
        return false;
    }
    paired_peer peer{.identifier = *identifier, .access = session->accessList()};
    for (auto& stored : *peers)
        if (stored.identifier == *identifier) peer = stored;
    for (const auto& [key, value] : *info.dictionary()) peer.info.set(key, value);
    std::erase_if(*peers, [&](const paired_peer& stored) { return stored.identifier == *identifier; });
    peers->push_back(std::move(peer));
    if (auto written = writePeers(*peers); !written) {
        brockel_log("Failed to update SRP pairing record: %@", written.error());
        return false;
    }
    return true;
}

void deleteSRPPairingRecord(const std::optional<std::string>& host_id, bool all) {
    if (!host_id && !all) {
        brockel_log("Invalid input.");
        return;
    }
    std::lock_guard guard(gStoreLock);
    auto peers = readPeers();
    if (!peers) {
        brockel_log("Failed to copy peer info.");
        return;
    }
    bool changed = false;
    for (auto& peer : *peers) {
        const auto* stored = peer.info.stringAt("HostID");
        if (!all && !(stored && *stored == *host_id)) continue;
        removeKey(peer.info, "HostID");
        removeKey(peer.access, kDeveloperAccess);
        changed = true;
    }
    if (!changed) return;
    if (auto written = writePeers(*peers); !written) brockel_log("Failed to remove SRP pairing record: %@", written.error());
}

}  // namespace brockeld
