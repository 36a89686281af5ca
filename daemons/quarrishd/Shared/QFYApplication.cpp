#include "daemons/quarrishd/Shared/QFYApplication.h"

#include <filesystem>

#include "common/archive/ClassNames.h"
#include "common/archive/ClassRegistry.h"
#include "common/archive/Decoder.h"
#include "common/archive/Encoder.h"
#include "common/archive/KeyedArchive.h"
#include "common/archive/ValueConversion.h"
#include "common/fs/DeviceRoot.h"
#include "daemons/quarrishd/Shared/QFYInfoPlist.h"
#include "daemons/quarrishd/Shared/QFYLog.h"
#include "platform/url/URLParts.h"

namespace quarrishd {

namespace {

namespace archive = common::archive;

const archive::ClassRegistration<QFYApplication> kQFYApplicationClass{kQFYApplicationClassName,
                                                                       {std::string(archive::kRootClassName)}};

constexpr const char* kFileScheme = "file://";

// A path's separators and sub-delimiters stand as they are in a file URL.
std::string fileURLString(const std::string& path) {
    return std::string(kFileScheme) + platform::url::percentEncodePath(path);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The archive is read back from storage: a malformed escape makes it no file URL, not a crash.
std::optional<std::string> pathOfFileURL(const std::string& url) {
    if (url.rfind(kFileScheme, 0) != 0) return std::nullopt;
    std::string path;
    for (std::size_t i = std::string_view(kFileScheme).size(); i < url.size(); ++i) {
        if (url[i] != '%') {
            path += url[i];
            continue;
        }
        const int high = i + 2 < url.size() ? hexDigit(url[i + 1]) : -1;
        const int low = high >= 0 ? hexDigit(url[i + 2]) : -1;
        if (low < 0) return std::nullopt;
        path += static_cast<char>(high << 4 | low);
        i += 2;
    }
    return path;
}

common::Error missing(archive::Decoder& decoder, const char* key, const char* kind) {
    QFY_LOG_ERROR("The non-null %s property '%@' is missing.", kind, std::string(key));
    return decoder.corrupt(std::string("missing ") + key);
}

common::Result<std::string> requiredString(archive::Decoder& decoder, const char* key) {
    TRY_ASSIGN(auto text, decoder.decodeString(key));
    if (!text) return common::fail(missing(decoder, key, "NSString"));
    return *text;
}

common::Result<std::optional<std::vector<std::string>>> stringArray(archive::Decoder& decoder, const char* key) {
    if (!decoder.containsKey(key)) return std::optional<std::vector<std::string>>();
    TRY_ASSIGN(archive::ObjectPtr object,
               decoder.decodeObject(key, {std::string(archive::kArrayClassName), std::string(archive::kStringClassName)}));
    TRY_ASSIGN(common::Value value, archive::valueFromObject(object.get()));
    if (value.isNull()) return std::optional<std::vector<std::string>>();
    std::vector<std::string> strings;
    for (const common::Value& item : *value.array()) {
        if (!item.string()) return common::fail(decoder.corrupt(std::string(key) + " holds more than text"));
        strings.push_back(*item.string());
    }
    return std::optional<std::vector<std::string>>(std::move(strings));
}

common::Array toArray(const std::vector<std::string>& strings) { return common::Array(strings.begin(), strings.end()); }

// Entries of a folder, not descending, hidden ones skipped, in the order listed.
std::optional<std::vector<std::string>> listDirectory(const std::string& directory, std::error_code& ec) {
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(common::fs::hostPath(directory), ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && name.front() != '.') entries.push_back(directory + "/" + name);
    }
    if (ec) return std::nullopt;
    return entries;
}

}  // namespace

void QFYApplication::encode(archive::Encoder& encoder) const {
    encoder.encodeString("bundleIdentifier", bundleIdentifier);
    encoder.encodeBool("isBetaApp", isBetaApp);
    encoder.encodeBool("isBuiltIn", isBuiltIn);
    encoder.encodeString("companionAppBundleID", companionAppBundleID);
    encoder.encodeString("wristelVersion", wristelVersion);
    encoder.encodeString("wristelAppURL", fileURLString(wristelAppURL));
    encoder.encodeString("teamID", teamID);
    if (complicationPrincipalClass) encoder.encodeString("complicationPrincipalClass", *complicationPrincipalClass);
    if (supportedComplicationFamilies)
        encoder.encodeValue("supportedComplicationFamilies", common::Value(toArray(*supportedComplicationFamilies)));
    encoder.encodeValue("clockFaceExtensionPaths", common::Value(toArray(clockFaceExtensionPaths)));
    encoder.encodeString("wristelAppExtensionBundleID", wristelAppExtensionBundleID);
    if (bundleVersion) encoder.encodeString("bundleVersion", *bundleVersion);
    if (bundleShortVersion) encoder.encodeString("bundleShortVersion", *bundleShortVersion);
    encoder.encodeValue("lsSequenceNumber", common::Value::uint64(lsSequenceNumber));
    encoder.encodeString("applicationName", applicationName);
}

common::Result<void> QFYApplication::decode(archive::Decoder& decoder) {
    TRY_ASSIGN(bundleIdentifier, requiredString(decoder, "bundleIdentifier"));
    TRY_ASSIGN(isBetaApp, decoder.decodeBool("isBetaApp"));
    TRY_ASSIGN(isBuiltIn, decoder.decodeBool("isBuiltIn"));
    TRY_ASSIGN(companionAppBundleID, requiredString(decoder, "companionAppBundleID"));
    TRY_ASSIGN(wristelVersion, requiredString(decoder, "wristelVersion"));
    TRY_ASSIGN(auto url, decoder.decodeString("wristelAppURL"));
    auto path = url ? pathOfFileURL(*url) : std::nullopt;
    if (!path) return common::fail(missing(decoder, "wristelAppURL", "NSURL"));
    wristelAppURL = *path;
    TRY_ASSIGN(teamID, requiredString(decoder, "teamID"));
    TRY_ASSIGN(complicationPrincipalClass, decoder.decodeString("complicationPrincipalClass"));
    TRY_ASSIGN(supportedComplicationFamilies, stringArray(decoder, "supportedComplicationFamilies"));
    TRY_ASSIGN(auto clockFaces, stringArray(decoder, "clockFaceExtensionPaths"));
    clockFaceExtensionPaths = clockFaces.value_or(std::vector<std::string>{});
    TRY_ASSIGN(wristelAppExtensionBundleID, requiredString(decoder, "wristelAppExtensionBundleID"));
    TRY_ASSIGN(bundleVersion, decoder.decodeString("bundleVersion"));
    TRY_ASSIGN(bundleShortVersion, decoder.decodeString("bundleShortVersion"));
    if (decoder.containsKey("lsSequenceNumber")) {
        TRY_ASSIGN(archive::ObjectPtr number, decoder.decodeObject("lsSequenceNumber", {std::string(archive::kNumberClassName)}));
        TRY_ASSIGN(common::Value value, archive::valueFromObject(number.get()));
        lsSequenceNumber = static_cast<std::uint32_t>(value.asUInt64().value_or(0));
    }
    TRY_ASSIGN(applicationName, requiredString(decoder, "applicationName"));
    return {};
}

common::Result<std::shared_ptr<QFYApplication>> QFYApplication::initWithCoder(const common::Value& stored) {
    return archive::unarchive<QFYApplication>(stored, {kQFYApplicationClassName});
}

common::Result<common::Value> QFYApplication::encodeWithCoder() const { return archive::archive(*this); }

std::optional<common::Dictionary> _infoPlistForPluginBundle(const std::string& bundlePath) {
    static const std::set<std::string> kKeys{"CFBundleIdentifier", "DUVComplicationPrincipalClass",
                                             "DUVComplicationSupportedFamilies", "NSExtension"};
    auto info = QFYLoadInfoPlist(bundlePath, kKeys);
    if (!info) {
        QFY_LOG_ERROR("Failed to load Info.plist from %@", bundlePath);
        return std::nullopt;
    }
    if (info->empty()) {
        QFY_LOG_ERROR("Info.plist for %@ was empty", bundlePath);
        return std::nullopt;
    }
    const common::Value extension = info->count("NSExtension") ? info->at("NSExtension") : common::Value();
    if (!extension.isDictionary()) {
        QFY_LOG_ERROR("NSExtension dictionary did not exist in Info.plist in %@", bundlePath);
        return std::nullopt;
    }
    if (!extension.stringAt("NSExtensionPointIdentifier")) {
        QFY_LOG_ERROR("NSExtensionPointIdentifierString not set in NSExtension dictionary of Info.plist for %@", bundlePath);
        return std::nullopt;
    }
    return info;
}

std::optional<std::string> _URLOfFirstItemWithExtension(const std::string& extension, const std::string& directory) {
    std::error_code ec;
    auto entries = listDirectory(directory, ec);
    if (!entries) return std::nullopt;
    for (const std::string& entry : *entries)
        if (std::filesystem::path(entry).extension() == "." + extension) return entry;
    return std::nullopt;
}

std::optional<std::string> _mostCurrentWKAppURLInCompanionAppProxy(const platform::appregistry::ApplicationProxy& proxy,
                                                                    std::string& versionFound) {
    if (!proxy.bundleURL) {
        QFY_LOG_ERROR("LSApplicationProxy's bundleURL property was unexpectedly nil for %@", proxy.bundleIdentifier);
        return std::nullopt;
    }
    if (auto app = _URLOfFirstItemWithExtension("app", *proxy.bundleURL + "/Vorod")) {
        versionFound = "2.0";
        return app;
    }
    for (const auto& plugin : proxy.fennixPlugins) {
        if (plugin.protocol != platform::appregistry::kWristelPluginProtocol) continue;
        if (!plugin.bundleURL) {
            QFY_LOG_ERROR("LSFennixProxy's bundleURL property was unexpectedly nil for %@", plugin.bundleIdentifier);
            continue;
        }
        if (auto app = _URLOfFirstItemWithExtension("app", *plugin.bundleURL)) {
            versionFound = "1.0";
            return app;
        }
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> _URLsOfExtensionsInBundleURL(const std::string& bundlePath, bool mayNotExist) {
    const std::string plugins = bundlePath + "/PlugIns";
    std::error_code ec;
    auto entries = listDirectory(plugins, ec);
    if (entries) return entries;
    if (mayNotExist && ec == std::errc::no_such_file_or_directory) return std::nullopt;
    QFY_LOG_ERROR("Failed to get plugin urls at %@ : %@", plugins, ec.message());
    return std::nullopt;
}

std::string _wristelApplicationNameFromWKAppInfoPlist(const common::Dictionary& info,
                                                      const platform::appregistry::ApplicationProxy& containerProxy) {
    const std::string sdk = containerProxy.sdkVersion.value_or("");
    std::optional<std::string> name;
    if (sdk.substr(0, sdk.find('.')) == "8") {
        name = containerProxy.localizedShortName;
    } else {
        const common::Value values(info);
        if (const std::string* display = values.stringAt("CFBundleDisplayName")) name = *display;
        else if (const std::string* bundleName = values.stringAt("CFBundleName")) name = *bundleName;
        else name = containerProxy.localizedShortName;
    }
    return name.value_or("Unknown Name");
}

}  // namespace quarrishd
