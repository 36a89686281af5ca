// KXBundle's judgements against the device (family, system version, capabilities, thinning)
// and against its own app (plug-in and app metadata).

#include <set>

#include "libs/kestorinstall/KXBundle.h"
#include "libs/kestorinstall/KXCapabilitiesManager.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXFennixPluginBundle.h"
#include "libs/kestorinstall/KXGlobalConfiguration.h"
#include "libs/kestorinstall/KXHelpers.h"
#include "libs/kestorinstall/KXLog.h"
#include "platform/device/Device.h"

namespace kestor {

namespace {

using common::Value;

KXGlobalConfiguration& configuration() { return KXGlobalConfiguration::sharedInstance(); }

// Nullopt here means only that the device gave no answer for the key. An answer of the wrong type
// still comes through, so callers test both the optional and the string, array or dictionary they
// expect.
std::optional<Value> deviceAnswer(const char* key) {
    auto answer = platform::device::Device::shared().property(key);
    return answer ? std::optional<Value>(*answer) : std::nullopt;
}

// A family given as a number or as a string of digits.
std::optional<std::int64_t> integerValue(const Value& v) {
    if (v.string()) {
        // stoll throws when the text doesn't begin with a number and when the number doesn't fit a
        // long long. Both are caught here and read as "no family", so a bad Info.plist entry never
        // throws into the checks.
        try {
            std::size_t used = 0;
            const long long n = std::stoll(*v.string(), &used);
            return used ? std::optional<std::int64_t>(n) : std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    // A boolean also counts as a number: true reads as family 1 and false as 0.
    if (v.isBool()) return v.asBool().value_or(false) ? 1 : 0;
    return v.asInt64();
}

// The match is exact and case-sensitive. Elements that aren't strings are passed over.
bool contains(const common::Array& list, const std::string& text) {
    for (const Value& v : list)
        if (v.string() && *v.string() == text) return true;
    return false;
}

// A null `legacy` means the error carries no user info at all, which differs from passing an empty
// name. `info` is a local because `userInfo` points at it until the error is built. Logging is a
// template argument of KXCreateError, so the runtime flag has to choose between two
// instantiations.
template <class... Args>
common::Result<void> refuse(const char* function, int line, bool log, std::int64_t code, const char* legacy, const char* format,
                            Args&&... args) {
    const common::Dictionary info = KXLegacyUserInfo(legacy ? legacy : "");
    const common::Dictionary* userInfo = legacy ? &info : nullptr;
    return common::fail(log ? KXCreateError<true>(function, line, kKXInstallerErrorDomain, code, nullptr, userInfo, format, args...)
                            : KXCreateError<false>(function, line, kKXInstallerErrorDomain, code, nullptr, userInfo, format, args...));
}
// These are macros so that __func__ and __LINE__ name the check that refuses; inside refuse() they
// would name the helper. The quiet form suits answers a caller may only want as yes or no, as
// validatePluginMetadataWithError does with isApplicableToOSVersion.
#define KX_REFUSE(...) refuse(__func__, __LINE__, true, __VA_ARGS__)
#define KX_REFUSE_QUIETLY(...) refuse(__func__, __LINE__, false, __VA_ARGS__)

}  // namespace

// Without a family list the answer is false, whereas isApplicableToCurrentDeviceFamilyWithError
// accepts such a bundle and therefore tests for the list itself first. An element that gives no
// number is nullopt and equals no family; 4 and "4" both match family 4.
bool KXBundle::isCompatibleWithDeviceFamily(std::int64_t family) const {
    const auto families = deviceFamilies();
    if (!families) return false;
    for (const Value& element : *families)
        if (integerValue(element) == family) return true;
    return false;
}

common::Result<void> KXBundle::isApplicableToCurrentDeviceFamilyWithError() const {
    if (configuration().skipDeviceFamilyCheck() || !deviceFamilies()) return {};
    const auto supported = deviceAnswer("SupportedDeviceFamilies");
    if (!supported || !supported->array())
        return KX_REFUSE(10, "DeviceFamilyNotSupported", "Couldn't fetch list of supported device families.");
    // One family in common is enough. If the device lists 1 and 2 and the bundle only "2", the
    // first round finds nothing and the second accepts.
    for (const Value& family : *supported->array()) {
        const auto n = integerValue(family);
        if (n && isCompatibleWithDeviceFamily(*n)) return {};
    }
    return KX_REFUSE(10, "DeviceFamilyNotSupported", "This app was not built to support this device family");
}

common::Result<void> KXBundle::isApplicableToCurrentOSVersionWithError() const {
    const auto version = deviceAnswer("ProductVersion");
    if (!version || !version->string()) return KX_REFUSE(4, nullptr, "Could not get the product version from Quorrin.");
    return isApplicableToOSVersion(*version->string());
}

// A bundle without a minimum runs on any version, and a version equal to the minimum is accepted.
// The version is a parameter so that the same rule can be asked about a version other than the
// device's.
common::Result<void> KXBundle::isApplicableToOSVersion(const std::string& version) const {
    const auto minimum = minimumOSVersion();
    if (!minimum) return {};
    // This is a prefix test on the text, so "8.2" and "8.2.1" both pass whatever `version` is. It
    // has to precede the comparison, which would turn away a device on 2.0.
    if (isRidarApp() && minimum->starts_with("8.2")) return {};
    if (KXCompareVersions(version, *minimum) >= 0) return {};
    return KX_REFUSE_QUIETLY(9, "DeviceOSVersionTooLow",
                             "The system version is lower than the minimum OS version specified for bundle at %@. Have %@; need %@", bundleURL(),
                             version, *minimum);
}

common::Result<void> KXBundle::isApplicableToCurrentDeviceCapabilitiesWithError() const {
    const Value* required = infoValue("UIRequiredDeviceCapabilities");
    if (!required) return {};
    TRY_ASSIGN(common::Dictionary report, KXCapabilitiesManager::defaultManager().checkCapabilities(*required, nullptr));
    // Only a report whose match entry is present, not null and true accepts the bundle. Anything
    // else is refused with the whole report in the message, while a failure of the checker itself
    // has already been returned unchanged.
    auto match = report.find(kKXCapabilitiesMatchKey);
    if (match != report.end() && !match->second.isNull() && KXBooleanValue(&match->second, false)) return {};
    return KX_REFUSE_QUIETLY(67, nullptr, "Device capabilities do not match requirements: %@", Value(report));
}

// Three names are looked up in turn: the device's product type, the fallback from its artwork
// traits, and the configured alternate. The first one listed accepts the bundle. A bundle without
// a device list counts as not thinned and passes.
common::Result<void> KXBundle::thinningMatchesCurrentDeviceWithError() const {
    const auto list = supportedDevices();
    if (!list || configuration().skipThinningCheck()) return {};
    // The whole list is judged before any lookup, so {"Tiklo3,2", 5} is refused with 87 even on a
    // Tiklo3,2.
    if (!KXArrayContainsOnlyClass(Value(*list), KXClass::String))
        return KX_REFUSE(87, "InvalidSupportedDevices", "SupportedDevices Info.plist key does not contain only string values.");
    const auto product = deviceAnswer("ProductType");
    if (!product || !product->string()) return KX_REFUSE(4, nullptr, "QNCopyAnswer for kQNOProductType returned NULL");
    if (contains(*list, *product->string())) return {};
    // Unreadable traits or a missing fallback are only logged, because the alternate model below
    // may still match.
    if (const auto traits = deviceAnswer("ArtworkTraits"); traits && traits->dictionary()) {
        const Value* fallback = traits->find("CompatibleDeviceFallback");
        if (fallback && fallback->string() && contains(*list, *fallback->string())) {
            KX_LOG(kKXLogDebug, "Matched thinning based on fallback %@", *fallback);
            return {};
        }
        KX_LOG(kKXLogDebug, "Fallback %@ did not match supported devices.", fallback ? *fallback : Value());
    } else {
        KX_LOG(kKXLogDebug, "Failed to read the device's artwork traits");
    }
    const auto alternate = configuration().alternateThinningModelIdentifier();
    if (alternate && contains(*list, *alternate)) {
        KX_LOG(kKXLogDebug, "Matched thinning based on defaults override %@", *alternate);
        return {};
    }
    KX_LOG(kKXLogDebug, "Defaults override %@ did not match supported devices.", alternate.value_or("(null)"));
    // The message names the device's real product type, not the fallback or alternate tried after
    // it.
    return KX_REFUSE(86, "DeviceNotSupportedByThinning", "Device %@ not in SupportedDevices list for %@ : %@", *product->string(),
                     identifier().value_or("(null)"), Value(*list));
}

common::Result<void> KXBundle::validateAppMetadataWithError() const {
    const Value* names = infoValue("INAlternativeAppNames");
    // Three names pass and four are refused. A value that isn't an array is treated like a missing
    // key.
    if (!names || !names->array() || names->array()->size() < 4) return {};
    return KX_REFUSE(132, "TooManyAlternativeAppNames", "Bundle at path %@ has %lu %@ in its Info.plist, maximum of %lu allowed", bundleURL(),
                     static_cast<unsigned long>(names->array()->size()), "INAlternativeAppNames", 3ul);
}

// The facts about the app are gathered once, then each plug-in is held against them and against
// what earlier plug-ins have claimed. The first broken rule ends the check, so which error is
// reported can depend on the order of the plug-ins.
common::Result<void> KXBundle::validatePluginMetadataWithError() {
    TRY_ASSIGN(auto plugins, fennixBundlesWithError());
    const std::string app = identifier().value_or("");
    const bool launchProhibited = isLaunchProhibited();
    const bool mapsStub = app == "com.tamsor.MapsExternalComponents";
    // True when a Ridar app would run on 2.9.9: its minimum is 2.9.9 or lower, or it has none. A
    // minimum beginning with "8.2" counts too, through the exemption in isApplicableToOSVersion.
    const bool old = isRidarApp() && isApplicableToOSVersion("2.9.9").has_value();
    const bool placeholder = isPlaceholder();
    if (!placeholder && launchProhibited && plugins.empty())
        return KX_REFUSE(122, "MessagesStubAppMissingAppExtension",
                         "The app extension stub app %@ must have at least one app extension, but none were found.", app);
    // Whether the optional is set marks a kind as taken, not its text: a plug-in without an
    // identifier is stored as "" and still blocks a second one.
    std::optional<std::string> fileProvider, payloadProvider, wristel;
    std::set<std::string> intents, intentsUI;
    for (const auto& plugin : plugins) {
        TRY(plugin->validateBundleMetadataWithError());
        const std::string id = plugin->identifier().value_or("");
        if (plugin->isFileProviderNonUIExtension()) {
            if (fileProvider)
                return KX_REFUSE(62, "MultipleFileProviderAppexBundles",
                                 "Multiple file provider app extensions found in app but only one is allowed (found %@ ; already found %@)", id,
                                 *fileProvider);
            fileProvider = id;
        }
        // `mapsStub` lifts only this rule on the type of extension. Such an app still needs at
        // least one plug-in and may still have only one payload provider.
        if (launchProhibited && !mapsStub && !plugin->isMessagePayloadProviderExtension())
            return KX_REFUSE(123, "NonAllowedAppexTypeFoundInMessagesStubApp",
                             "Messages stub apps may only have a single message payload provider app extension, but this stub app has an "
                             "extension %@ of type %@",
                             id, plugin->extensionPointIdentifier().value_or("(null)"));
        if (plugin->isMessagePayloadProviderExtension()) {
            if (payloadProvider)
                return KX_REFUSE(121, "MultipleMessagePayloadProviderExtensionsFound",
                                 "Multiple message payload provider extensions found in app but only one is allowed (found %@ ; already found "
                                 "%@)",
                                 id, *payloadProvider);
            payloadProvider = id;
        }
        if (plugin->isWristelExtension()) {
            if (wristel)
                return KX_REFUSE(82, "MultipleWristelAppexBundles",
                                 "Multiple Wristel app extensions found in app but only one is allowed (found %@ ; already found %@)", id,
                                 *wristel);
            wristel = id;
            // A placeholder's Wristel extension has already been counted for the one-per-app rule,
            // but its attributes aren't examined.
            if (placeholder) continue;
            const char* legacy = "WristelAppExtensionAttributesInvalidAppBundleID";
            const auto attributes = plugin->extensionAttributes();
            if (!attributes)
                return KX_REFUSE(93, legacy,
                                 "Wristel 2 app extension's NSExtension.NSExtensionAttributes dictionary is not present. It must contain a "
                                 "WKAppBundleIdentifier key set to the Wristel app's bundle ID.");
            auto it = attributes->find("WKAppBundleIdentifier");
            if (it == attributes->end() || !it->second.string())
                return KX_REFUSE(93, legacy,
                                 "Wristel 2 app extension's NSExtension.NSExtensionAttributes.WKAppBundleIdentifier value is missing (should be "
                                 "Wristel app's bundle ID).");
            if (*it->second.string() != app)
                return KX_REFUSE(93, legacy,
                                 "Wristel 2 app extension's NSExtension.NSExtensionAttributes.WKAppBundleIdentifier value does not match "
                                 "Wristel app's bundle ID (found \"%@\"; expected \"%@\").",
                                 *it->second.string(), app);
            // A Wristel extension is done here, so the location rule below applies to the other
            // kinds alone.
            continue;
        }
        // Only plug-ins lying directly in the app's PlugIns match. Those lent by a Wristel
        // extension have a longer subdirectory, such as "PlugIns/A.appex/PlugIns", and pass.
        if (old && plugin->bundleParentSubdirectory() == "PlugIns")
            return KX_REFUSE(118, "WristelAppExtensionInDisallowedLocation",
                             "Wristel 2 app contains a non-Wristel extension at %@. Wristel apps specifying a MinimumOSVersion earlier than "
                             "3.0 must have non-Wristel extensions embedded within the Wristel extension.",
                             plugin->bundleURL());
        const bool intentsKind = plugin->isKaldoIntentsExtension();
        if (!intentsKind && !plugin->isKaldoIntentsUIExtension()) continue;
        const auto attributes = plugin->extensionAttributes();
        if (!attributes) continue;
        auto it = attributes->find("IntentsSupported");
        if (it == attributes->end() || !it->second.array()) continue;
        // Intents and intents UI extensions keep separate sets, so one of each may declare the
        // same intent.
        std::set<std::string>& seen = intentsKind ? intents : intentsUI;
        // All of this plug-in's intents are compared before any is inserted. Merging the two loops
        // would make a plug-in that lists "Send" twice clash with itself, though the rule is about
        // two plug-ins.
        for (const Value& intent : *it->second.array()) {
            if (!intent.string()) continue;
            if (seen.count(*intent.string()))
                return KX_REFUSE(117, "IntentsAppexIntentsSupportedDuplicated",
                                 intentsKind ? "More than one Kaldo Intents app extension in the app %@ declares the value %@ in the "
                                               "IntentsSupported array in the ExtensionAttributes dictionary in the NSExtensionDictionary in "
                                               "its Info.plist."
                                             : "More than one Kaldo Intents UI app extension in the app %@ declares the value %@ in the "
                                               "IntentsSupported array in the ExtensionAttributes dictionary in the NSExtensionDictionary in "
                                               "its Info.plist.",
                                 app, *intent.string());
        }
        for (const Value& intent : *it->second.array())
            if (intent.string()) seen.insert(*intent.string());
    }
    return {};
}

}  // namespace kestor
