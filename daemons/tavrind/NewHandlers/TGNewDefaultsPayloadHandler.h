#pragma once
// The defaults payload's handler: it merges the payload's values into the managed preference
// domains it names (for the mobile user), takes them out again on removal and set aside, and
// announces each domain it changed once the profile's restrictions took effect. Its class
// operations are the managed-domain reads and writes other handlers and the migrator share.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "daemons/tavrind/NewHandlers/TGNewPayloadHandler.h"

namespace tavrind {

class TGNewDefaultsPayloadHandler : public TGNewPayloadHandler {
public:
    using TGNewPayloadHandler::TGNewPayloadHandler;

    static std::optional<common::Dictionary> defaultsForManagedDomain(const std::string& domain);
    // Empty (or none) writes an empty domain, which removes its file.
    static bool setDefaults(const common::Dictionary& defaults, const std::string& domain);
    // The given values over the domain's current ones.
    static bool addDefaults(const common::Dictionary& defaults, const std::string& domain);
    // The domain's values without `keys`; nothing when the domain has no file.
    static void removeDefaults(const std::vector<std::string>& keys, const std::string& domain);
    // Takes `keys` out of the domain's ordinary (unmanaged) preferences of the mobile user.
    static void removeUnmanagedDefaults(const std::vector<std::string>& keys, const std::string& domain);

    common::Result<void> installWithInstaller(TGInstaller& installer, const common::Dictionary& options, const InteractionClientRef& client) override;
    void remove() override;
    void setAside() override;
    void unsetAside() override;
    void didInstallOldGlobalRestrictions(const common::Dictionary& oldRestrictions, const common::Dictionary& newRestrictions) override;
    void didRemoveOldGlobalRestrictions(const common::Dictionary& oldRestrictions, const common::Dictionary& newRestrictions) override;
    // The store migration: the payload's keys leave the ordinary preferences and its values
    // become the managed domains'.
    void migrateDefaults();

    // The payload's domains in order, each with its values.
    std::vector<std::pair<std::string, common::Dictionary>> domains() const;
    const std::set<std::string>& changedDomains() const { return changedDomains_; }

private:
    // `restored` holds values that win over the payload's (those a set aside took away).
    bool install(const std::map<std::string, common::Dictionary>& restored = {});
    void removeValues();
    void sendPreferenceNotification() const;
    // The keys this payload wrote into `domain`: its values' keys and those recorded at
    // installation, since the stub it may be built from leaves out keys named like secrets.
    std::vector<std::string> writtenKeys(const std::string& domain, const common::Dictionary& values) const;
    void recordWrittenKeys(const std::string& domain, const common::Dictionary& values);

    std::set<std::string> changedDomains_;
    // The managed values a set aside took away, secrets included, for the unset aside.
    std::map<std::string, common::Dictionary> setAsideValues_;
};

}  // namespace tavrind
