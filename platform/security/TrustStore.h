#pragma once
// The device's trust store: certificates the device trusts as roots beyond the anchors its callers
// bring, each with its trust settings. Settings absent: the certificate is a trusted root for every
// policy (full trust). Otherwise the first setting whose policy is absent or matches decides: a
// trusted root for TrustRoot and TrustAsRoot, not for the others (Unspecified leaves the policy to
// the caller's own anchors), and not for a policy no setting matches.
// The store lives in the device root, written by root; each process opens it to read.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "platform/dispatch/Queue.h"
#include "platform/security/Certificate.h"
#include "platform/security/TrustEvaluation.h"

namespace platform::sqlite {
class Database;
}

namespace platform::security {

inline constexpr std::string_view kTrustStoreDevicePath = "/private/var/protected/trustd/TrustStore.sqlite3";

// The platform's numbers.
enum class TrustStoreDomain { User = 2 };
enum class TrustSettingsResult : int { Invalid = 0, TrustRoot = 1, TrustAsRoot = 2, Deny = 3, Unspecified = 4 };

struct TrustSetting {
    std::optional<TrustPolicy> policy;  // none: every policy
    TrustSettingsResult result = TrustSettingsResult::TrustRoot;
    friend bool operator==(const TrustSetting&, const TrustSetting&) = default;
};

// None: full trust.
using TrustSettings = std::optional<std::vector<TrustSetting>>;

// Whether settings make a certificate a trusted root for `policy`.
bool trustSettingsTrustAsRoot(const TrustSettings& settings, TrustPolicy policy);

class TrustStore {
public:
    // NotAvailable when the store cannot be opened. `storePath`: a device path; empty: the domain's.
    static common::Result<std::unique_ptr<TrustStore>> forDomain(TrustStoreDomain domain, std::string storePath = {});
    ~TrustStore();
    TrustStore(const TrustStore&) = delete;
    TrustStore& operator=(const TrustStore&) = delete;

    // Adds the certificate, or replaces its settings.
    common::Result<void> setTrustSettings(const Certificate& certificate, const TrustSettings& settings);
    // ItemNotFound when the store does not hold it.
    common::Result<TrustSettings> trustSettings(const Certificate& certificate);
    common::Result<void> removeCertificate(const Certificate& certificate);
    // The certificates trusted as roots for `policy`, in the order they were added.
    common::Result<std::vector<Certificate>> anchors(TrustPolicy policy);

private:
    explicit TrustStore(Queue queue);

    Queue queue_;
    std::unique_ptr<sqlite::Database> db_;  // on queue_
};

// A chain (leaf first) evaluated for `policy` against each anchor of the store in turn: trusted
// when one of them leads to it; FatalFailure when none does.
TrustOutcome evaluateWithTrustStore(const std::vector<Certificate>& chain, TrustPolicy policy, const std::string& hostName,
                                    TrustStore& store);

}  // namespace platform::security
