#include "daemons/brockeld/pairing/PairRecords.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/core/Time.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/BrockelPlatform.h"
#include "daemons/brockeld/DataArk.h"
#include "daemons/brockeld/pairing/PairingEnvironment.h"
#include "daemons/brockeld/pairing/PairingExpiry.h"
#include "daemons/brockeld/pairing/PairingKeys.h"
#include "daemons/brockeld/pairing/PairingPolicy.h"
#include "daemons/brockeld/pairing/TrustState.h"
#include "daemons/brockeld/services/PairedPeers.h"

namespace brockeld {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxHostIdLength = 1024;

std::optional<fs::path> recordPath(std::string_view host_id, const char* function) {
    if (host_id.size() + 1 > kMaxHostIdLength) {
        brockel_log_as(function, "Failed to create C string.");
        return std::nullopt;
    }
    const std::string name = fs::path(host_id).filename().string();
    // A name that is empty or climbs out of the folder is no host's.
    if (name.empty() || name == "..") {
        brockel_log_as(function, "Invalid host ID.");
        return std::nullopt;
    }
    return common::fs::hostPath(kPairRecordsPath) / (name + ".plist");
}

common::Result<void> writePlist(const fs::path& path, const common::Value& value) {
    TRY_ASSIGN(auto bytes, common::plist::writeBinary(value));
    return common::fs::writeFileAtomically(path, bytes, 0600);
}

// Missing or damaged lists read as empty.
common::Dictionary loadUntrustedHosts() {
    auto value = common::plist::readFile(common::fs::hostPath(kUntrustedHostsPath));
    if (!value || !value->isDictionary()) return {};
    return *value->dictionary();
}

void saveUntrustedHosts(const common::Dictionary& hosts) {
    const auto path = common::fs::hostPath(kUntrustedHostsPath);
    if (hosts.empty()) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            brockel_log_as("remove_untrusted_host", "Failed to unlink %s: %s", path.string(), std::strerror(errno));
        return;
    }
    (void)common::fs::makeDirectories(path.parent_path());
    if (auto written = writePlist(path, common::Value(hosts)); !written)
        brockel_log_as("add_untrusted_host", "Failed to write %s.", path.string());
}

void emptyDirectory(const fs::path& folder) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) fs::remove_all(entry.path(), error);
}

}  // namespace

bool enumerate_pair_records(const std::function<bool(const std::string& path)>& visit) {
    const auto folder = common::fs::hostPath(kPairRecordsPath);
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
        brockel_log("Failed to open %s: %d (%s)", folder.string(), error.value(), error.message());
        return true;
    }
    for (const auto& entry : it)
        if (!visit(entry.path().string())) return false;
    return true;
}

bool copy_pair_record_exists(const common::Value& host_id) {
    if (!host_id.string()) {
        brockel_log("Invalid input.");
        return false;
    }
    auto path = recordPath(*host_id.string(), __func__);
    std::error_code error;
    return path && fs::exists(fs::symlink_status(*path, error));
}

std::optional<common::Value> load_pair_record(std::string_view host_id) {
    auto path = recordPath(host_id, __func__);
    if (!path) return std::nullopt;
    auto record = common::plist::readFile(*path);
    if (!record || !record->isDictionary()) {
        brockel_log("Failed to load %s.", path->string());
        return std::nullopt;
    }
    return std::move(*record);
}

int store_pair_record(data_ark*, const common::Value& record) {
    const auto folder = common::fs::hostPath(kPairRecordsPath);
    if (auto made = common::fs::makeDirectories(folder, 0755); !made) {
        brockel_log("Failed to create %s : %s", folder.string(), made.error().description());
        return -1;
    }
    const auto placeholder = folder / "placeholder";
    const int fd = ::open(placeholder.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    else brockel_log("Failed to create %s: %d (%s)", placeholder.string(), errno, std::strerror(errno));

    const std::string* host_id = record.stringAt("HostID");
    if (!host_id) {
        brockel_log("Failed to create C string.");
        return -1;
    }
    auto path = recordPath(*host_id, __func__);
    if (!path) return -1;
    if (auto written = writePlist(*path, record); !written) {
        brockel_log("Failed to store %s.", path->string());
        return -1;
    }
    // A stored record always has a last-paired date, or it would never expire.
    if (!set_last_paired_date(*host_id, common::nowUnix())) {
        brockel_log("Failed to store pair record initial expiration.");
        destroy_pair_record(*host_id);
        return -1;
    }
    if (const std::string* system = record.stringAt("SystemBUID"))
        pairing_queue().sync([&] { remove_untrusted_host(*system); });
    pairing_post(kServiceChangedNotification);
    return 0;
}

int verify_pair_record(const common::Value& record) {
    const std::string* host_id = record.stringAt("HostID");
    if (!host_id) {
        brockel_log("Pair record is missing the host ID.");
        return -1;
    }
    if (auto uuid = common::Uuid::parse(*host_id); uuid && uuid->string() == *host_id) return 0;
    brockel_log("The strings don't match. Is this really a UUID?");
    const bool digits = std::all_of(host_id->begin(), host_id->end(),
                                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '-'; });
    if (!digits) {
        brockel_log("This host ID is not valid.");
        return -1;
    }
    return 0;
}

void destroy_pair_record(std::string_view host_id) {
    auto path = recordPath(host_id, __func__);
    if (!path) return;
    if (::unlink(path->c_str()) != 0) {
        brockel_log("Failed to delete %s: %d (%s)", path->string(), errno, std::strerror(errno));
        return;
    }
    brockel_log_extended("Deleted pair record (%s).", path->string());
    pairing_post(kServiceChangedNotification);
}

void destroy_all_pair_records(bool with_untrusted_hosts) {
    emptyDirectory(common::fs::hostPath(kPairRecordsPath));
    if (with_untrusted_hosts) ::unlink(common::fs::hostPath(kUntrustedHostsPath).c_str());
    // PIN-paired peers name the records just dropped; without this they would keep their access.
    deleteSRPPairingRecord(std::nullopt, true);
    pairing_post(kServiceChangedNotification);
}

void add_untrusted_host(const std::string& host) {
    common::Dictionary hosts = loadUntrustedHosts();
    hosts[host] = common::Value::int64(static_cast<std::int64_t>(common::nowUnix()));
    while (hosts.size() > kMaxUntrustedHosts) {
        // Entries that are not numbers go first, then the oldest refusal.
        auto victim = std::min_element(hosts.begin(), hosts.end(), [](const auto& a, const auto& b) {
            const auto ta = a.second.asDouble(), tb = b.second.asDouble();
            if (!ta || !tb) return !ta && tb;
            return *ta < *tb;
        });
        hosts.erase(victim);
    }
    saveUntrustedHosts(hosts);
}

void remove_untrusted_host(const std::string& host) {
    common::Dictionary hosts = loadUntrustedHosts();
    if (hosts.erase(host) == 0) return;
    saveUntrustedHosts(hosts);
}

bool is_untrusted_host(const std::string& host) { return loadUntrustedHosts().count(host) > 0; }

void set_trusted_host(data_ark* store, bool trusted) {
    auto current = data_ark_copy(store, std::nullopt, kTrustedHostAttachedKey);
    if (current && current->asBool() == trusted) return;
    data_ark_set_attr(store, std::nullopt, kTrustedHostAttachedKey, kAttrImmutable);
    data_ark_set(store, std::nullopt, kTrustedHostAttachedKey, common::Value(trusted));
    pairing_post("com.tamsor.mobile.brockel.trusted_host_attached");
    pairing_post("com.tamsor.mobile.brockel.trusted_ptp_attached");
    if (trusted && !resetUSRMPolicy()) brockel_log("Failed to reset USB RM policy.");
}

}  // namespace brockeld
