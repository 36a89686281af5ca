/*
 * Turns the two kinds of cellular payload into system settings and undoes them again. The first
 * handler translates the payload's access points into one dictionary and hands it to the telephony
 * side, which must hold no managed profile at that moment. The second writes the payload's
 * defaults into a managed domain and records in the payload whether it did, and its later steps go
 * by that mark. In both, setting aside saves the current state in the handler and then takes it
 * out of the system, so a new version finds the place empty and a failed update can be undone by
 * the same handler object.
 */
#include "daemons/tavrind/NewHandlers/TGCellularPayloadHandlers.h"

#include "common/prefs/ChangeHooks.h"
#include "daemons/tavrind/NewHandlers/TGNewDefaultsPayloadHandler.h"
#include "daemons/tavrind/NewHandlers/TGPayloadHandlerSupport.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/telephony/ManagedCellular.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
namespace telephony = platform::telephony;

// Kept in the payload rather than in a member, so a handler built later from the stored payload
// can still tell whether its defaults were written.
constexpr std::string_view kWasInstalledKey = "TGWasInstalled";

// The access-point keys copied from a configuration's entries, by their names in the payload.
constexpr std::pair<const char*, const char*> kAPNKeys[] = {
    {"Name", "apn"},
    {"AuthenticationType", "auth_type"},
    {"Username", "username"},
    {"Password", "password"},
    {"DefaultProtocolMask", "DefaultProtocolMask"},
    {"AllowedProtocolMask", "AllowedProtocolMask"},
    {"AllowedProtocolMaskInRoaming", "AllowedProtocolMaskInRoaming"},
    {"AllowedProtocolMaskInDomesticRoaming", "AllowedProtocolMaskInDomesticRoaming"},
};

}  // namespace

// Values are copied under their new names without a check of their type, and absent keys stay
// absent. For example, Name "web" with ProxyServer "p" and ProxyPort 8080 gives apn "web" and a
// ProxyConfiguration that sends both HTTP and HTTPS to "p" on 8080.
common::Dictionary TGCellularPayloadHandler::apnDictionaryFromConfiguration(const common::Dictionary& configuration) {
    common::Dictionary apn;
    for (const auto& [from, to] : kAPNKeys)
        if (auto it = configuration.find(from); it != configuration.end()) apn[to] = it->second;
    // The proxy hangs on the server entry: a ProxyPort without a ProxyServer is dropped.
    if (auto server = configuration.find("ProxyServer"); server != configuration.end()) {
        common::Dictionary proxy{{"HTTPEnable", common::Value::int64(1)}, {"HTTPSEnable", common::Value::int64(1)},
                                 {"HTTPProxy", server->second}, {"HTTPSProxy", server->second}};
        // Without a port the proxy is still switched on, just with no port entries.
        if (auto port = configuration.find("ProxyPort"); port != configuration.end()) {
            proxy["HTTPPort"] = port->second;
            proxy["HTTPSPort"] = port->second;
        }
        apn["ProxyConfiguration"] = common::Value(std::move(proxy));
    }
    return apn;
}

common::Dictionary TGCellularPayloadHandler::managedProfile() const {
    common::Dictionary profile;
    if (const common::Dictionary* attach = payload::dictionary(payload(), "AttachAPN"))
        profile["AttachAPN"] = common::Value(apnDictionaryFromConfiguration(*attach));
    // A missing or empty array leaves the key out altogether. Entries that are not dictionaries
    // are passed over, so the list can be shorter than the payload's.
    if (const common::Array* accessPoints = payload::array(payload(), "AccessPointNames"); accessPoints && !accessPoints->empty()) {
        common::Array list;
        for (const common::Value& apn : *accessPoints)
            if (apn.dictionary()) list.emplace_back(apnDictionaryFromConfiguration(*apn.dictionary()));
        profile["AccessPointNames"] = common::Value(std::move(list));
    }
    return profile;
}

// A device without the radio counts as a success, so the rest of the profile can still install.
common::Result<void> TGCellularPayloadHandler::installWithInstaller(TGInstaller&, const common::Dictionary&, const InteractionClientRef&) {
    if (!telephony::hasCellular()) {
        profiles::kGeneralLog.notice("APN payload was skipped because this device is not compatible with it.");
        return {};
    }
    // Two answers in one: the result says whether the read worked, the optional inside it whether
    // a profile exists. A failed read ends the installation here instead of passing for an empty
    // slot.
    TRY_ASSIGN(const auto current, telephony::managedCellularProfile());
    // There is one slot and it is not overwritten, so an update has to set the old version aside,
    // which clears the slot, before the new one installs.
    if (current) return common::Unexpected(handlerError("TGCellularErrorDomain", 36000, "CELLULAR_ALREADY_CONFIGURED"));
    return telephony::setManagedCellularProfile(managedProfile());
}

void TGCellularPayloadHandler::setAside() {
    // The read must come before the clearing below, which discards the settings this copy is taken
    // from. When no profile exists the copy stays empty and unsetAside writes nothing.
    if (auto current = telephony::managedCellularProfile()) setAsideDictionary_ = *current;
    else profiles::kGeneralLog.error("Could not set aside managed cellular settings. Error: %@", current.error());
    (void)telephony::clearManagedCellularProfile();
}

void TGCellularPayloadHandler::unsetAside() {
    if (setAsideDictionary_) (void)telephony::setManagedCellularProfile(*setAsideDictionary_);
}

void TGCellularPayloadHandler::remove() {
    // Once set aside, this payload's settings are already gone and the slot may hold the new
    // version's profile, which a clearing here would delete.
    if (profileIsSetAside(*this)) return;
    // Removal has no way to report a failure, so it is logged and the removal goes on.
    if (auto cleared = telephony::clearManagedCellularProfile(); !cleared)
        profiles::kGeneralLog.error("Could not clear managed cellular settings. Ignoring. Error: %@", cleared.error());
}

const char* TGNewAPNPayloadHandler::apnDomainName() { return "com.tamsor.managedCarrier"; }

// A payload without the entry yields an empty dictionary, so removeDefaults then has no keys to
// remove.
common::Dictionary TGNewAPNPayloadHandler::apnDefaults() const {
    const common::Dictionary* defaults = payload::dictionary(payload(), "DefaultsData");
    return defaults ? *defaults : common::Dictionary{};
}

// A missing mark reads as not installed, which makes setAside, unsetAside and remove leave the
// domain alone.
bool TGNewAPNPayloadHandler::wasInstalled() const { return payload::boolean(payload(), kWasInstalledKey).value_or(false); }

bool TGNewAPNPayloadHandler::install() const { return TGNewDefaultsPayloadHandler::setDefaults(apnDefaults(), apnDomainName()); }

// Removes by the payload's own key names and leaves other keys of the domain in place. The values
// play no part, so a stub whose values were stripped still removes an entry as long as its key is
// there.
void TGNewAPNPayloadHandler::removeDefaults() const {
    std::vector<std::string> keys;
    for (const auto& [key, value] : apnDefaults()) keys.push_back(key);
    TGNewDefaultsPayloadHandler::removeDefaults(keys, apnDomainName());
}

common::Result<void> TGNewAPNPayloadHandler::installWithInstaller(TGInstaller&, const common::Dictionary&, const InteractionClientRef&) {
    // Checked before the radio, so a domain already in use gives 11001 even on a device that would
    // have skipped the payload.
    if (auto current = TGNewDefaultsPayloadHandler::defaultsForManagedDomain(apnDomainName()); current && !current->empty())
        return common::Unexpected(primaryError(handlerError("TGAPNErrorDomain", 11001, "APN_ERROR_ALREADY_INSTALLED")));
    if (!platform::telephony::hasGSM()) {
        profiles::kGeneralLog.notice("The APN payload “%@” was skipped during installation because this device is not compatible with it.", payload().friendlyName);
        // The skip is reported as success, so this mark is what keeps later steps from touching
        // defaults this payload did not write.
        setPayloadValue(kWasInstalledKey, common::Value(false));
        return {};
    }
    if (!install()) return common::Unexpected(handlerError("TGAPNErrorDomain", 11000, "APN_ERROR_COULD_NOT_INSTALL_P_PAYLOAD", {common::Value(payload().friendlyName)}));
    // Set only after the write succeeded; a failed write returns above without setting the mark.
    setPayloadValue(kWasInstalledKey, common::Value(true));
    return {};
}

void TGNewAPNPayloadHandler::setAside() {
    if (!wasInstalled()) return;
    // Takes the whole managed domain, and must do so before removeDefaults takes the payload's
    // keys out of it.
    setAsideDefaults_ = TGNewDefaultsPayloadHandler::defaultsForManagedDomain(apnDomainName());
    removeDefaults();
}

void TGNewAPNPayloadHandler::unsetAside() {
    if (!wasInstalled()) return;
    // An empty or missing copy falls back to the defaults the payload itself carries.
    if (setAsideDefaults_ && !setAsideDefaults_->empty())
        (void)TGNewDefaultsPayloadHandler::setDefaults(*setAsideDefaults_, apnDomainName());
    else
        (void)install();
}

void TGNewAPNPayloadHandler::remove() {
    // After a set-aside the keys are already removed, and the same names may by now belong to the
    // new version.
    if (!profileIsSetAside(*this) && wasInstalled()) removeDefaults();
}

// Ignores both restriction dictionaries and does not look at the installed mark, so the change is
// announced for a skipped payload too. The announcement goes out before the reset, and a failed
// reset is only logged.
void TGNewAPNPayloadHandler::didInstallOldGlobalRestrictions(const common::Dictionary&, const common::Dictionary&) {
    profiles::kGeneralLog.notice("Notifying the telephony service of APN changes.");
    common::prefs::announceChange(apnDomainName());
    if (auto reset = platform::telephony::resetAPNSettings(); !reset) profiles::kGeneralLog.notice("Error resetting APN settings: %@", reset.error());
}

void TGNewAPNPayloadHandler::didRemoveOldGlobalRestrictions(const common::Dictionary& oldRestrictions, const common::Dictionary& newRestrictions) {
    // A removal needs the same announcement and reset as an installation, since the domain changed
    // either way.
    didInstallOldGlobalRestrictions(oldRestrictions, newRestrictions);
}

}  // namespace tavrind
