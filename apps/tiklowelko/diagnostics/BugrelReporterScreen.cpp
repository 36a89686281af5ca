/*
 * Drives a log transfer from a screen and decides when that screen may be left. The constructor
 * gives the transfer controller its paths and two static handlers; viewDidLoad() makes the screen
 * its delegate and starts it, and the callbacks then turn each stage into a line of text. Three
 * flags govern leaving: canDismiss_ follows the pairing callbacks, unpairFinished_ follows the
 * device registry, and dismissRequested_ remembers a Cancel that could not be honoured yet.
 * Callbacks that make leaving possible call takeUpDismissal(), which runs cancel() again, so a
 * waiting Cancel completes later.
 */
#include "apps/tiklowelko/diagnostics/BugrelReporterScreen.h"

#include <cstdio>

#include "apps/tiklowelko/diagnostics/DiagnosticsReport.h"
#include "apps/tiklowelko/support/SetupUtilities.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/FileTree.h"
#include "platform/companion/PairedDeviceRegistry.h"
#include "platform/companion/RegistryConstants.h"
#include "platform/companionsetup/SetupConstants.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"

namespace tiklowelko {

namespace companion = platform::companion;
namespace runtime = platform::runtime;
namespace ui = platform::ui;

namespace {

std::string lastComponent(const std::string& path) { return std::filesystem::path(path).filename().string(); }

bool exists(const std::string& devicePath) { return common::fs::linkStatus(devicePath).has_value(); }

// The two formats take different arguments: success is given the path, failure the error's
// description. Failures end in the log, so the caller carries on either way.
void removeItem(const std::string& devicePath, const char* success, const char* failure) {
    auto removed = common::fs::removeTree(devicePath, [&](const common::fs::RemovalFailure& item) {
        // One item that stays does not stop the rest of the removal.
        OYBugrelReporterLog("File Error (%@) occurred removing item at path (%@)", "error " + std::to_string(item.error), item.devicePath);
    });
    if (removed) OYBugrelReporterLog(success, devicePath);
    else OYBugrelReporterLog(failure, removed.error().description());
}

// The copy keeps the source's last path component, so
// /var/mobile/Library/Logs/Deviceregistry.state lands in the folder as Deviceregistry.state. A
// failed copy is logged and not returned, which lets collectFiles() go on with the remaining items
// and send a partial set of logs.
void copyInto(const std::string& folder, const std::string& source) {
    const std::string destination = folder + "/" + lastComponent(source);
    auto copied = common::fs::copyTree(source, destination, common::fs::Clone::IfPossible);
    if (copied) {
        OYBugrelReporterLog("Successfully copied file: %@", source);
        return;
    }
    OYBugrelReporterLog("File Error (%@) occurred copying item at path (%@)", copied.error().description(), destination);
    OYBugrelReporterLog("Error occurred while copying file (%@) in filePath (%@)", copied.error().description(), source);
}

}  // namespace

void OYBugrelReporterController::registerScreen() {
    // The static's initialiser runs once per process, so the constructor can call this for each
    // new screen without adding the protocol and method again.
    static const bool registered = [] {
        runtime::Class& cls = *runtime::Registry::shared().findMutable(runtimeClass().name());
        cls.adoptProtocol("OYAutomationDocumentation");
        cls.addClassMethod("documentationDescription", [](const runtime::Class&, const common::Array&) {
            return common::Value("Gathers the pairing logs and sends them to a phone over Bluetooth LE.");
        });
        return true;
    }();
    (void)registered;
}

OYBugrelReporterController::OYBugrelReporterController()
    : transferController_(OYFileTransferController::initWithServiceUUIDString(platform::companionsetup::OYBugrelReporterServiceUUIDString,
                                                                              std::nullopt)) {
    registerScreen();
    // Paths and handlers must be in place before viewDidLoad() starts the transfer. The delegate
    // has to wait until then, because it needs a shared pointer to this screen and none exists
    // during construction.
    transferController_->setSourceFilePath(kPairingLogsFolder);
    transferController_->setCompressedFilePath(kPairingLogsArchive);
    transferController_->setFileCollectionHandler(&OYBugrelReporterController::collectFiles);
    transferController_->setFileCleanupHandler(&OYBugrelReporterController::cleanupFiles);
}

void OYBugrelReporterController::collectFiles() {
    OYBugrelReporterLog("Running File Collection Handler");
    // A folder left by an earlier run would otherwise put its old logs into the new archive;
    // cleanupFiles() does not remove it.
    if (exists(kPairingLogsFolder)) removeItem(kPairingLogsFolder, "Successfully removed folder", "Error occurred while removing: %@");
    if (auto made = common::fs::makePath(kPairingLogsFolder, 0755); made) OYBugrelReporterLog("Successfully created folder");
    else OYBugrelReporterLog("Error occurred while creating: %@", made.error().description());

    const char* buildPath = platform::companionsetup::OYBugrelReporterBraskBuildStringPath;
    auto build = platform::device::Device::shared().property("BuildVersion");
    // Null both when the property is unavailable and when it is not a string; in either case the
    // file is not written and the collection goes on.
    const std::string* text = build ? build->string() : nullptr;
    if (text) {
        std::ofstream(common::fs::hostPath(buildPath), std::ios::binary | std::ios::trunc) << *text;
        OYBugrelReporterLog("Successfully created file (%@) with build string (%@)", buildPath, *text);
    } else {
        OYBugrelReporterLog("Could not fetch build string");
    }

    // This can block for as long as the diagnostics time-out, 120 s, so the registry state below
    // is copied after that wait and includes what was written meanwhile.
    const auto report = createVodiroreved();
    copyInto(kPairingLogsFolder, kRegistryStateFolder);
    if (report) copyInto(kPairingLogsFolder, *report);
    copyInto(kPairingLogsFolder, buildPath);
}

// Called once the zip attempt is over, whether or not it worked, so the build file has already had
// its chance to enter the archive through its copy in the logs folder.
void OYBugrelReporterController::cleanupFiles() {
    OYBugrelReporterLog("Running File Cleanup Handler");
    const char* buildPath = platform::companionsetup::OYBugrelReporterBraskBuildStringPath;
    if (exists(buildPath)) removeItem(buildPath, "Successfully removed file (%@)", "Error occurred while removing: %@");
}

void OYBugrelReporterController::setText(const std::string& text) {
    // Asking for the view first gets it loaded, so that the label exists before it is
    // dereferenced; a stage can be reported early.
    view();
    titleLabel()->setText(text);
    view().setNeedsLayout();
}

void OYBugrelReporterController::setRightButton(const std::string& title) {
    // The screen owns its navigation item and so the button; a strong pointer in the button's
    // action would keep the screen alive through itself.
    std::weak_ptr<ui::ViewController> weak = shared();
    navigationItem().setRightBarButtonItem(ui::BarButtonItem::withTitle(title, ui::BarButtonItem::Style::Plain, [weak] {
        if (auto screen = std::dynamic_pointer_cast<OYBugrelReporterController>(weak.lock())) screen->cancel();
    }));
}

void OYBugrelReporterController::viewDidLoad() {
    OYCenteredTextViewController::viewDidLoad();
    navigationItem().setLeftBarButtonItem(nullptr);
    setRightButton("Cancel");
    // The delegate comes before the start: the transfer reaches it through a weak pointer and
    // silently drops calls while there is none, so the first stage text would be lost.
    transferController_->setDelegate(std::static_pointer_cast<OYBugrelReporterController>(shared()));
    transferController_->collectFilesAndBeginTransfer();
}

void OYBugrelReporterController::viewDidAppear(bool animated) {
    OYCenteredTextViewController::viewDidAppear(animated);
    std::weak_ptr<ui::ViewController> weak = shared();
    auto& center = platform::NotificationCenter::defaultCenter();
    // Observers are added before the registry is asked to abort, so the notification that ends the
    // abort cannot slip by. Either notification counts as the end of the old pairing.
    for (const char* name : {companion::YEPairedDeviceRegistryDeviceDidFailToPairNotification, companion::YEPairedDeviceRegistryDeviceDidUnpairNotification})
        observations_.push_back(center.addObserver(name, nullptr, platform::Queue::main(), [weak](const platform::Notification&) {
            if (auto screen = std::dynamic_pointer_cast<OYBugrelReporterController>(weak.lock())) screen->unpairFinished();
        }));
    auto& registry = companion::PairedDeviceRegistry::shared();
    // An idle registry has nothing to abort and no notification will be needed, so the wait counts
    // as over at once.
    unpairFinished_ = registry.status() == companion::kRegistryStatusIdle;
    if (!unpairFinished_) {
        OYBugrelReporterLog("Paired device registry was busy. Aborting pairing.");
        registry.abortPairing(companion::YEPairedDeviceRegistryAbortPairingUserRequested);
    }
}

void OYBugrelReporterController::viewWillDisappear(bool animated) {
    OYCenteredTextViewController::viewWillDisappear(animated);
    observations_.clear();
    // After a Cancel this may be the second cleanup; the transfer skips whatever it has already
    // released.
    transferController_->cleanup();
}

// Before a pipe connects, canDismiss_ alone decides. Once the transfer has started, the registry
// must also have finished with the old pairing: canDismiss_ true, transfer started and
// unpairFinished_ false still means stay.
bool OYBugrelReporterController::mayLeave() const { return canDismiss_ && (!transferController_->transferStarted() || unpairFinished_); }

// Serves the Cancel and Done buttons and the postponed dismissal. It either pops at once, or
// records the request, starts the teardown that fits the pairing's state and leaves the pop to a
// later call.
void OYBugrelReporterController::cancel() {
    if (auto item = navigationItem().rightBarButtonItem()) item->setEnabled(false);
    dismissRequested_ = true;
    if (mayLeave()) {
        OYBugrelReporterLog("User requested Cancel. Popping view controller");
        // cancel() can run again after the pop, because viewWillDisappear() cleans up the transfer
        // and that queues another dismissal. The check for the top controller keeps that run from
        // popping the screen beneath.
        if (auto* navigation = navigationController(); navigation && navigation->topViewController() == this) navigation->popViewControllerAnimated(true);
        return;
    }
    setText("Disconnecting devices");
    // With no pairing open, the whole transfer is torn down, and its cleanup() callback permits
    // leaving. With a request still unanswered or in progress, the pairing is refused instead, and
    // the dismissal waits for a callback such as pairingFailed().
    if (!transferController_->phoneDidRequestPair() || transferController_->pairingCompleted()) {
        OYBugrelReporterLog("User requested Cancel. Running cleanup");
        transferController_->cleanup();
    } else {
        OYBugrelReporterLog("User requested cancel. Trying unpair peer");
        transferController_->cancel();
    }
}

void OYBugrelReporterController::unpairFinished() {
    OYBugrelReporterLog("Unpair finished notification received");
    unpairFinished_ = true;
    // Both conditions of mayLeave() hold here, so cancel() pops. Without a request or an ended
    // transfer the screen stays, as the registry's news alone is no reason to close it.
    if (canDismiss_ && (dismissRequested_ || transferController_->didFinishTransfer() || transferController_->didFailTransfer())) {
        OYBugrelReporterLog("Cancelling in unpairFinished");
        cancel();
    }
}

void OYBugrelReporterController::setCanDismiss(bool canDismiss) {
    canDismiss_ = canDismiss;
    takeUpDismissal();
}

// A dismissal the wearer asked for while leaving was not allowed completes once it is.
void OYBugrelReporterController::takeUpDismissal() {
    if (!dismissRequested_ || !mayLeave()) return;
    // Queued because the callback may come from inside the transfer's own cleanup(), and popping
    // there would re-enter it through viewWillDisappear(). Leaving is checked again on arrival,
    // since a new passkey may have forbidden it in between.
    platform::Queue::main().async([weak = std::weak_ptr<ui::ViewController>(shared())] {
        if (auto screen = std::dynamic_pointer_cast<OYBugrelReporterController>(weak.lock()); screen && screen->mayLeave()) screen->cancel();
    });
}

void OYBugrelReporterController::gatheringFiles() { setText("Gathering logs"); }
void OYBugrelReporterController::compressingFiles() { setText("Zipping logs"); }
void OYBugrelReporterController::beganDiscovering() { setText("BT Discovery"); }

void OYBugrelReporterController::generatedPasskey(std::int64_t passkey) {
    // From here a pairing is half done, so leaving is barred until it completes, fails, is undone
    // or is cleaned up, or a pipe connects.
    canDismiss_ = false;
    char text[32];
    // As a number the passkey has lost its leading zeros, so 42 must be shown as 000042 to match
    // what the phone expects. Even a 20-character number fits: 9 for the prefix, 20 and the
    // terminator make 30 of 32 bytes.
    std::snprintf(text, sizeof text, "BT code: %06ld", static_cast<long>(passkey));
    setText(text);
}

void OYBugrelReporterController::retryingPairing() { setText("Attempting repair"); }

void OYBugrelReporterController::cleanup() {
    canDismiss_ = true;
    takeUpDismissal();
}

void OYBugrelReporterController::transferingFiles() {
    canDismiss_ = true;
    setText("Transferring Logs");
}

void OYBugrelReporterController::transferDone() {
    setText("Done transferring");
    // The new button also runs cancel(), and as a fresh item it replaces one that an earlier
    // Cancel may have disabled.
    setRightButton("Done");
}

void OYBugrelReporterController::transferFailed() { setText("Transfer failed"); }

}  // namespace tiklowelko
