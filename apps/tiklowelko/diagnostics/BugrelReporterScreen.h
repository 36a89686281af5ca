#pragma once
// The bug-report screen of internal installs: gathers the pairing logs (the registry's state
// folder, a system diagnostics report, the build number) into one folder, zips it and hands it
// to a phone over Bluetooth LE, one line of text per stage, with Cancel. Before it starts it has
// the registry abort a pairing under way; it leaves only when no pairing is half done. Main
// thread (the gathering runs on the transfer's background queue).

#include <memory>
#include <optional>
#include <string>

#include "apps/tiklowelko/diagnostics/FileTransferController.h"
#include "apps/tiklowelko/screens/CenteredTextViewController.h"
#include "platform/notify/NotificationCenter.h"

namespace tiklowelko {

inline constexpr const char* kPairingLogsFolder = "/var/mobile/Library/Logs/pairingLogs";
inline constexpr const char* kPairingLogsArchive = "/var/mobile/Library/Logs/pairingLogs.zip";
inline constexpr const char* kRegistryStateFolder = "/var/mobile/Library/Logs/Deviceregistry.state";

class OYBugrelReporterController : public OYCenteredTextViewController, public OYFileTransferControllerDelegate {
    WRIST_RUNTIME_CLASS(OYBugrelReporterController, OYCenteredTextViewController)
public:
    OYBugrelReporterController();
    static void registerScreen();

    std::optional<std::string> titleString() override { return "Clearing logs"; }
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    void cancel();
    void unpairFinished();
    void setCanDismiss(bool canDismiss);

    void gatheringFiles() override;
    void compressingFiles() override;
    void beganDiscovering() override;
    void generatedPasskey(std::int64_t passkey) override;
    void didBeginAdvertisingWithName(const std::string&) override {}
    void pairingFailed() override { setCanDismiss(true); }
    void retryingPairing() override;
    void didCompletePairing() override { setCanDismiss(true); }
    void didUnpair() override { setCanDismiss(true); }
    void cleanup() override;
    void pipeDidDisconnect() override {}
    void transferingFiles() override;
    void transferDone() override;
    void transferFailed() override;

    bool unpairFinishedFlag() const { return unpairFinished_; }
    bool canDismiss() const { return canDismiss_; }
    bool dismissRequested() const { return dismissRequested_; }
    const std::shared_ptr<OYFileTransferController>& transferController() const { return transferController_; }

    // The collection and clean-up handlers (the transfer's background queue).
    static void collectFiles();
    static void cleanupFiles();

private:
    void setText(const std::string& text);
    void setRightButton(const std::string& title);
    bool mayLeave() const;
    void takeUpDismissal();

    bool unpairFinished_ = false;
    bool canDismiss_ = false;
    bool dismissRequested_ = false;
    std::shared_ptr<OYFileTransferController> transferController_;
    std::vector<platform::NotificationCenter::Observation> observations_;
};

}  // namespace tiklowelko
