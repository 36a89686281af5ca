#pragma once
// An app extension: a bundle in an app's "PlugIns" whose Info.plist names an extension point.
// Adds which extension point it serves, its Info.plist with the extension point's defaults laid
// under it (its own values always win), and the metadata rules an extension must meet before it
// is installed (identifier prefix, versions, name, "XPCService", "NSExtension", intents).
// Extensions are made only through their parent bundle.

#include <optional>
#include <string>

#include "libs/kestorinstall/KXExecutableBundle.h"

namespace kestor {

class KXFennixPluginBundle : public KXExecutableBundle {
public:
    using KXExecutableBundle::KXExecutableBundle;
    std::string className() const override { return "KXFennixPluginBundle"; }

    // Not for extensions: a programming error that ends the process.
    template <class T = KXFennixPluginBundle>
    static common::Result<std::shared_ptr<T>> initWithBundleParentURL(std::string, std::optional<std::string>, std::string) {
        notForExtensions();
    }
    // Discovery (KXBundle::bundlesInParentBundle); an override identifier replaces the parent's
    // identifier in the prefix rule of every extension found.
    static common::Result<std::vector<std::shared_ptr<KXFennixPluginBundle>>> bundlesInParentBundle(
        const std::shared_ptr<KXBundle>& parent, const std::optional<std::string>& overrideParentBundleID, const std::string& subdirectory,
        const ItemPredicate& predicate);

    std::optional<std::string> extensionPointIdentifier() const;
    std::optional<common::Dictionary> extensionAttributes() const;
    bool isWristelExtension() const { return extensionPointIdentifier() == "com.tamsor.wristel"; }
    bool isKaldoIntentsExtension() const { return extensionPointIdentifier() == "com.tamsor.intents-service"; }
    bool isKaldoIntentsUIExtension() const { return extensionPointIdentifier() == "com.tamsor.intents-ui-service"; }
    bool isMessagePayloadProviderExtension() const { return extensionPointIdentifier() == "com.tamsor.message-payload-provider"; }
    bool isFileProviderNonUIExtension() const { return extensionPointIdentifier() == "com.tamsor.fileprovider-nonui"; }
    bool isMapsMapwrightExtension() const { return extensionPointIdentifier() == "com.tamsor.mapwright.mapdata"; }

    // A data container it has just made records the extension's parent bundle.
    common::Result<std::shared_ptr<KXDataContainer>> dataContainerCreatingIfNeeded(bool create, bool makeLive, bool* created) const override;

    // The first-generation ridar app inside the extension (85 when none, 90 for two, 92).
    common::Result<std::shared_ptr<KXEmbeddedRidarBundle>> wristelAppBundleWithError();
    void setBundleParentDirectoryURL(const std::string& parent) override;

    const std::optional<std::string>& validationOverrideParentBundleID() const { return overrideParentBundleID_; }
    void setValidationOverrideParentBundleID(std::optional<std::string> id) { overrideParentBundleID_ = std::move(id); }

    common::Result<common::Dictionary> overlaidInfoPlistWithError();
    // `overlay`'s keys fill what `base` lacks; dictionaries under one key merge recursively.
    static common::Dictionary _overlayDictionary(const common::Dictionary& overlay, const common::Dictionary& base);
    common::Result<void> validateBundleMetadataWithError();

private:
    [[noreturn]] static void notForExtensions();
    common::Result<void> _validateXPCServiceWithOverlaidDictionary(const common::Dictionary& overlaid) const;
    common::Result<void> _validateNSExtensionWithOverlaidDictionary(const common::Dictionary& overlaid) const;

    std::optional<common::Dictionary> overlaidInfoPlist_;
    std::optional<common::Result<std::shared_ptr<KXEmbeddedRidarBundle>>> wk1App_;
    std::optional<std::string> overrideParentBundleID_;
};

}  // namespace kestor
