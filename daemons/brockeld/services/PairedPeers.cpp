/*
 * Keeps the PIN-paired peers in one property list, a dictionary keyed by peer identifier, and the
 * device's own long-term key in the keychain. Every change reads the whole list, edits it in
 * memory and writes it all back within one turn of a serial queue, so two changes cannot overwrite
 * each other. A list that cannot be read stops the change before anything is written. Removing a
 * pairing record leaves the peer and its keys stored and takes away the access that
 * paired_peer_may_verify looks for.
 */
#include "daemons/brockeld/services/PairedPeers.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/pairing/PairingEnvironment.h"
#include "daemons/brockeld/pairing/PairingKeys.h"
#include "daemons/brockeld/services/PairingSession.h"
#include "platform/dispatch/Queue.h"
#include "platform/security/SecurityStatus.h"

namespace brockeld {

namespace {

namespace sec = platform::security;

constexpr std::string_view kDeveloperAccess = "com.tamsor.developer";
constexpr std::string_view kDeviceKeyService = "com.tamsor.brockeld.peer-identity";
constexpr std::string_view kDeviceKeyAccount = "device";

// One read-change-write of the store at a time.
const platform::Queue& storeQueue() {
    // Blocks already running on this queue use readPeers and writePeers directly;
    // copy_paired_peers would enter the queue a second time.
    static const platform::Queue queue = platform::Queue::serial("com.tamsor.mobile.brockeld.paired-peers");
    return queue;
}

// Call on the store queue. A file that exists but cannot be parsed is an error, not an empty list,
// so that a writer does not replace it with just its own peer.
common::Result<std::vector<paired_peer>> readPeers() {
    const auto path = common::fs::hostPath(kPairedPeersPath);
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return std::vector<paired_peer>{};
    TRY_ASSIGN(auto stored, common::plist::readFile(path));
    std::vector<paired_peer> peers;
    const auto* entries = stored.dictionary();
    if (!entries) return peers;
    for (const auto& [identifier, value] : *entries) {
        // An entry of the wrong type keeps its default, an empty dictionary or empty key, so one
        // damaged field does not hide the peer. With an empty key the peer still loads but may not
        // verify.
        paired_peer peer{.identifier = identifier};
        if (const auto* info = value.find("Info"); info && info->isDictionary()) peer.info = *info;
        if (const auto* access = value.find("Access"); access && access->isDictionary()) peer.access = *access;
        if (const auto* key = value.dataAt("PeerKey")) peer.peerKey = *key;
        if (const auto* key = value.dataAt("DeviceKey")) peer.deviceKey = *key;
        peers.push_back(std::move(peer));
    }
    return peers;
}

// Call on the store queue with the complete list: a peer left out of it is gone from the file. The
// bytes are made before the disk is touched, so a failed conversion leaves the old file as it was.
common::Result<void> writePeers(const std::vector<paired_peer>& peers) {
    common::Value stored{common::Dictionary{}};
    for (const auto& peer : peers) {
        common::Value entry{common::Dictionary{}};
        entry.set("Info", peer.info);
        entry.set("Access", peer.access);
        // An empty key is left out, and readPeers turns the missing entry back into an empty key.
        if (!peer.peerKey.empty()) entry.set("PeerKey", peer.peerKey);
        if (!peer.deviceKey.empty()) entry.set("DeviceKey", peer.deviceKey);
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

// These three attributes have to match the ones copy_device_peer_key stores. If they differed, the
// stored key would not be found and the next call would try to make another.
sec::KeychainQuery deviceKeyQuery() {
    sec::KeychainQuery query;
    query.service = std::string(kDeviceKeyService);
    query.account = std::string(kDeviceKeyAccount);
    query.accessGroup = std::string(kPairingKeyAccessGroup);
    return query;
}

// A missing keychain is reported as NotAvailable, which notFound does not accept. The caller
// therefore returns before it reaches its own use of the keychain pointer.
common::Result<sec::KeychainItem> copyDeviceKeyItem(sec::Keychain* keychain) {
    if (!keychain) return sec::securityFailure(sec::SecurityStatus::NotAvailable, "no keychain");
    return keychain->copyFirst(deviceKeyQuery());
}

bool notFound(const common::Error& error) { return sec::securityStatusOf(error) == sec::SecurityStatus::ItemNotFound; }

}  // namespace

common::Result<std::vector<paired_peer>> copy_paired_peers() {
    return storeQueue().syncValue([] { return readPeers(); });
}

common::Result<void> save_paired_peer(const paired_peer& peer) {
    return storeQueue().syncValue([&]() -> common::Result<void> {
        TRY_ASSIGN(auto peers, readPeers());
        // The old record is dropped whole, not merged: info or access entries absent from the new
        // peer are lost. updateSRPPairingRecord is the call that merges.
        std::erase_if(peers, [&](const paired_peer& stored) { return stored.identifier == peer.identifier; });
        peers.push_back(peer);
        return writePeers(peers);
    });
}

// Searches a snapshot after the queue has been left, so the result can be out of date by the time
// it is used.
common::Result<paired_peer> copy_paired_peer(const std::string& identifier) {
    TRY_ASSIGN(auto peers, copy_paired_peers());
    for (auto& peer : peers)
        if (peer.identifier == identifier) return std::move(peer);
    return common::fail(common::PlatformError::NotFound, "no such paired peer");
}

// A missing developer entry refuses just as one that is not true does. The exact length check
// turns away peers stored without keys; it does not tell whether the bytes form a usable key.
bool paired_peer_may_verify(const paired_peer& peer) {
    const auto* developer = peer.access.find(kDeveloperAccess);
    return developer && developer->asBool() == true && peer.peerKey.size() == srp::kPeerKeyBytes &&
           peer.deviceKey.size() == srp::kPeerKeyBytes;
}

common::Result<srp::LongTermKey> copy_device_peer_key() {
    // This failure is what the caller gets if the block below is not run.
    common::Result<srp::LongTermKey> key = common::fail(common::PlatformError::NotFound, "no device key");
    with_pairing_keychain([&](sec::Keychain* keychain) {
        auto item = copyDeviceKeyItem(keychain);
        if (item) {
            // The key is built before the seed is wiped. The wipe is explicit because freeing a
            // buffer does not clear it, and OPENSSL_cleanse is not optimised away.
            key = srp::LongTermKey::fromSeed(item->data);
            OPENSSL_cleanse(item->data.data(), item->data.size());
            return;
        }
        // Only a definite "not found" may lead to a new key. After any other failure an older key
        // may still exist, and peers already hold its public half.
        if (!notFound(item.error())) {
            key = common::Unexpected(item.error());
            return;
        }
        auto made = srp::LongTermKey::generate();
        if (!made) {
            key = std::move(made);
            return;
        }
        sec::KeychainItem stored;
        stored.service = std::string(kDeviceKeyService);
        stored.account = std::string(kDeviceKeyAccount);
        stored.accessGroup = std::string(kPairingKeyAccessGroup);
        // Readable from the first unlock after a start, even when the device is locked again, and
        // not carried over to another device.
        stored.accessibility = sec::Accessibility::AfterFirstUnlockThisDeviceOnly;
        stored.data = made->seed();
        // Stored before it is returned: a key that was handed out but not kept could not be
        // produced again for the peers that were shown it. The copy of the seed is wiped whether
        // or not the add worked.
        auto added = keychain->add(stored);
        OPENSSL_cleanse(stored.data.data(), stored.data.size());
        if (!added) {
            brockel_log("Failed to store the device's peer key: %@", added.error());
            key = common::Unexpected(added.error());
            return;
        }
        key = std::move(*made);
    });
    return key;
}

bool updateSRPPairingRecord(const PairingSession* session, const common::Value& info) {
    // A null session and one that has no paired peer yet are both refused here.
    const auto identifier = session ? session->pairedPeerIdentifier() : std::nullopt;
    if (!identifier || !info.isDictionary()) {
        brockel_log("Invalid input.");
        return false;
    }
    return storeQueue().syncValue([&]() -> bool {
        auto peers = readPeers();
        if (!peers) {
            brockel_log("Failed to copy peer info.");
            return false;
        }
        auto peer = std::find_if(peers->begin(), peers->end(), [&](const paired_peer& stored) { return stored.identifier == *identifier; });
        if (peer == peers->end()) {
            brockel_log("Failed to copy peer info.");
            return false;
        }
        // Entries merge by top-level key: {"HostID": "H1"} followed by {"Name": "Build Host"}
        // leaves both, while a second "HostID" replaces the first.
        for (const auto& [key, value] : *info.dictionary()) peer->info.set(key, value);
        if (auto written = writePeers(*peers); !written) {
            brockel_log("Failed to update SRP pairing record: %@", written.error());
            return false;
        }
        return true;
    });
}

void deleteSRPPairingRecord(const std::optional<std::string>& host_id, bool all) {
    if (!host_id && !all) {
        brockel_log("Invalid input.");
        return;
    }
    storeQueue().sync([&] {
        auto peers = readPeers();
        if (!peers) {
            brockel_log("Failed to copy peer info.");
            return;
        }
        bool changed = false;
        for (auto& peer : *peers) {
            const auto* stored = peer.info.stringAt("HostID");
            // When all is set the test stops before host_id is dereferenced, as it may be empty
            // then. Otherwise a peer without a "HostID" is passed over, and every peer with the
            // given one is changed.
            if (!all && !(stored && *stored == *host_id)) continue;
            removeKey(peer.info, "HostID");
            removeKey(peer.access, kDeveloperAccess);
            changed = true;
        }
        // An unknown host leaves the file unwritten.
        if (!changed) return;
        if (auto written = writePeers(*peers); !written) brockel_log("Failed to remove SRP pairing record: %@", written.error());
    });
}

}  // namespace brockeld
