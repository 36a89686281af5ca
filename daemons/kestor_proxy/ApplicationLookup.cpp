/*
 * Describes installed apps and VPN plug-ins as dictionaries made from the registry's record and
 * the bundle's Info.plist. _MixApplicationInfo reads the options, walks the registry and, for each
 * bundle that passes the filters, fills a description from keyTable(), adds other Info.plist keys,
 * tests the required attributes, trims to the returned ones and hands the result to a sink.
 * _LookupApplications gathers the results by identifier, while _BrowseApplications sends them on
 * in batches. The test must come before the trimming, because a caller may require a key that it
 * does not want returned.
 */
#include "daemons/kestor_proxy/ApplicationLookup.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/servicelog/ServiceLog.h"

namespace kestorproxy {
namespace {

using common::Value;
using platform::appregistry::ApplicationProxy;
using platform::servicelog::MOLogWrite;

const platform::servicelog::MOLogHandle& log() {
    static const auto handle = platform::servicelog::MOLogOpen("com.tamsor.kestor_proxy", 5);
    return handle;
}

// The record and the app's Info.plist; table entries the registry's record does not hold are
// read from the Info.plist the registry was made from.
struct Sources {
    // Both are borrowed, so a Sources is good only while the callback for its bundle runs.
    const ApplicationProxy& proxy;
    const common::Dictionary& info;
    const Value* fromInfo(const char* key) const {
        auto it = info.find(key);
        return it == info.end() ? nullptr : &it->second;
    }
};

using Getter = std::function<std::optional<Value>(const Sources&)>;

// In these helpers and in the table's getters, nullopt means that the key is left out of the
// description.
std::optional<Value> text(const std::optional<std::string>& value) { return value ? std::optional<Value>(Value(*value)) : std::nullopt; }
// False is left out rather than reported, so readers must take a missing key as false.
std::optional<Value> flag(bool value) { return value ? std::optional<Value>(Value(true)) : std::nullopt; }
// Only empty arrays and dictionaries are dropped; an empty string, a zero or a false passes
// through.
std::optional<Value> nonEmpty(const Value* value) {
    if (!value) return std::nullopt;
    if (value->array() && value->array()->empty()) return std::nullopt;
    if (value->dictionary() && value->dictionary()->empty()) return std::nullopt;
    return *value;
}
std::optional<Value> dictionary(const common::Dictionary& value) {
    return value.empty() ? std::nullopt : std::optional<Value>(Value(value));
}
// The getter keeps the pointer, not a copy of the text, so the key must outlive it; the table
// passes string literals.
Getter infoKey(const char* key) {
    return [key](const Sources& s) { return nonEmpty(s.fromInfo(key)); };
}
// An app's Info.plist may hold a flag as a bool or as a number.
Getter infoFlag(const char* key) {
    return [key](const Sources& s) {
        const Value* value = s.fromInfo(key);
        // A value that cannot be read as a flag counts as false, which leaves the key out.
        return flag(value && value->asFlag().value_or(false));
    };
}
// As the registry reads it: the text "YES" counts too.
bool launchProhibited(const Sources& s) {
    const Value* value = s.fromInfo("LSApplicationLaunchProhibited");
    // Text is decided here alone and must match exactly: "yes" or "true" does not prohibit the
    // launch.
    if (value && value->string()) return *value->string() == "YES";
    return value && value->asFlag().value_or(false);
}

// One row of the table: a key and the function that derives its value from a bundle's sources.
struct KeyEntry {
    const char* key;
    Getter get;
};

bool isUpgradeable(const ApplicationProxy& proxy) {
    // A record without a type matches neither name below, so only the entitlement can make it
    // upgradeable.
    const std::string type = proxy.applicationType.value_or("");
    if (type == "User" || type == "VPNPlugin") return true;
    const Value* upgrade = proxy.entitlements.find("com.tamsor.private.kestor.upgrade-enabled");
    return upgrade && upgrade->asFlag().value_or(false);
}

// The 35 table keys, in order.
const std::vector<KeyEntry>& keyTable() {
    // Built once and then constant, so keyIndex() may point into it. LSRequiresHalvikOS,
    // CFBundleIdentifier, IsUpgradeable, SequenceNumber and IsDemotedApp have a value for any
    // bundle, even if it is false or zero; the other getters may leave their key out.
    static const std::vector<KeyEntry> table = {
        {"CFBundleDisplayName", [](const Sources& s) { return text(s.proxy.localizedName); }},
        {"CFBundleName", [](const Sources& s) { return text(s.proxy.localizedName); }},
        {"LSRequiresHalvikOS", [](const Sources&) { return std::optional<Value>(Value(true)); }},
        {"CFBundleIdentifier", [](const Sources& s) { return std::optional<Value>(Value(s.proxy.bundleIdentifier)); }},
        {"CFBundleShortVersionString", [](const Sources& s) { return text(s.proxy.shortVersionString); }},
        {"CFBundleVersion", [](const Sources& s) { return text(s.proxy.bundleVersion); }},
        {"UIVPNPlugin", infoKey("UIVPNPlugin")},
        {"UIBackgroundModes", infoKey("UIBackgroundModes")},
        {"HQAppTags", infoKey("HQAppTags")},
        {"SupportsAudiobooks", infoFlag("SupportsAudiobooks")},
        {"Path", [](const Sources& s) { return text(s.proxy.bundleURL); }},
        {"ParallelPlaceholderPath", [](const Sources& s) { return flag(s.proxy.isAppUpdate); }},
        {"Container", [](const Sources& s) { return text(s.proxy.dataContainerURL); }},
        {"EnvironmentVariables", [](const Sources& s) { return dictionary(s.proxy.environmentVariables); }},
        {"ApplicationType", [](const Sources& s) { return text(s.proxy.applicationType); }},
        {"HasSettingsBundle", [](const Sources& s) {
             // The test for a bundle path comes first because the path is dereferenced after it.
             // The disk is asked each time the getter runs.
             return flag(s.proxy.bundleURL && std::filesystem::exists(common::fs::hostPath(*s.proxy.bundleURL + "/Settings.bundle")));
         }},
        {"IsPlaceholder", [](const Sources& s) { return flag(s.proxy.isPlaceholder); }},
        {"IsUpgradeable", [](const Sources& s) { return std::optional<Value>(Value(isUpgradeable(s.proxy))); }},
        {"ApplicationDSID", [](const Sources& s) {
             // Zero stands for no identifier and leaves the key out.
             return s.proxy.applicationDSID ? std::optional<Value>(Value::uint64(s.proxy.applicationDSID)) : std::nullopt;
         }},
        {"SignerIdentity", [](const Sources& s) { return text(s.proxy.signerIdentity); }},
        {"Entitlements", [](const Sources& s) { return nonEmpty(&s.proxy.entitlements); }},
        {"ProfileValidated", [](const Sources& s) { return flag(s.proxy.profileValidated); }},
        {"GroupContainers", [](const Sources& s) -> std::optional<Value> {
             common::Dictionary groups;
             // If two groups share an identifier, the later path replaces the earlier one.
             for (const auto& group : s.proxy.groupContainerURLs) groups[group.groupIdentifier] = Value(group.path);
             if (groups.empty()) return std::nullopt;
             return Value(std::move(groups));
         }},
        {"SequenceNumber", [](const Sources& s) { return std::optional<Value>(Value::uint64(s.proxy.sequenceNumber)); }},
        {"CFBundleExecutable", infoKey("CFBundleExecutable")},
        {"MinimumOSVersion", infoKey("MinimumOSVersion")},
        {"UIPrerenderedIcon", infoFlag("UIPrerenderedIcon")},
        {"UIRequiredDeviceCapabilities", infoKey("UIRequiredDeviceCapabilities")},
        {"UIDeviceFamily", infoKey("UIDeviceFamily")},
        {"UIFileSharingEnabled", [](const Sources& s) { return flag(s.proxy.fileSharingEnabled); }},
        {"IsHiddenSystemApp", [](const Sources& s) { return flag(s.proxy.isRemovedSystemApp); }},
        {"HQMatchingApplicationGenres", [](const Sources& s) -> std::optional<Value> {
             const Value* genres = s.fromInfo("HQMatchingApplicationGenres");
             if (!genres || !genres->array()) return std::nullopt;
             // One item that is not text rejects the whole array. An empty array passes, unlike
             // with infoKey().
             for (const auto& genre : *genres->array())
                 if (!genre.string()) return std::nullopt;
             return *genres;
         }},
        {"LSApplicationLaunchProhibited", [](const Sources& s) { return flag(launchProhibited(s)); }},
        {"LSApplicationCategoryType", [](const Sources& s) -> std::optional<Value> {
             const Value* category = s.fromInfo("LSApplicationCategoryType");
             return category && category->string() ? std::optional<Value>(*category) : std::nullopt;
         }},
        {"IsDemotedApp", [](const Sources& s) {
             // True or false is reported either way: a placeholder with install type 7 gives true,
             // a placeholder with type 1 or a full app with type 7 gives false.
             return std::optional<Value>(Value(s.proxy.isPlaceholder && (s.proxy.installType == 7 || s.proxy.installType == 8)));
         }},
    };
    return table;
}

const std::map<std::string, const KeyEntry*, std::less<>>& keyIndex() {
    // The pointers stay valid because the table is static and is not changed after it is built.
    static const auto index = [] {
        std::map<std::string, const KeyEntry*, std::less<>> built;
        for (const auto& entry : keyTable()) built.emplace(entry.key, &entry);
        return built;
    }();
    return index;
}

const std::set<std::string, std::less<>>& specialKeys() {
    static const std::set<std::string, std::less<>> keys = {"SharedDirSize", "DynamicDiskUsage", "StaticDiskUsage", "MelodraArtwork", "ZuvJSON", "MelodraMetadata"};
    return keys;
}

// Without a bundle path or a readable dictionary the result is empty, so the bundle can still be
// listed with what its record holds.
common::Dictionary infoPlistOf(const ApplicationProxy& proxy) {
    if (!proxy.bundleURL) return {};
    auto info = common::plist::readFile(common::fs::hostPath(*proxy.bundleURL + "/Info.plist"));
    if (!info || !info->dictionary()) {
        MOLogWrite(log(), 3, "LoadInfoPlist", "CFBundleGetInfoDictionary failed for bundle %@", *proxy.bundleURL);
        return {};
    }
    common::Dictionary out = *info->dictionary();
    out.erase("CFBundleInfoPlistURL");
    return out;
}

// Adds the special keys named in asked. A value that cannot be had is left out and the rest go on;
// a bundle without a container gets none of them.
void addSpecialAttributes(const ApplicationProxy& proxy, const std::set<std::string>& asked, common::Dictionary& description) {
    if (!proxy.bundleContainerURL) return;
    if (asked.count("SharedDirSize")) MOLogWrite(log(), 3, "_FilterAppDict", "Calculation of shared directory size is no longer supported");
    if (asked.count("StaticDiskUsage")) {
        if (proxy.staticDiskUsage)
            description["StaticDiskUsage"] = Value::uint64(*proxy.staticDiskUsage);
        else
            MOLogWrite(log(), 3, "_FilterAppDict", "Failed to get static usage for %@", proxy.bundleIdentifier);
    }
    if (asked.count("DynamicDiskUsage")) {
        if (proxy.dynamicDiskUsage)
            description["DynamicDiskUsage"] = Value::uint64(*proxy.dynamicDiskUsage);
        else
            MOLogWrite(log(), 3, "_FilterAppDict", "Failed to get dynamic usage for %@", proxy.bundleIdentifier);
    }
    for (const char* file : {"MelodraMetadata", "MelodraArtwork", "ZuvJSON"}) {
        if (!asked.count(file)) continue;
        // Only the metadata file has a suffix on disk; its key in the description goes without it.
        const std::string path = *proxy.bundleContainerURL + "/" + (std::string(file) == "MelodraMetadata" ? "MelodraMetadata.plist" : file);
        std::error_code ec;
        if (!std::filesystem::exists(common::fs::hostPath(path), ec)) continue;  // missing: nothing, silently
        std::ifstream in(common::fs::hostPath(path), std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        common::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file that exists but cannot be opened has its fail bit set without end-of-file, so it
        // is logged and skipped.
        if (!in.good() && !in.eof()) {
            MOLogWrite(log(), 3, "_FetchAndSetData", "Failed to get data from %@: %@", path, std::string("read failed"));
            continue;
        }
        // The contents go out as raw bytes; the metadata property list is not parsed here.
        description[file] = Value(std::move(bytes));
    }
}

// The videos app is reported hidden only when the TV app has been removed as well.
void hideVideosOnlyWithTheTVApp(const std::string& identifier, common::Dictionary& description) {
    if (identifier != "com.tamsor.videos") return;
    auto hidden = description.find("IsHiddenSystemApp");
    // Nothing to correct if the key was not asked for or the app is not hidden, which also saves
    // the lookup below.
    if (hidden == description.end() || !hidden->second.asBool().value_or(false)) return;
    const auto tv = platform::appregistry::ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier("com.tamsor.tv");
    // An unknown TV app counts as not removed. The entry is set to false, not erased, so the key
    // stays present for the Attribute test that follows.
    if (!(tv && tv->isRemovedSystemApp)) hidden->second = Value(false);
}

}  // namespace

// Turns a string or an array of strings into a list. A missing thing and a rejected one both give
// nullopt, which _MixApplicationInfo takes as the option not being given. An empty array gives an
// empty list, which is a different matter: as BundleIDs it matches no bundle.
std::optional<std::vector<std::string>> _ArrayForThing(const Value* thing) {
    if (!thing) return std::nullopt;
    if (const std::string* one = thing->string()) return std::vector<std::string>{*one};
    if (const common::Array* many = thing->array()) {
        std::vector<std::string> out;
        for (const auto& item : *many) {
            if (!item.string()) {
                MOLogWrite(log(), 3, "_ArrayForThing", "Array did not contain only strings; rejecting.");
                return std::nullopt;
            }
            out.push_back(*item.string());
        }
        return out;
    }
    MOLogWrite(log(), 3, "_ArrayForThing", "Thing was not a string, was %@", *thing);
    return std::nullopt;
}

// Hands the sink one description per matching bundle and then, if asked, the metadata entry.
// Options that are not a dictionary set no Show option.
void _MixApplicationInfo(const Value& options, const std::string& clientName, const ApplicationSink& sink) {
    const bool hasOptions = options.isDictionary();
    const bool metadata = options.flagAt("com.tamsor.kestor.metadata").value_or(false);
    // The metadata flag as the only option skips the walk over the bundles. With another option
    // beside it, the walk runs first and the metadata entry follows.
    if (!(metadata && options.dictionary()->size() == 1)) {
        const std::string* type = options.stringAt("ApplicationType");
        const auto bundleIds = _ArrayForThing(options.find("BundleIDs"));
        const auto attributes = _ArrayForThing(options.find("Attribute"));
        const auto returned = _ArrayForThing(options.find("ReturnAttributes"));
        // Presence alone counts for the two Show options: ShowPlaceholders with the value false
        // shows placeholders too.
        const bool showPlaceholders = hasOptions && options.contains("ShowPlaceholders");
        const bool showProhibited = hasOptions && options.contains("ShowLaunchProhibitedApps");

        std::set<std::string> specials;
        // Unset means that ReturnAttributes was not given and everything is filled in; set but
        // empty means that nothing of that kind is wanted.
        std::optional<std::set<std::string>> registryKeys, infoKeys;
        if (returned) {
            registryKeys.emplace();
            infoKeys.emplace();
            // Keys in Attribute are gathered too, since they must be filled in to be tested. With
            // ReturnAttributes "Path" and Attribute "SignerIdentity", both are fetched, a bundle
            // without a signer is skipped, and the trimming then leaves only Path.
            for (const auto* list : {&*returned, attributes ? &*attributes : nullptr}) {
                if (!list) continue;
                for (const auto& name : *list) {
                    if (specialKeys().count(name)) {
                        if (list == &*returned) specials.insert(name);
                    } else if (keyIndex().count(name)) {
                        registryKeys->insert(name);
                    } else {
                        // A name in neither table is taken to be an Info.plist key.
                        infoKeys->insert(name);
                    }
                }
            }
            // Names are dropped before the emptiness tests, so a caller that asked for no other
            // Info.plist key causes no log line and no pass over the Info.plist.
            if (clientName == "Melodra") infoKeys->erase("CFBundleBuild");
            infoKeys->erase("UIZorovuderApp");
            if (!infoKeys->empty() && platform::servicelog::MOLogCurrentLevel(log()) > 6)
                MOLogWrite(log(), 5, "_MixApplicationInfo", "%@ asked for Info.plist keys the registry does not hold", clientName);
        }
        // Applications, or the VPN plug-ins; any other type lists nothing.
        using platform::appregistry::BundleKind;
        const bool plugins = type && *type == platform::appregistry::kVPNPluginApplicationType;
        // No type walks all applications; an unlisted type such as "Other" skips the walk, so the
        // sink gets no bundle.
        const bool walk = plugins || !type || *type == "Any" || *type == "System" || *type == "Internal" || *type == "User";
        if (walk) {
            platform::appregistry::ApplicationWorkspace::defaultWorkspace().enumerateBundlesOfType(
                plugins ? BundleKind::VPNPlugin : BundleKind::All, [&](const ApplicationProxy& proxy, bool&) {
                    if (bundleIds && std::find(bundleIds->begin(), bundleIds->end(), proxy.bundleIdentifier) == bundleIds->end()) return;
                    // For the filter, a record without a type counts as "User".
                    const std::string bundleType = proxy.applicationType.value_or("User");
                    // "Any" covers three types only: a bundle of type "System" passes, one of some
                    // fourth type does not. Without a type option there is no such limit.
                    if (type && *type != bundleType &&
                        !(*type == "Any" && (bundleType == "System" || bundleType == "Internal" || bundleType == "User")))
                        return;
                    // This reads a file for each bundle, so it comes after the cheap filters; the
                    // launch rule below already needs it.
                    const common::Dictionary info = infoPlistOf(proxy);
                    const Sources sources{proxy, info};
                    const bool prohibited = launchProhibited(sources);
                    if (plugins) {
                        // The placeholder and launch rules are the applications'.
                    } else if (prohibited) {
                        // Prohibition is judged before the placeholder rule, so a prohibited
                        // placeholder needs ShowLaunchProhibitedApps alone and ShowPlaceholders
                        // has no say.
                        if (!showProhibited) return;
                    } else if (proxy.isPlaceholder && !showPlaceholders) {
                        return;
                    }
                    common::Dictionary description;
                    for (const auto& entry : keyTable()) {
                        if (registryKeys && !registryKeys->count(entry.key)) continue;
                        if (auto value = entry.get(sources)) description[entry.key] = std::move(*value);
                    }
                    // Runs when no ReturnAttributes were given, copying all other keys, or when at
                    // least one Info.plist key was asked for.
                    if (!(infoKeys && infoKeys->empty())) {
                        for (const auto& [key, value] : info) {
                            // A table key is skipped even if its getter gave nothing; otherwise a
                            // UIPrerenderedIcon of false, left out by flag(), would come back in
                            // from here.
                            if (keyIndex().count(key) || specialKeys().count(key)) continue;
                            if (infoKeys && !infoKeys->count(key)) continue;
                            description[key] = value;
                        }
                    }
                    hideVideosOnlyWithTheTVApp(proxy.bundleIdentifier, description);
                    // Attribute asks that a key be present, not that it be true: IsDemotedApp
                    // passes for any bundle, IsPlaceholder only for placeholders.
                    if (attributes)
                        for (const auto& needed : *attributes)
                            if (!description.count(needed)) return;
                    if (returned) {
                        // Removes the keys that were filled in only for the Attribute test.
                        // erase() returns the next entry, so the loop must not advance after it.
                        for (auto it = description.begin(); it != description.end();)
                            it = std::find(returned->begin(), returned->end(), it->first) == returned->end() ? description.erase(it) : std::next(it);
                        addSpecialAttributes(proxy, specials, description);
                    }
                    sink(proxy.bundleIdentifier, Value(std::move(description)));
                });
        }
    }
    if (metadata) {
        auto& workspace = platform::appregistry::ApplicationWorkspace::defaultWorkspace();
        // The highest number over both kinds, whatever the other options filter out; it stays zero
        // if there are no bundles.
        std::uint32_t sequence = 0;
        for (auto kind : {platform::appregistry::BundleKind::All, platform::appregistry::BundleKind::VPNPlugin})
            workspace.enumerateBundlesOfType(kind, [&](const ApplicationProxy& proxy, bool&) { sequence = std::max(sequence, proxy.sequenceNumber); });
        const auto uuid = workspace.databaseIdentifier();
        // Shaped like an application's description, with an identifier of its own, so it can pass
        // through the same sink.
        sink("com.tamsor.kestor.metadata",
             Value(common::Dictionary{{"CFBundleIdentifier", Value("com.tamsor.kestor.metadata")},
                                      {"CacheGUID", Value(uuid ? uuid->string() : std::string())},
                                      {"SequenceNumber", Value::uint64(sequence)}}));
    }
}

common::Dictionary _LookupApplications(const Value& options, const std::string& clientName) {
    common::Dictionary out;
    _MixApplicationInfo(options, clientName, [&](const std::string& identifier, Value description) {
        // If two bundles share an identifier, the later description replaces the earlier one.
        out.insert_or_assign(identifier, std::move(description));
    });
    return out;
}

// Sends descriptions in batches of up to ten, each with the position of its first item. With 23 of
// them, CurrentIndex and CurrentAmount are 0 and 10, 10 and 10, then 20 and 3. With 20 there are
// two batches and no empty third; with none, send is not called and the result is still true.
bool _BrowseApplications(const Value& options, const std::function<void(const Value& batch)>& send, const std::string& clientName) {
    common::Array list;
    std::int64_t delivered = 0, index = 0;
    auto flush = [&] {
        // Braced initializers are evaluated left to right, so CurrentAmount reads the size before
        // CurrentList moves the list away; swapping the two could report a wrong amount.
        send(Value(common::Dictionary{{"Status", Value("BrowsingApplications")},
                                      {"CurrentIndex", Value::int64(index)},
                                      {"CurrentAmount", Value::int64(static_cast<std::int64_t>(list.size()))},
                                      {"CurrentList", Value(std::move(list))}}));
        // A moved-from list has no promised content, and the sink below relies on empty() to spot
        // the start of a batch.
        list = common::Array{};
    };
    _MixApplicationInfo(options, clientName, [&](const std::string&, Value description) {
        if (list.empty()) index = delivered;
        list.push_back(std::move(description));
        ++delivered;
        if (list.size() == 10) flush();
    });
    // Sends the last, shorter batch, if there is one.
    if (!list.empty()) flush();
    return true;
}

}  // namespace kestorproxy
