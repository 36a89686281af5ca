#include "libs/kestorinstall/KXEntitlements.h"

#include <set>

#include "libs/kestorinstall/KXHelpers.h"
#include "libs/kestorinstall/KXLog.h"
#include "libs/kestorinstall/KXUtilities.h"

namespace kestor {

namespace {

const common::Value* valueAt(KXEntitlementsRef e, std::string_view key) {
    if (!e) return nullptr;
    auto it = e->find(key);
    return it == e->end() ? nullptr : &it->second;
}

constexpr const char* kPlaceholderEntitlementsName = "PlaceholderEntitlements.plist";

}  // namespace

bool KXGetBooleanEntitlement(KXEntitlementsRef entitlements, std::string_view key, bool defaultValue) {
    const common::Value* v = valueAt(entitlements, key);
    if (!v) return false;
    if (v->isBool() || v->isNumber()) return KXBooleanValue(v, false);
    KX_LOG(kKXLogDebug, "Found non-boolean value for boolean entitlement %@: %@ ; assuming %s.", key, *v, defaultValue ? "true" : "false");
    return defaultValue;
}

bool KXHasUpgradeEnabledEntitlement(KXEntitlementsRef e) { return KXGetBooleanEntitlement(e, "com.tamsor.private.kestor.upgrade-enabled", false); }
bool KXHasContainerRequiredEntitlement(KXEntitlementsRef e) {
    return KXGetBooleanEntitlement(e, "com.tamsor.private.security.container-required", true);
}
bool KXHasNoContainerEntitlement(KXEntitlementsRef e) { return KXGetBooleanEntitlement(e, "com.tamsor.private.security.no-container", false); }
bool KXHasNoSandboxEntitlement(KXEntitlementsRef e) { return KXGetBooleanEntitlement(e, "com.tamsor.private.security.no-sandbox", false); }
bool KXHasPlatformApplicationEntitlement(KXEntitlementsRef e) { return KXGetBooleanEntitlement(e, "platform-application", false); }
bool KXHasSystemContainerEntitlement(KXEntitlementsRef e) { return KXGetBooleanEntitlement(e, "com.tamsor.security.system-container", false); }
bool KXHasXPCServicesAllowedEntitlement(KXEntitlementsRef e) {
    return KXGetBooleanEntitlement(e, "com.tamsor.private.kestor.xpc-services-enabled", false);
}
bool KXHasSystemApplicationEntitlement(KXEntitlementsRef e) {
    return KXGetBooleanEntitlement(e, "com.tamsor.private.security.system-application", false);
}
bool KXHasHarnellProfilesEntitlement(KXEntitlementsRef e) { return valueAt(e, "harnell-profiles") != nullptr; }
bool KXHasVPNEntitlement(KXEntitlementsRef e) {
    return valueAt(e, "com.tamsor.networking.vpn.configuration") || valueAt(e, "com.tamsor.networking.filtering.configuration");
}

std::optional<std::string> KXCopyApplicationIdentifierEntitlement(KXEntitlementsRef e) {
    const common::Value* v = valueAt(e, "application-identifier");
    return v && v->string() ? std::optional<std::string>(*v->string()) : std::nullopt;
}

std::optional<common::Array> KXCopyPreviousApplicationIdentifiersEntitlement(KXEntitlementsRef e) {
    return KXArrayifyThing(valueAt(e, "previous-application-identifiers"), KXClass::String);
}

std::optional<common::Array> KXCopyKeychainAccessGroupEntitlement(KXEntitlementsRef e) {
    const common::Value* v = valueAt(e, "keychain-access-groups");
    if (!v || !v->array() || !KXArrayContainsOnlyClass(*v, KXClass::String)) return std::nullopt;
    return *v->array();
}

std::optional<common::Array> _KXCommonCopyGroupEntitlement(KXEntitlementsRef e, std::string_view key) {
    const common::Value* v = valueAt(e, key);
    if (!v) return std::nullopt;
    if (v->array()) {
        if (!KXArrayContainsOnlyClass(*v, KXClass::String)) {
            KX_LOG(kKXLogError, "Entitlement %@ contains non-string values; ignoring.", key);
            return std::nullopt;
        }
        std::set<std::string> distinct;
        for (const common::Value& g : *v->array()) distinct.insert(*g.string());
        common::Array out;
        for (const std::string& g : distinct) out.push_back(common::Value(g));
        return out;
    }
    if (v->string()) return common::Array{*v};
    KX_LOG(kKXLogError, "Entitlement %@ does not contain supported types; ignoring.", key);
    return std::nullopt;
}

std::optional<common::Array> KXCopyApplicationGroupEntitlement(KXEntitlementsRef e) {
    return _KXCommonCopyGroupEntitlement(e, "com.tamsor.security.application-groups");
}

std::optional<common::Array> KXCopySystemGroupEntitlement(KXEntitlementsRef e) {
    auto groups = _KXCommonCopyGroupEntitlement(e, "com.tamsor.security.system-groups");
    if (groups && !groups->empty()) return groups;
    return _KXCommonCopyGroupEntitlement(e, "com.tamsor.security.system-group-containers");
}

bool KXHasAnyApplicationGroupEntitlements(KXEntitlementsRef e) { return KXCopyApplicationGroupEntitlement(e).has_value(); }
bool KXHasAnySystemGroupEntitlements(KXEntitlementsRef e) { return KXCopySystemGroupEntitlement(e).has_value(); }

std::optional<common::Dictionary> KXCopyPlaceholderEntitlements(const std::string& directory) {
    auto read = KX_dictionaryWithContentsOfURL(directory + "/" + kPlaceholderEntitlementsName);
    return read ? std::optional<common::Dictionary>(*read) : std::nullopt;
}

common::Result<void> KXWritePlaceholderEntitlements(const std::string& directory, const common::Dictionary& entitlements) {
    return KX_writeToURL(entitlements, directory + "/" + kPlaceholderEntitlementsName, common::plist::Format::Binary);
}

}  // namespace kestor
