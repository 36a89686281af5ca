#include "daemons/tavrind/NewHandlers/TGPayloadFileHandlers.h"

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "daemons/tavrind/NewHandlers/TGPayloadHandlerSupport.h"
#include "daemons/tavrind/writers/TGNotifications.h"
#include "platform/profiles/PayloadPaths.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/profiles/TavrindProtocol.h"

namespace tavrind {

namespace profiles = platform::profiles;

const PayloadFileKind TGHomeScreenLayoutPayloadHandler::kKind{
    profiles::kSystemHomeScreenLayoutFilePath, profiles::kUserHomeScreenLayoutFilePath, "Layout",
    "TGHomeScreenLayoutErrorDomain", 43000, "HOME_SCREEN_LAYOUT_MULTIPLE_LAYOUTS",
    "Cannot install home screen layout “%@”. Error: %@", profiles::kHomeScreenLayoutChangedNotification};

const PayloadFileKind TGNotificationSettingsPayloadHandler::kKind{
    profiles::kSystemNotificationSettingsFilePath, profiles::kUserNotificationSettingsFilePath, "NotificationSettings",
    "TGNotificationSettingsErrorDomain", 44000, "NOTIFICATION_SETTINGS_MULTIPLE_SETTINGS",
    "Cannot install notification settings “%@”. Error: %@", profiles::kUserNotificationsSettingsChangedNotification};

namespace {

void deleteFile(const char* path) {
    std::error_code ec;
    std::filesystem::remove(common::fs::hostPath(path), ec);
}

}  // namespace

const char* TGPayloadFileHandler::filePath() const { return profileIsInstalledForSystem(*this) ? kind_.systemPath : kind_.userPath; }

void TGPayloadFileHandler::writeContent(const char* path) const {
    const common::Value* content = payload::entry(payload(), kind_.contentKey);
    if (!content) return;
    auto bytes = common::plist::writeBinary(*content);
    const auto host = common::fs::hostPath(path);
    if (!bytes || !common::fs::makeDirectories(host.parent_path()) || !common::fs::writeFileAtomically(host, *bytes, 0644))
        profiles::kGeneralLog.error("Cannot write %{public}s", path);
}

common::Result<void> TGPayloadFileHandler::installWithInstaller(TGInstaller&, const common::Dictionary& options, const InteractionClientRef&) {
    const auto type = options.find(std::string(profiles::kInstallProfileOptionInstallationType));
    const bool user = type != options.end() && type->second.asInt64() == 2;
    const char* path = user ? kind_.userPath : kind_.systemPath;
    std::error_code ec;
    if (std::filesystem::exists(common::fs::hostPath(path), ec)) {
        const common::Error error = payloadFailedError(payload(), primaryError(handlerError(kind_.errorDomain, kind_.errorCode, kind_.errorKey)));
        profiles::kGeneralLog.error(kind_.failureLog, payload().friendlyName, error);
        return common::Unexpected(error);
    }
    writeContent(path);
    sendNotification(kind_.changedNotification);
    return {};
}

void TGPayloadFileHandler::remove() {
    if (profileIsSetAside(*this)) return;
    deleteFile(filePath());
    sendNotification(kind_.changedNotification);
}

void TGPayloadFileHandler::setAside() { deleteFile(filePath()); }

void TGPayloadFileHandler::unsetAside() { writeContent(filePath()); }

}  // namespace tavrind
