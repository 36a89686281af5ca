#include "daemons/tavrind/NewHandlers/TGFontPayloadHandler.h"

#include "common/fs/DeviceRoot.h"
#include "common/fs/Protection.h"
#include "common/fs/StateFile.h"
#include "daemons/tavrind/NewHandlers/TGPayloadHandlerSupport.h"
#include "daemons/tavrind/tavrind/TGDependencyManager.h"
#include "platform/fonts/FontFile.h"
#include "platform/fonts/FontRegistry.h"
#include "platform/profiles/ProfileLog.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
namespace fonts = platform::fonts;

constexpr std::string_view kFontDataKey = "Font";
constexpr std::string_view kFontNameKey = "TGFontName";
constexpr std::string_view kPersistentURLKey = "TGPersistentURL";
constexpr std::string_view kFontErrorDomain = "TGFontErrorDomain";

common::Error fontError(std::int64_t code, std::string_view key) { return handlerError(kFontErrorDomain, code, key); }

}  // namespace

common::Error TGFontPayloadHandler::badFontDataError() { return fontError(35000, "FONT_BAD_DATA"); }

void TGFontPayloadHandler::addDependency(const std::string& path) const {
    TGDependencyManager::sharedManager().addDependent(path, profileIdentifier(*this), profiles::kDMProfileIdentifierToFontURLKey,
                                                      profiles::kDMFontURLToProfileIdentifierKey);
}

common::Result<void> TGFontPayloadHandler::installFontFile(const std::filesystem::path& temporary) {
    const std::vector<fonts::FontDescriptor> faces = fonts::fontDescriptorsFromFile(temporary);
    if (faces.empty()) return common::Unexpected(badFontDataError());
    if (faces.size() > 1) return common::Unexpected(fontError(35002, "FONT_COLLECTION"));
    const fonts::FontDescriptor& face = faces.front();
    std::optional<std::string> name = face.fullName ? face.fullName : face.postScriptName;
    if (name) setPayloadValue(kFontNameKey, common::Value(*name));
    const std::string shown = name.value_or("");

    const auto path = fonts::persistentPathForFontFile(temporary);
    if (!path) {
        profiles::kGeneralLog.error("Could not create persistent URL for font.");
        return common::Unexpected(badFontDataError());
    }
    setPayloadValue(kPersistentURLKey, common::Value(*path));
    if (auto users = TGDependencyManager::sharedManager().dependentsOfParent(*path, profiles::kDMFontURLToProfileIdentifierKey, true);
        users && !users->empty()) {
        profiles::kGeneralLog.notice("The font “%@” has already been installed. Not installing again.", shown);
        addDependency(*path);
        return {};
    }
    profiles::kGeneralLog.debug("Installing font “%@” to URL %@", shown, *path);
    const auto host = common::fs::hostPath(*path);
    std::error_code ec;
    std::filesystem::create_directories(host.parent_path(), ec);
    std::filesystem::remove(host, ec);
    if (!std::filesystem::copy_file(temporary, host, ec)) return common::Unexpected(common::Error::posix(ec.value(), "copy the font"));
    TRY(common::fs::setProtectionClass(host, common::fs::ProtectionClass::None));

    const std::vector<fonts::RegistrationResult> results = fonts::registerPersistentPaths({*path});
    for (const fonts::RegistrationResult& result : results) {
        profiles::kGeneralLog.debug("Results: %d %@", result.result, result.error);
        if (result.result == fonts::kFontRegistered || result.result == fonts::kFontAlreadyRegistered) {
            profiles::kGeneralLog.info("Successfully installed font.");
            continue;
        }
        common::Error error = fontError(35001, "FONT_FAIL_INSTALLATION");
        if (result.error) error.setUnderlying(*result.error);
        return common::Unexpected(error);
    }
    profiles::kGeneralLog.notice("Installed font “%@”.", shown);
    addDependency(*path);
    return {};
}

common::Result<void> TGFontPayloadHandler::installWithInstaller(TGInstaller&, const common::Dictionary&, const InteractionClientRef&) {
    auto installed = [&]() -> common::Result<void> {
        const common::Bytes* data = payload::data(payload(), kFontDataKey);
        if (!data) return common::Unexpected(badFontDataError());
        const std::string temporaryPath = "/private/var/tmp/" + common::Uuid::random().string();
        const auto temporary = common::fs::hostPath(temporaryPath);
        profiles::kGeneralLog.debug("Writing font to temporary URL %@", temporaryPath);
        auto result = common::fs::writeFileAtomically(temporary, *data, 0600, common::fs::ProtectionClass::None);
        if (result) result = installFontFile(temporary);
        std::error_code ec;
        std::filesystem::remove(temporary, ec);
        return result;
    }();
    if (!installed) {
        profiles::kGeneralLog.error("Cannot install font. Error: %@", installed.error());
        return common::Unexpected(primaryError(installed.error()));
    }
    return {};
}

void TGFontPayloadHandler::remove() {
    const auto path = payload::string(payload(), kPersistentURLKey);
    if (!path) return;
    TGDependencyManager::sharedManager().removeDependent(*path, profileIdentifier(*this), profiles::kDMProfileIdentifierToFontURLKey,
                                                         profiles::kDMFontURLToProfileIdentifierKey);
}

void TGFontPayloadHandler::removeOrphanedFonts() {
    auto& dependencies = TGDependencyManager::sharedManager();
    const auto orphans = dependencies.orphanedParentsForDomain(profiles::kDMFontURLToProfileIdentifierKey);
    if (!orphans) return;
    std::vector<std::string> unused;
    for (const std::string& path : *orphans) {
        if (auto users = dependencies.dependentsOfParent(path, profiles::kDMFontURLToProfileIdentifierKey, true); users && !users->empty()) continue;
        // Only a path of the fonts directory is ever recorded; anything else is left alone.
        std::error_code ec;
        if (!fonts::isPersistentFontPath(path) || !std::filesystem::exists(common::fs::hostPath(path), ec)) continue;
        profiles::kGeneralLog.info("Removing font at %@", path);
        unused.push_back(path);
    }
    profiles::kGeneralLog.info("Unregistering %lu fonts.", orphans->size());
    for (const fonts::RegistrationResult& result : fonts::unregisterPersistentPaths(unused))
        profiles::kGeneralLog.debug("Results: %d %@", result.result, result.error);
    for (const std::string& path : unused) {
        std::error_code ec;
        std::filesystem::remove(common::fs::hostPath(path), ec);
    }
}

}  // namespace tavrind
