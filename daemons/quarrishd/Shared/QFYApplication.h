#pragma once
// The record of one wrist app with its companion app on the phone: identifiers, versions,
// name, team, complication and clock-face facts, and the registry's sequence number; archived
// with strict class checks. With it, the operations that find a wrist app inside a companion
// app's bundle, list a bundle's extensions, read an extension's complication keys and choose
// the name to show. Plain data; any queue.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/archive/Archivable.h"
#include "common/value/Value.h"
#include "platform/appregistry/ApplicationProxy.h"

namespace quarrishd {

inline constexpr const char* kQFYApplicationClassName = "QFYApplication";

class QFYApplication final : public common::archive::Archivable {
public:
    QFYApplication() = default;

    static bool supportsSecureCoding() { return true; }
    // The record an archive holds; none (after an error line naming the key) when a required
    // key is missing, or when a value is of another class.
    static common::Result<std::shared_ptr<QFYApplication>> initWithCoder(const common::Value& archive);
    common::Result<common::Value> encodeWithCoder() const;

    bool hasComplication() const { return complicationPrincipalClass && supportedComplicationFamilies; }
    bool hasClockfaces() const { return !clockFaceExtensionPaths.empty(); }

    // common::archive::Archivable
    std::string_view archiveClassName() const override { return kQFYApplicationClassName; }
    void encode(common::archive::Encoder& encoder) const override;
    common::Result<void> decode(common::archive::Decoder& decoder) override;

    friend bool operator==(const QFYApplication& a, const QFYApplication& b);

    bool isBetaApp = false;
    bool isBuiltIn = false;
    std::string bundleIdentifier;
    std::string wristelVersion;  // "2.0" or "1.0": where the wrist app lies in its companion
    std::optional<std::string> bundleVersion;
    std::string applicationName;
    std::string companionAppBundleID;
    std::string wristelAppURL;  // a device path; archived as a file URL's absolute string
    std::string teamID;
    std::optional<std::string> complicationPrincipalClass;
    std::optional<std::vector<std::string>> supportedComplicationFamilies;
    std::vector<std::string> clockFaceExtensionPaths;
    std::optional<std::string> bundleShortVersion;
    std::uint32_t lsSequenceNumber = 0;
    std::string wristelAppExtensionBundleID;

private:
    auto fields() const {
        return std::tie(isBetaApp, isBuiltIn, bundleIdentifier, wristelVersion, bundleVersion, applicationName,
                        companionAppBundleID, wristelAppURL, teamID, complicationPrincipalClass,
                        supportedComplicationFamilies, clockFaceExtensionPaths, bundleShortVersion, lsSequenceNumber,
                        wristelAppExtensionBundleID);
    }
};

inline bool operator==(const QFYApplication& a, const QFYApplication& b) { return a.fields() == b.fields(); }

// An extension's Info.plist with only its identifier, complication keys and "NSExtension"
// (which must name an extension point); none, after an error line, otherwise.
std::optional<common::Dictionary> _infoPlistForPluginBundle(const std::string& bundlePath);
// The first entry of the folder (not descending, hidden files skipped) whose extension is
// exactly `extension`; none when there is none or the folder cannot be listed.
std::optional<std::string> _URLOfFirstItemWithExtension(const std::string& extension, const std::string& directory);
// The wrist app inside the companion app: "Vorod/<x>.app" ("2.0"), else inside its first
// wrist-app plug-in that holds one ("1.0"). `versionFound` is set only when one is found.
std::optional<std::string> _mostCurrentWKAppURLInCompanionAppProxy(const platform::appregistry::ApplicationProxy& proxy,
                                                                    std::string& versionFound);
// The entries of the bundle's "PlugIns" folder; none when it cannot be listed (silently when
// it does not exist and `mayNotExist`).
std::optional<std::vector<std::string>> _URLsOfExtensionsInBundleURL(const std::string& bundlePath, bool mayNotExist);
// The name to show for the wrist app; never empty ("Unknown Name" at worst).
std::string _wristelApplicationNameFromWKAppInfoPlist(const common::Dictionary& info,
                                                      const platform::appregistry::ApplicationProxy& containerProxy);

}  // namespace quarrishd
