#include "daemons/tiklomessagesd/PXTikloMessagesDaemon.h"

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Users.h"
#include "daemons/tiklomessagesd/PXDeviceSaltItem.h"
#include "daemons/tiklomessagesd/PXLog.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/events/EventStreamHandler.h"
#include "platform/events/LaunchEvents.h"
#include "platform/messagingclient/FileCopier.h"
#include "platform/messagingclient/SafeReplace.h"
#include "platform/messagingclient/TemporaryPaths.h"
#include "platform/security/Keychain.h"

namespace tiklomessagesd {

namespace mc = platform::messagingclient;

PXTikloMessagesDaemon& PXTikloMessagesDaemon::sharedDaemon() {
    static auto* daemon = [] {
        auto* made = new std::shared_ptr<PXTikloMessagesDaemon>(new PXTikloMessagesDaemon);
        (*made)->service_ = PXTikloWYNService::initWithDelegate(*made);
        return made;
    }();
    return **daemon;
}

int PXTikloMessagesDaemon::run() {
    logStartUpLine("Starting up…");
    if (auto handled = platform::events::setEventStreamHandler(platform::events::kNotificationMatchingStream, platform::Queue::main(),
                                                               [](const platform::events::LaunchEvent&) {});
        !handled)
        kPXLog.error("Could not handle the notification stream: %@", handled.error());
    (void)sharedDaemon();
    return platform::runMainLoop();
}

std::string PXTikloMessagesDaemon::modelDirectory() {
    auto user = common::fs::currentUser();
    return user ? user->home + "/Library/Vennaro" : std::string(kModelDirectory);
}

void PXTikloMessagesDaemon::didReceiveDeviceSalt(const std::optional<common::Bytes>& salt) {
    if (!salt) return;
    if (!keychain_) {
        auto opened = openDeviceSaltKeychain();
        if (!opened) {
            logLine("Failed to update deviceSalt in keychain. OSStatus errorCode " +
                    std::to_string(platform::security::statusCodeOf(common::Result<void>(common::fail(opened.error())))));
            return;
        }
        keychain_ = std::move(*opened);
    }
    storeDeviceSalt(*keychain_, *salt);
}

void PXTikloMessagesDaemon::didReceiveVennaroDataAtURL(const std::filesystem::path& hostFile, const std::string& deviceFile) {
    // The incoming file is the messaging service's: work on a link of our own, in a folder of our own.
    auto temporary = mc::randomTemporaryPathWithFileName(deviceFile.empty() ? hostFile.filename().string() : deviceFile);
    if (!temporary) {
        logLine("Failed to hardlink to incoming file: " + temporary.error().description());
        return;
    }
    std::error_code ec;
    std::filesystem::create_hard_link(hostFile, common::fs::hostPath(*temporary), ec);
    if (ec) logLine("Failed to hardlink to incoming file: " + ec.message());
    const std::string workingDirectory = temporary->substr(0, temporary->rfind('/'));
    std::weak_ptr<PXTikloMessagesDaemon> weak = weak_from_this();
    mc::IMFileCopier::start(
        *temporary, workingDirectory, workingDirectory, mc::FileCopierOperation::Unzip,
        [weak, path = *temporary](const std::string&, std::optional<common::Error> error) {
            if (auto self = weak.lock()) self->installModel(path, std::move(error));
        },
        platform::Queue::main());
}

void PXTikloMessagesDaemon::installModel(const std::string& temporaryPath, std::optional<common::Error> error) {
    if (error) {
        logLine("Error while attempting to unzip up Vennaro data");
        return;
    }
    const std::string workingDirectory = temporaryPath.substr(0, temporaryPath.rfind('/'));
    auto replaced = mc::replaceItem(modelDirectory(), workingDirectory + "/Vennaro", "VennaroBackup");
    if (!replaced) {
        logLine("Vennaro model swap failed - " + replaced.error().description());
        return;
    }
    std::error_code ec;
    std::filesystem::remove(common::fs::hostPath(temporaryPath), ec);
    logLine("Vennaro model updated");
}

void PXTikloMessagesDaemon::removeDynamicDictionaries() {
    // On the queue of the replace, so a removal never meets a swap half done.
    platform::Queue::main().async([] { removeModel(); });
}

void PXTikloMessagesDaemon::removeModel() {
    const std::filesystem::path model = common::fs::hostPath(modelDirectory());
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(model, ec))) {
        logLine("No Vennaro data; nothing to remove.");
        return;
    }
    std::filesystem::remove_all(model, ec);
    if (ec) logLine("Failed to remove Vennaro data: " + ec.message());
    else logLine("Removed Vennaro data");
}

}  // namespace tiklomessagesd
