#include "daemons/brockeld/pairing/PairingExpiry.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/core/Time.h"
#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/pairing/PairRecords.h"
#include "daemons/brockeld/services/PairedPeers.h"
#include "platform/security/Digest.h"

namespace brockeld {

namespace {

namespace fs = std::filesystem;

std::optional<common::prefs::Preferences> datesDomain() {
    auto prefs = common::prefs::Preferences::forDomain(kPairingDatesDomain);
    if (!prefs) return std::nullopt;
    return std::move(*prefs);
}

// The whole domain as it is on disk; an absent file is an empty domain.
std::optional<common::Value> copyDomain() {
    auto path = common::prefs::domainPath(kPairingDatesDomain, common::prefs::User::Mobile);
    if (!path) return std::nullopt;
    const auto host = common::fs::hostPath(*path);
    std::error_code error;
    if (!fs::exists(host, error)) return common::Value(common::Dictionary{});
    auto value = common::plist::readFile(host);
    if (!value) return std::nullopt;
    return std::move(*value);
}

// Host identifiers longer than this are refused as file names.
constexpr std::size_t kHostIdLimit = 1024;

std::optional<fs::path> escrowPath(std::string_view host) {
    if (host.size() >= kHostIdLimit) {
        brockel_log_as("escrow_record_path", "CFStringGetCString failure for %s", std::string(host.substr(0, 64)));
        return std::nullopt;
    }
    const std::string name = fs::path(host).filename().string();
    if (name.empty() || name == "..") return std::nullopt;
    return common::fs::hostPath(kEscrowRecordsPath) / (name + ".plist");
}

void removeDate(std::string_view host) {
    auto prefs = datesDomain();
    if (!prefs || !prefs->removeValue(host)) brockel_log_as("remove_pairing_info_for_host", "Fialed to remove pairing pairing info for %s.", std::string(host));
}

}  // namespace

std::optional<common::Dictionary> copy_paired_hosts_and_dates() {
    auto domain = copyDomain();
    if (!domain || !domain->isDictionary()) {
        brockel_log("Invalid paired hosts records.");
        return std::nullopt;
    }
    for (const auto& [host, date] : *domain->dictionary()) expire_old_hosts(host, date);
    domain = copyDomain();
    if (!domain || !domain->isDictionary()) return std::nullopt;
    return std::move(*domain->dictionary());
}

void expire_old_hosts(std::string_view host, const common::Value& date) {
    const auto seconds = date.asDouble();
    if (!seconds) {
        brockel_log("Invalid input.");
        remove_pairing_info_for_host(host);
        return;
    }
    if (common::nowUnix() - *seconds > kPairingExpirySeconds) remove_pairing_info_for_host(host);
}

void remove_pairing_info_for_host(std::string_view host) {
    if (host.empty()) {
        brockel_log("Invalid input.");
        return;
    }
    destroy_pair_record(host);
    destroy_escrow_record(host);
    deleteSRPPairingRecord(std::string(host), false);
    removeDate(host);
}

bool set_last_paired_date(std::string_view host, double date) {
    if (host.empty()) {
        brockel_log("Invalid input");
        return false;
    }
    auto prefs = datesDomain();
    if (!prefs || !prefs->setValue(host, common::Value(date))) {
        brockel_log("Failed to set pairing date.");
        return false;
    }
    return true;
}

bool get_last_paired_date(std::string_view host, double* date) {
    if (host.empty() || !date) {
        brockel_log("Invalid input");
        return false;
    }
    auto dates = copy_paired_hosts_and_dates();
    if (!dates) return false;
    auto it = dates->find(host);
    if (it == dates->end() || !it->second.isNumber()) {
        brockel_log("No last paired date for this host.");
        return false;
    }
    *date = *it->second.asDouble();
    return true;
}

void initialize_pairing_expirations() {
    auto dates = copy_paired_hosts_and_dates();
    if (!dates) {
        brockel_log("hinky input from the dictionary");
        if (auto path = common::prefs::domainPath(kPairingDatesDomain, common::prefs::User::Mobile))
            ::unlink(common::fs::hostPath(*path).c_str());
        return;
    }
    if (!dates->empty()) return;
    // The first start with dates: every existing record counts as paired now.
    const double now = common::nowUnix();
    enumerate_pair_records([now](const std::string& path) {
        auto record = common::plist::readFile(path);
        if (!record) {
            brockel_log_as("initialize_pairing_expirations", "Failed to load %s.", path);
            return true;
        }
        const std::string* host = record->stringAt("HostID");
        if (!host) brockel_log_as("initialize_pairing_expirations", "Pair record doesn't contain host id.");
        else if (!set_last_paired_date(*host, now))
            brockel_log_as("initialize_pairing_expirations", "Failed to set last paired date for %s.", *host);
        return true;
    });
}

void destroy_escrow_record(std::string_view host) {
    auto path = escrowPath(host);
    if (!path) return;
    brockel_log("Destroying escrow bag for %s", std::string(host));
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
        brockel_log("Could not unlink %s: %s", path->string(), std::strerror(errno));
        log_file_and_parent_info(*path);
    }
}

std::optional<common::Bytes> escrow_bag_for_new_pairing() { return std::nullopt; }

void destroy_all_escrow_records() {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(common::fs::hostPath(kEscrowRecordsPath), error))
        fs::remove_all(entry.path(), error);
}

std::optional<common::Bytes> copy_escrow_key(std::string_view host, const std::function<bool()>& unlocked_since_boot,
                                             bool* locked) {
    if (locked) *locked = false;
    if (!unlocked_since_boot || !unlocked_since_boot()) {
        if (locked) *locked = true;
        return std::nullopt;
    }
    auto path = escrowPath(host);
    if (!path) return std::nullopt;
    auto record = common::plist::readFile(*path);
    if (!record) return std::nullopt;
    const common::Bytes* secret = record->dataAt("BagBag");
    if (!secret) return std::nullopt;
    return *secret;
}

bool unlock_with_escrow(std::optional<platform::keybag::EscrowBag>* bag, const common::Bytes& secret,
                        const common::Bytes& bag_data, std::string* error) {
    // The bag is named by its digest only: neither it nor the secret reaches the log.
    std::string digest;
    for (std::uint8_t byte : platform::security::digest(platform::security::DigestAlgorithm::Sha1, bag_data)) {
        constexpr char kHex[] = "0123456789abcdef";
        digest += kHex[byte >> 4];
        digest += kHex[byte & 0x0F];
    }
    brockel_log("Starting service with bag=%s, %ld", digest, static_cast<long>(bag_data.size()));
    auto made = platform::keybag::EscrowBag::fromData(bag_data);
    if (!made) {
        brockel_log("Can't instantiate escrow bag: %d", static_cast<int>(made.error().code()));
        if (error) *error = "Failure";
        return false;
    }
    if (auto unlocked = made->unlock(secret); !unlocked) {
        brockel_log("Can't unlock escrow bag: %d", static_cast<int>(unlocked.error().code()));
        if (error) *error = "EscrowFailure";
        return false;
    }
    if (bag) *bag = std::move(*made);
    return true;
}

}  // namespace brockeld
