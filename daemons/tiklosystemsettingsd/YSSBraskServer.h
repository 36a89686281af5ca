#pragma once
// The wrist device's system-settings server: one serial work queue per group of the phone's
// requests, the request table registered on the channel, the XPC connection handlers, the
// storage-usage bundles and the settings-change notifications. One per process, made by main.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/tiklosystemsettingsd/YSSServer.h"
#include "platform/dispatch/Once.h"
#include "platform/runtime/Runtime.h"

namespace systemsettings {
class YSSUsageRespMsg;
class YSSUsageRespMsgAppUsage;
class YSSUsageRespMsgBundleUsage;
class YSSLocalesInfoRespMsgNumberingSystemsForLocale;
class YSSLocalesInfoRespMsgDefaultCal;
}  // namespace systemsettings

namespace tiklosystemsettingsd {

inline constexpr const char* kUsageGatherTimeoutKey = "usage-gather-timeout";

class YSSBraskServer : public YSSServer {
public:
    // Makes the server and starts it.
    static std::shared_ptr<YSSBraskServer> create();

    bool handleOmbrinNotification(const std::string& name) override;
    static void killProcessNamed(const std::string& name);

    // Storage use (the usage queue).
    std::vector<std::shared_ptr<systemsettings::YSSUsageRespMsgAppUsage>> populateUsageApps() const;
    void populateMedia(systemsettings::YSSUsageRespMsg& response) const;
    std::vector<std::shared_ptr<systemsettings::YSSUsageRespMsgBundleUsage>> populateUsageBundles();
    static std::string checkAndFixUpVersion(const common::Value* value);
    static std::uint64_t sizeOfDirectoryAtPath(const std::string& devicePath);
    // The loaded usage bundles, loading them on the first call.
    const std::vector<std::shared_ptr<platform::runtime::Object>>& allUsageBundleClasses();

    // Locales.
    static std::vector<std::shared_ptr<systemsettings::YSSLocalesInfoRespMsgNumberingSystemsForLocale>> numberingSystems();
    static std::vector<std::shared_ptr<systemsettings::YSSLocalesInfoRespMsgDefaultCal>> defaultCalendars();

protected:
    YSSBraskServer() = default;
    void earlyIvarInitialzation() override;
    void associateProtobufHandlers(pairedmessaging::PairedMessenger& service) override;
    std::shared_ptr<YSSConnectionHandler> acceptConnection(platform::ipc::Connection connection) override;

private:
    // The handlers of the request table.
    void handleUsageReqMsg(const pairedmessaging::Envelope& envelope);
    void handlePurgeUsageBundleReqMsg(const pairedmessaging::Envelope& envelope);
    void handleAboutInfoReqMsg(const pairedmessaging::Envelope& envelope);
    void handleSetDeviceNameReqMsg(const pairedmessaging::Envelope& envelope);
    void handleObliterateReqMsg(const pairedmessaging::Envelope& envelope);
    void handleAccountsInfoReqMsg(const pairedmessaging::Envelope& envelope);
    void handleProfilesInfoReqMsg(const pairedmessaging::Envelope& envelope);
    void handleProfileDataReqMsg(const pairedmessaging::Envelope& envelope);
    void handleInstallProfileReqMsg(const pairedmessaging::Envelope& envelope);
    void handleRemoveProfileReqMsg(const pairedmessaging::Envelope& envelope);
    void handleRebootDeviceMsg(const pairedmessaging::Envelope& envelope);
    void handleLegalDocumentsReqMsg(const pairedmessaging::Envelope& envelope);
    void handleLocalesInfoReqMsg(const pairedmessaging::Envelope& envelope);

    // The settings-change notifications.
    void handleBrightnessChangeNotification();
    void handleContinuityChangeNotification();
    void handleInvertedUIChangeNotification();
    void handleSimplePasscodeChangeNotification();
    void handleVolumeChangeNotification();
    void handleVolumeRestoreNotification();
    void handleSelectedKeyboardChangedNotification();

    void loadUsageBundles();
    // How long the usage and about requests wait for what they gather.
    static platform::Duration usageGatherTimeout();

    platform::Queue usageQueue_, aboutInfoQueue_, obliterationQueue_, accountsInfoQueue_, profilesInfoQueue_,
        legalDocumentsQueue_, localesInfoQueue_;
    platform::Once usageBundlesOnce_;
    std::optional<std::vector<std::shared_ptr<platform::runtime::Object>>> usageBundleClasses_;
};

}  // namespace tiklosystemsettingsd
