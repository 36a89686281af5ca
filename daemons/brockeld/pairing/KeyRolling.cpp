#include "daemons/brockeld/pairing/KeyRolling.h"

#include <cctype>
#include <filesystem>

#include "common/plist/PropertyList.h"
#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/DataArk.h"
#include "daemons/brockeld/pairing/AutomationRoot.h"
#include "daemons/brockeld/pairing/PairRecords.h"
#include "daemons/brockeld/pairing/PairingExpiry.h"
#include "daemons/brockeld/pairing/PairingKeys.h"

namespace brockeld {

namespace {

// Digit runs compare as numbers ("4.10" after "4.2"), everything else character by character.
int compareNumerically(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            while (i < a.size() && a[i] == '0') ++i;
            while (j < b.size() && b[j] == '0') ++j;
            std::size_t ie = i, je = j;
            while (ie < a.size() && digit(a[ie])) ++ie;
            while (je < b.size() && digit(b[je])) ++je;
            const std::string_view x = a.substr(i, ie - i), y = b.substr(j, je - j);
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (int order = x.compare(y); order != 0) return order < 0 ? -1 : 1;
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
            ++i;
            ++j;
        }
    }
    if (i < a.size()) return 1;
    return j < b.size() ? -1 : 0;
}

// Whether any stored pairing is rooted in the automation root; every record is looked at.
bool automationHostPaired(const platform::security::Certificate& automationRoot) {
    const common::Bytes automationDer = automationRoot.toDer();
    bool found = false;
    enumerate_pair_records([&](const std::string& path) {
        if (std::filesystem::path(path).extension() != ".plist") return true;
        auto record = common::plist::readFile(path);
        if (!record || !record->isDictionary()) {
            brockel_log_as("roll_keys", "Failed to load %s.", path);
            return true;
        }
        const common::Bytes* root = record->dataAt("RootCertificate");
        if (!root) {
            brockel_log_as("roll_keys", "Pair record doesn't contain root certificate.");
            return true;
        }
        const std::string* host = record->stringAt("HostID");
        if (!host) {
            brockel_log_as("roll_keys", "Pair record doesn't contain host id.");
            return true;
        }
        // Compared as certificates, so line breaks in the PEM do not matter.
        auto certificate = brockelcrypto_certificate_from_pem(*root);
        if (certificate && certificate->toDer() == automationDer) {
            brockel_log_as("roll_keys", "Skipping deletion of automation cert/keys (%s).", *host);
            found = true;
        }
        return true;
    });
    return found;
}

void rememberRelease(data_ark* store, const std::optional<common::Value>& release) {
    // A release that could not be read is not recorded: a later start would take the missing
    // value for an old release and drop every pairing.
    if (!release) return;
    data_ark_set(store, std::nullopt, kDarkProductVersionKey, *release);
    data_ark_store(store);
}

}  // namespace

bool roll_keys(data_ark* store, brockel_platform& platform) {
    const auto current = data_ark_copy(store, std::nullopt, "ProductVersion");
    const auto previous = data_ark_copy(store, std::nullopt, kDarkProductVersionKey);
    if (current == previous) return true;
    brockel_log_as("roll_keys", "Detected upgrade from %@ to %@.", previous ? *previous : common::Value("(none)"),
                   current ? *current : common::Value("(none)"));

    const std::string* previousText = previous ? previous->string() : nullptr;
    if (previousText && compareNumerically(*previousText, kFirstKeptRelease) >= 0) {
        rememberRelease(store, current);
        return true;
    }
    auto automationRoot = copy_automation_root_certificate(platform);
    if (!automationRoot) {
        brockel_log_as("roll_keys", "Failed to load automation root cert.");
        return false;
    }
    if (!automationHostPaired(*automationRoot)) {
        destroy_all_pair_records(true);
        destroy_all_escrow_records();
        _pairing_keypair_worker(true);
    }
    brockel_log_as("roll_keys", "Successfully performed upgrade key rolling.");
    rememberRelease(store, current);
    return true;
}

}  // namespace brockeld
