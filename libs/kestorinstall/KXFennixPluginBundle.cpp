#include "libs/kestorinstall/KXFennixPluginBundle.h"

#include <cstdlib>

#include "libs/kestorinstall/KXContainer.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXHelpers.h"
#include "libs/kestorinstall/KXLog.h"
#include "platform/bundle/ExtensionPoints.h"

namespace kestor {

namespace {

using common::Value;

const Value* entry(const common::Dictionary& d, std::string_view key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : &it->second;
}
bool nonEmptyString(const Value* v) { return v && v->string() && !v->string()->empty(); }
// Absent, or a non-empty string.
bool absentOrNonEmptyString(const Value* v) { return !v || nonEmptyString(v); }

}  // namespace

// Every rule failure: logged, with its short code.
#define APPEX_ERROR(code, legacy, ...)                                                              \
    [&] {                                                                                          \
        const common::Dictionary info = KXLegacyUserInfo(legacy);                                  \
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, (code), nullptr, &info, __VA_ARGS__)); \
    }()

void KXFennixPluginBundle::notForExtensions() {
    KX_LOG(kKXLogError, "This method is not valid for KXFennixPluginBundle");
    std::abort();
}

common::Result<std::vector<std::shared_ptr<KXFennixPluginBundle>>> KXFennixPluginBundle::bundlesInParentBundle(
    const std::shared_ptr<KXBundle>& parent, const std::optional<std::string>& overrideParentBundleID, const std::string& subdirectory,
    const ItemPredicate& predicate) {
    TRY_ASSIGN(auto found, KXBundle::bundlesInParentBundle<KXFennixPluginBundle>(parent, subdirectory, predicate));
    if (overrideParentBundleID)
        for (auto& plugin : found) plugin->setValidationOverrideParentBundleID(overrideParentBundleID);
    return found;
}

common::Result<std::shared_ptr<KXDataContainer>> KXFennixPluginBundle::dataContainerCreatingIfNeeded(bool create, bool makeLive,
                                                                                                     bool* created) const {
    bool fresh = false;
    TRY_ASSIGN(auto container, KXExecutableBundle::dataContainerCreatingIfNeeded(create, makeLive, &fresh));
    if (created) *created = fresh;
    if (fresh && parentBundleID())
        if (auto plugin = std::dynamic_pointer_cast<KXPluginDataContainer>(container)) plugin->setParentBundleID(*parentBundleID());
    return container;
}

std::optional<std::string> KXFennixPluginBundle::extensionPointIdentifier() const {
    const Value* extension = infoValue("NSExtension");
    const Value* point = extension && extension->dictionary() ? extension->find("NSExtensionPointIdentifier") : nullptr;
    return point && point->string() ? std::optional<std::string>(*point->string()) : std::nullopt;
}

std::optional<common::Dictionary> KXFennixPluginBundle::extensionAttributes() const {
    const Value* extension = infoValue("NSExtension");
    const Value* attributes = extension && extension->dictionary() ? extension->find("NSExtensionAttributes") : nullptr;
    return attributes && attributes->dictionary() ? std::optional<common::Dictionary>(*attributes->dictionary()) : std::nullopt;
}

common::Dictionary KXFennixPluginBundle::_overlayDictionary(const common::Dictionary& overlay, const common::Dictionary& base) {
    common::Dictionary merged = base;
    for (const auto& [key, value] : overlay) {
        auto it = merged.find(key);
        if (it == merged.end()) {
            merged[key] = value;
        } else if (value.dictionary() && it->second.dictionary()) {
            it->second = Value(_overlayDictionary(*value.dictionary(), *it->second.dictionary()));
        }
    }
    return merged;
}

common::Result<common::Dictionary> KXFennixPluginBundle::overlaidInfoPlistWithError() {
    if (overlaidInfoPlist_) return *overlaidInfoPlist_;
    const std::string path = bundleURL(), id = identifier().value_or("(null)");
    const Value* extension = infoValue("NSExtension");
    if (!extension || !extension->dictionary())
        return APPEX_ERROR(39, "AppexBundleMissingNSExtensionDict",
                           "Appex bundle at %@ with id %@ does not define an NSExtension dictionary in its Info.plist", path, id);
    const Value* point = extension->find("NSExtensionPointIdentifier");
    if (!point || !point->string())
        return APPEX_ERROR(45, "AppexBundleMissingExtensionPointIdentifierString",
                           "Appex bundle at %@ with id %@ does not define a NSExtensionPointIdentifier key with a string value in the "
                           "NSExtension dictionary in its Info.plist",
                           path, id);
    auto definition = platform::bundle::copyExtensionPointDefinition(*point->string());
    if (!definition)
        return APPEX_ERROR(59, "AppexBundleUnknownExtensionPointIdentifier",
                           "Appex bundle at %@ with id %@ specifies a value (%@) for the NSExtensionPointIdentifier key in the NSExtension "
                           "dictionary in its Info.plist that does not correspond to a known extension point.",
                           path, id, *point->string());
    overlaidInfoPlist_ = _overlayDictionary(*definition, *infoPlistSubset());
    return *overlaidInfoPlist_;
}

common::Result<void> KXFennixPluginBundle::validateBundleMetadataWithError() {
    const std::string parent = overrideParentBundleID_ ? *overrideParentBundleID_ : parentBundleID().value_or("");
    TRY_ASSIGN(common::Dictionary overlaid, overlaidInfoPlistWithError());
    const std::string path = bundleURL(), id = identifier().value_or("");
    const std::string prefix = parent + ".";
    if (!id.starts_with(prefix) || id.size() <= prefix.size())
        return APPEX_ERROR(37, "AppexBundleIDNotPrefixed",
                           "Appex bundle at \"%@\" with identifier \"%@\" does not have expected identifier prefix \"%@\"", path, id, prefix);
    const std::string rest = id.substr(prefix.size());
    if (rest.find('.') != std::string::npos)
        return APPEX_ERROR(89, "AppexBundleIDSuffixContainsPeriod",
                           "Appex bundle at \"%@\" with identifier \"%@\" contains a '.' in the portion after the parent app's prefix (prefix: "
                           "\"%@\" ; dot in: \"%@\").'",
                           path, id, prefix, rest);
    if (!nonEmptyString(infoValue("CFBundleVersion")))
        return APPEX_ERROR(33, "MissingBundleVersion",
                           "Appex bundle at %@ with ID %@ does not have a CFBundleVersion key with a non-zero length string value in its "
                           "Info.plist",
                           path, id);
    if (!absentOrNonEmptyString(infoValue("CFBundleShortVersionString")))
        return APPEX_ERROR(40, "IllegalBundleShortVersionString",
                           "Appex bundle at %@ with ID %@ has a CFBundleShortVersionString key with a non-string value in its Info.plist",
                           path, id);
    if (!nonEmptyString(infoValue("CFBundleName")))
        return APPEX_ERROR(52, "MissingBundleNameString",
                           "Appex bundle at %@ with ID %@ does not have a CFBundleName key with a non-zero length string value in its "
                           "Info.plist",
                           path, id);
    TRY(_validateXPCServiceWithOverlaidDictionary(overlaid));
    return _validateNSExtensionWithOverlaidDictionary(overlaid);
}

common::Result<void> KXFennixPluginBundle::_validateXPCServiceWithOverlaidDictionary(const common::Dictionary& overlaid) const {
    const std::string path = bundleURL(), id = identifier().value_or("");
    if (const Value* service = entry(overlaid, "XPCService")) {
        if (!service->dictionary())
            return APPEX_ERROR(38, "AppexBundleIllegalXPCServiceDict",
                               "Appex bundle at %@ with id %@ defines a value for the \"XPCService\" key in its Info.plist that is not a "
                               "dictionary.",
                               path, id);
        const Value* runLoop = service->find("RunLoopType");
        if (!absentOrNonEmptyString(runLoop))
            return APPEX_ERROR(50, "IllegalXPCServiceRunLoopType",
                               "Appex bundle at %@ with id %@ has an illegal value for the RunLoopType key in the XPCService dictionary in its "
                               "Info.plist",
                               path, id);
        if (runLoop && *runLoop->string() == "_UIApplicationMain" && !nonEmptyString(infoValue("CFBundleDisplayName")))
            return APPEX_ERROR(53, "MissingBundleDisplayNameString",
                               "Appex bundle at %@ with ID %@ does not have a CFBundleDisplayName key with a non-zero length string value in "
                               "its Info.plist",
                               path, id);
        if (!absentOrNonEmptyString(service->find("ServiceType")))
            return APPEX_ERROR(51, "IllegalXPCServiceServiceType",
                               "Appex bundle at %@ with id %@ has an illegal value for the ServiceType key in the XPCService dictionary in its "
                               "Info.plist",
                               path, id);
    }
    if (const Value* type = entry(overlaid, "CFBundlePackageType"); type && !(type->string() && *type->string() == "XPC!"))
        return APPEX_ERROR(41, "AppexBundleIllegalPackageTypeValue",
                           "Appex bundle at %@ with id %@ has an illegal value for the CFBundlePackageType key in its Info.plist: %@", path, id,
                           *type);
    return {};
}

common::Result<void> KXFennixPluginBundle::_validateNSExtensionWithOverlaidDictionary(const common::Dictionary& overlaid) const {
    const std::string path = bundleURL(), id = identifier().value_or("");
    const Value* extension = entry(overlaid, "NSExtension");
    if (!extension || !extension->dictionary())
        return APPEX_ERROR(39, "AppexBundleMissingNSExtensionDict",
                           "Appex bundle at %@ with id %@ does not define an NSExtension dictionary in its Info.plist", path, id);
    const common::Dictionary& ext = *extension->dictionary();
    const auto stringOrNone = [&](std::string_view key) -> const Value* {
        const Value* v = entry(ext, key);
        return v && v->string() ? v : nullptr;
    };
    const Value* storyboard = stringOrNone("NSExtensionMainStoryboard");
    const Value* principal = stringOrNone("NSExtensionPrincipalClass");
    if ((!storyboard && !principal) || (storyboard && storyboard->string()->empty()) || (principal && principal->string()->empty()))
        return APPEX_ERROR(42, "AppexBundleMissingClassOrStoryboard",
                           "Appex bundle at %@ with id %@ does not define either an NSExtensionMainStoryboard or NSExtensionPrincipalClass "
                           "key with a string value in the NSExtension dictionary in its Info.plist",
                           path, id);
    struct Rule {
        const char* key;
        std::int64_t code;
        const char* legacy;
        const char* message;
    };
    static constexpr Rule kClassRules[] = {
        {"NSExtensionContextClass", 43, "AppexBundleIllegalExtensionContextClass",
         "Appex bundle at %@ with id %@ does not have a string value for the NSExtensionContextClass key in the NSExtension dictionary "
         "in its Info.plist"},
        {"NSExtensionContextHostClass", 44, "AppexBundleIllegalExtensionContextHostClass",
         "Appex bundle at %@ with id %@ does not have a string value for the NSExtensionContextHostClass key in the NSExtension "
         "dictionary in its Info.plist"},
        {"NSExtensionViewControllerHostClass", 68, "AppexBundleIllegalExtensionViewControllerHostClass",
         "Appex bundle at %@ with id %@ does not have a string value for the NSExtensionViewControllerHostClass key in the NSExtension "
         "dictionary in its Info.plist"},
    };
    for (const Rule& rule : kClassRules)
        if (!absentOrNonEmptyString(entry(ext, rule.key))) return APPEX_ERROR(rule.code, rule.legacy, rule.message, path, id);
    const Value* point = entry(ext, "NSExtensionPointIdentifier");
    if (!point || !point->string())
        return APPEX_ERROR(45, "AppexBundleMissingExtensionPointIdentifierString",
                           "Appex bundle at %@ with id %@ does not define a NSExtensionPointIdentifier key with a string value in the "
                           "NSExtension dictionary in its Info.plist",
                           path, id);
    const std::string& pointID = *point->string();
    bool legal = pointID.find('.') != std::string::npos && !pointID.starts_with('.') && !pointID.ends_with('.') &&
                 pointID.find("..") == std::string::npos;
    if (!legal)
        return APPEX_ERROR(46, "AppexBundleIllegalExtensionPointIdentifierString",
                           "Appex bundle at %@ with id %@ does not have a legal value for the NSExtensionPointIdentifier key in the "
                           "NSExtension dictionary in its Info.plist",
                           path, id);
    const Value* attributesValue = entry(ext, "NSExtensionAttributes");
    if (!attributesValue) return {};
    if (!attributesValue->dictionary())
        return APPEX_ERROR(47, "AppexBundleIllegalExtensionAttributesDict",
                           "Appex bundle at %@ with id %@ does not define a NSExtensionAttributes key with a dictionary value in the "
                           "NSExtension dictionary in its Info.plist",
                           path, id);
    const common::Dictionary& attributes = *attributesValue->dictionary();
    static constexpr Rule kAttributeRules[] = {
        {"NSExtensionPointName", 48, "AppexBundleIllegalExtensionPointNameString",
         "Appex bundle at %@ with id %@ does not define a NSExtensionPointName key with a string value in the NSExtensionAttributes "
         "dictionary in the NSExtension dictionary in its Info.plist"},
        {"NSExtensionPointVersion", 49, "AppexBundleIllegalExtensionPointVersionString",
         "Appex bundle at %@ with id %@ does not define a NSExtensionPointVersion key with a string value in the NSExtensionAttributes "
         "dictionary in the NSExtension dictionary in its Info.plist"},
    };
    for (const Rule& rule : kAttributeRules)
        if (!absentOrNonEmptyString(entry(attributes, rule.key))) return APPEX_ERROR(rule.code, rule.legacy, rule.message, path, id);
    if (pointID != "com.tamsor.intents-service" && pointID != "com.tamsor.intents-ui-service") return {};
    const Value* supported = entry(attributes, "IntentsSupported");
    if (!supported || !supported->array() || supported->array()->empty() || !KXArrayContainsOnlyClass(*supported, KXClass::String))
        return APPEX_ERROR(114, "IntentsAppexMissingIntentsSupported",
                           "Kaldo Intents Appex bundle at %@ with id %@ does not define an IntentsSupported key with an array value containing "
                           "strings in the ExtensionAttributes dictionary in the NSExtensionDictionary in its Info.plist.",
                           path, id);
    const Value* restricted = entry(attributes, "IntentsRestrictedWhileLocked");
    if (!restricted) return {};
    if (!restricted->array() || !KXArrayContainsOnlyClass(*restricted, KXClass::String))
        return APPEX_ERROR(115, "IntentsAppexIntentsRestrictedFormat",
                           "Kaldo Intents Appex bundle at %@ with id %@ defines an IntentsRestrictedWhileLocked key in the ExtensionAttributes "
                           "dictionary in the NSExtensionDictionary in its Info.plist, but that key's value is not an array of strings.",
                           path, id);
    for (const Value& intent : *restricted->array()) {
        bool listed = false;
        for (const Value& s : *supported->array()) listed = listed || s == intent;
        if (!listed)
            return APPEX_ERROR(116, "IntentsAppexIntentsRestrictedNotSubset",
                               "Kaldo Intents Appex bundle at %@ with id %@ specifies a value in the IntentsRestrictedWhileLocked key's array "
                               "value in the ExtensionAttributes dictionary in the NSExtensionDictionary in its Info.plist that is not a listed "
                               "in the the IntentsSupported key's array.",
                               path, id);
    }
    return {};
}

}  // namespace kestor
