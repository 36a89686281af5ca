/*
 * Zips a folder and sends the archive to a phone over Bluetooth LE, reporting each stage to a
 * weakly held delegate. Collecting and zipping run on a background queue; the main queue then
 * creates a peripheral manager, which advertises and leads to pairing, and a pipe manager, which
 * delivers the pipe. Once a pipe connects, each space-available event sends one more piece until
 * the file ends. Errors meet in reportError(), which lets only the first outcome count, and
 * cleanup() releases everything in dependency order.
 */
#include "apps/tiklowelko/diagnostics/FileTransferController.h"

#include "apps/tiklowelko/support/SetupUtilities.h"
#include "common/fs/DeviceRoot.h"
#include "platform/bluetooth/BluetoothProtocol.h"
#include "platform/security/Random.h"
#include "platform/streamzip/StreamableZip.h"

namespace tiklowelko {

namespace bt = platform::bluetooth;

namespace {

constexpr std::string_view kNameDigits = "1234567890";
constexpr std::size_t kNameLength = 5;
constexpr std::int64_t kEndpointType = 0;
constexpr std::int64_t kEndpointPriority = 2;

// Each digit is drawn independently, so digits may repeat and a name such as 00717 is possible; it
// must stay a string to keep its zeros.
std::string newAdvertisingName() {
    std::string name;
    for (std::size_t i = 0; i < kNameLength; ++i)
        name += kNameDigits[platform::security::randomBelow(static_cast<std::uint32_t>(kNameDigits.size()))];
    return name;
}

// A retry is the phone's to make after a time-out (6) or a wrong passkey (0).
bool retryable(const common::Error& error, const char** why) {
    // The codes have meaning only within this domain, so it is checked first. When the answer is
    // false, *why is left untouched.
    if (error.domain() != bt::protocol::kErrorDomain) return false;
    if (error.code() == bt::protocol::kPairingFailedTimeout) *why = "Connection Timeout";
    else if (error.code() == bt::protocol::kPairingFailedPasskey) *why = "Passcode Incorrect";
    else return false;
    return true;
}

}  // namespace

// Instances must be owned by a shared pointer, because the methods hand out shared_from_this() to
// the Bluetooth objects. No queue means the callbacks come on the main one.
std::shared_ptr<OYFileTransferController> OYFileTransferController::initWithServiceUUIDString(std::string serviceUUID,
                                                                                              std::optional<platform::Queue> queue) {
    return std::make_shared<OYFileTransferController>(std::move(serviceUUID), std::move(queue));
}

OYFileTransferController::OYFileTransferController(std::string serviceUUID, std::optional<platform::Queue> queue)
    : serviceString_(std::move(serviceUUID)), queue_(std::move(queue)), advertisingName_(newAdvertisingName()) {}

OYFileTransferController::~OYFileTransferController() = default;

// Without a queue of its own the call runs at once, so the delegate has finished before the next
// statement; with one it is posted to the main queue and may run later. Code after a call must
// work in both cases.
void OYFileTransferController::tellDelegate(std::function<void(OYFileTransferControllerDelegate&)> call) {
    std::weak_ptr<OYFileTransferControllerDelegate> weak = delegate_;
    auto run = [weak, call = std::move(call)] {
        if (auto delegate = weak.lock()) call(*delegate);
    };
    // Bluetooth callbacks come on the main queue unless the owner gave another.
    if (!queue_) run();
    else platform::Queue::main().async(std::move(run));
}

// For the background stages: waiting gets the stage's text set before the long work starts, and
// keeps the stages in order.
void OYFileTransferController::tellDelegateAndWait(std::function<void(OYFileTransferControllerDelegate&)> call) {
    std::weak_ptr<OYFileTransferControllerDelegate> weak = delegate_;
    platform::Queue::main().asyncAndWait([weak, call = std::move(call)] {
        if (auto delegate = weak.lock()) call(*delegate);
    });
}

void OYFileTransferController::collectFilesAndBeginTransfer() {
    std::weak_ptr<OYFileTransferController> weak = shared_from_this();
    platform::Queue::global().async([weak] {
        // Holding self for the whole block keeps the controller alive until its handlers and the
        // zip are through, even if the screen goes away meanwhile.
        auto self = weak.lock();
        if (!self) return;
        if (self->fileCollectionHandler_) {
            self->tellDelegateAndWait([](OYFileTransferControllerDelegate& d) { d.gatheringFiles(); });
            self->fileCollectionHandler_();
        }
        const bool zipped = self->compressFiles();
        // Runs after a failed zip too, so the temporary files do not depend on success.
        if (self->fileCleanupHandler_) self->fileCleanupHandler_();
        // The Bluetooth members are set up on the main queue. The weak pointer is tried again
        // there, so a controller released in between does nothing.
        platform::Queue::main().async([weak, zipped] {
            auto self = weak.lock();
            if (!self) return;
            // A failed zip stops here: nothing to send, so nothing is advertised.
            if (!zipped) return;
            self->bringUpBluetooth();
        });
    });
}

// True only if the archiver succeeded and the file was written out completely. On failure the
// delegate has already been told by the time this returns, since failOnMain waits for the main
// queue.
bool OYFileTransferController::compressFiles() {
    tellDelegateAndWait([](OYFileTransferControllerDelegate& d) { d.compressingFiles(); });
    namespace zip = platform::streamzip;
    const common::Dictionary options{{zip::kFVArchiverOptionCompressionOptions, "TryRecompress"},
                                     {zip::kFVArchiverOptionUncompressBloatedFiles, 1},
                                     {zip::kFVArchiverOptionNoCache, 1},
                                     {zip::kFVArchiverOptionNoCentralDirectory, 0}};
    std::weak_ptr<OYFileTransferController> weak = shared_from_this();
    auto failOnMain = [weak] {
        platform::Queue::main().asyncAndWait([weak] {
            if (auto self = weak.lock()) self->reportError();
        });
    };
    // Truncating replaces the archive of an earlier run, which is not deleted elsewhere in this
    // class.
    std::ofstream out(common::fs::hostPath(compressedFilePath_), std::ios::binary | std::ios::trunc);
    if (!out) {
        OYSetupLog("Could not create output file");
        failOnMain();
        return false;
    }
    OYSetupLog("Beginning zip");
    auto zipped = zip::FVArchiverCreateStreamableZip(
        common::fs::hostPath(sourceFilePath_),
        [&out](std::span<const std::uint8_t> bytes) {
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            // Passes a failed write, for instance on a full disk, back to the archiver.
            return static_cast<bool>(out);
        },
        options);
    // Closed before the check, because flushing the last buffered bytes can fail as well and shows
    // only in the stream's state afterwards.
    out.close();
    if (!zipped || !out) {
        OYSetupLog("Could not create zip file");
        if (!zipped) OYSetupLog("%@", zipped.error());
        failOnMain();
    } else {
        OYSetupLog("Created zip file");
    }
    OYSetupLog("Closed file");
    return zipped && out;
}

// The two managers come up independently and report their states through the callbacks below, so
// nothing may rely on which is ready first.
void OYFileTransferController::bringUpBluetooth() {
    OYSetupLog("Transferring %@", compressedFilePath_);
    fileHandle_ = std::make_unique<std::ifstream>(common::fs::hostPath(compressedFilePath_), std::ios::binary);
    peripheralManager_ = bt::PeripheralManager::create(shared_from_this(), queue_);
    pipeManager_ = bt::ScalablePipeManager::create(shared_from_this(), queue_);
}

// Bringing up the peripheral.

void OYFileTransferController::peripheralManagerDidUpdateState(bt::PeripheralManager& manager) {
    // Any state other than powered on ends the transfer; there is no waiting for the radio to come
    // back.
    if (manager.state() != bt::ManagerState::PoweredOn) {
        OYSetupLog("Peripheral changed to state: %ld", static_cast<long>(manager.state()));
        reportError();
        return;
    }
    OYSetupLog("Peripheral manager powered on");
    tellDelegate([](OYFileTransferControllerDelegate& d) { d.beganDiscovering(); });
    // The agent belongs to the manager and is kept as a plain pointer, so it must be cleared
    // before the manager is released. Its delegate is set before the service is added, so a
    // pairing request finds someone listening.
    pairingAgent_ = &manager.sharedPairingAgent();
    pairingAgent_->setDelegate(shared_from_this());
    manager.addService(serviceString_);
}

void OYFileTransferController::peripheralManagerDidAddService(bt::PeripheralManager& manager, const std::string& uuid,
                                                              const std::optional<common::Error>& error) {
    if (error) {
        OYSetupLog("Peripheral manager encountered error addings service: %@", *error);
        reportError();
        return;
    }
    // Advertising waits for the service, so a phone that finds this name also finds the service
    // behind it.
    manager.startAdvertising({{uuid}, advertisingName_});
    OYSetupLog("Peripheral Manager did add service (%@) for peripheral (%@)", uuid, advertisingName_);
}

void OYFileTransferController::peripheralManagerDidStartAdvertising(bt::PeripheralManager&, const std::optional<common::Error>& error) {
    tellDelegate([name = advertisingName_](OYFileTransferControllerDelegate& d) { d.didBeginAdvertisingWithName(name); });
    if (!error) {
        OYSetupLog("Successfully started advertising");
        return;
    }
    OYSetupLog("Peripheral manager did start advertising failed with error: %@", *error);
    reportError();
}

void OYFileTransferController::scalablePipeManagerDidUpdateState(bt::ScalablePipeManager& manager) {
    if (manager.state() != bt::ManagerState::PoweredOn) {
        OYSetupLog("Scalable pipe manager did update state to: %ld", static_cast<long>(manager.state()));
        reportError();
        return;
    }
    OYSetupLog("Scalable pipe manager did power on");
    // The phone's pipe arrives at this endpoint, separately from the advertising and pairing done
    // by the peripheral manager.
    manager.registerEndpoint(kBugrelReporterEndpoint, kEndpointType, kEndpointPriority);
}

void OYFileTransferController::scalablePipeManagerDidRegisterEndpoint(bt::ScalablePipeManager&, const std::string&,
                                                                      const std::optional<common::Error>& error) {
    if (!error) {
        OYSetupLog("Scalable pipe manager did register endpoint");
        return;
    }
    OYSetupLog("Scalable pipe manager encountered an error while registering the endpoint: %@", *error);
    reportError();
}

void OYFileTransferController::scalablePipeManagerDidUnregisterEndpoint(bt::ScalablePipeManager&, const std::string&) {
    OYSetupLog("Scalable pipe manager did unregister endpoint");
    reportError();
}

// Pairing.

void OYFileTransferController::pairingAgentPeerDidRequestPairing(bt::PairingAgent& agent, const bt::Central& peer, std::int64_t type,
                                                                 std::optional<std::uint32_t> passkey) {
    // Recorded before the passkey is checked, since the screen's Cancel uses the flag to choose
    // between refusing and cleaning up, and cleanup() needs the peer to unpair it.
    phoneDidRequestPair_ = true;
    phonePeer_ = peer;
    // The passkey is the wearer's to read off the screen, never the log's.
    OYSetupLog("Pairing Agent peer did request pairing with type: %ld, passkey: %@, identifier: %@", static_cast<long>(type),
               passkey ? "(received)" : "(none)", peer.identifier);
    // Without a passkey the wearer has nothing to read out, so pairing cannot go on.
    if (!passkey) {
        reportError();
        return;
    }
    // Sent before the pairing is accepted, so the code is on its way to the screen by the time the
    // phone asks for it.
    tellDelegate([key = static_cast<std::int64_t>(*passkey)](OYFileTransferControllerDelegate& d) { d.generatedPasskey(key); });
    if (auto accepted = agent.respondToPairingRequest(peer, bt::protocol::kPairingTypePasskeyDisplay, true, passkey); !accepted) {
        OYSetupLog("Pairing Agent could not accept the pairing: %@", accepted.error());
        reportError();
    }
}

void OYFileTransferController::pairingAgentPeerDidCompletePairing(bt::PairingAgent&, const bt::Central& peer) {
    OYSetupLog("Pairing Agent peer (%@) did complete pairing", peer.identifier);
    // From now on the screen's Cancel must undo the pairing through cleanup(); a refusal would
    // come too late.
    pairingCompleted_ = true;
    tellDelegate([](OYFileTransferControllerDelegate& d) { d.didCompletePairing(); });
}

void OYFileTransferController::pairingAgentPeerDidFailToCompletePairing(bt::PairingAgent&, const bt::Central& peer,
                                                                        const common::Error& error) {
    // Told for retryable failures as well: between attempts no pairing is open, so the screen may
    // be left.
    tellDelegate([](OYFileTransferControllerDelegate& d) { d.pairingFailed(); });
    const char* why = nullptr;
    // Counting from zero, the first two retryable failures (0 and 1) pass and the third (2) ends
    // the transfer. Other errors stop at the first test and do not use up an attempt.
    if (retryable(error, &why) && failedAttempts_++ < 2) {
        OYSetupLog("Pairing agent peer (%@) did fail to complete pairing because of error (%@) attempting again", peer.identifier, why);
        tellDelegate([](OYFileTransferControllerDelegate& d) { d.retryingPairing(); });
        return;
    }
    OYSetupLog("Pairing agent peer (%@) did fail to complete pairing with error: %@", peer.identifier, error);
    reportError();
}

void OYFileTransferController::pairingAgentPeerDidUnpair(bt::PairingAgent&, const bt::Central& peer) {
    OYSetupLog("Pairing agent did unpair peer (%@)", peer.identifier);
    tellDelegate([](OYFileTransferControllerDelegate& d) { d.didUnpair(); });
    // Fatal only while the transfer is unfinished; after its end reportError() ignores this.
    reportError();
}

// Sending.

void OYFileTransferController::scalablePipeManagerPipeDidConnect(bt::ScalablePipeManager&, const std::shared_ptr<bt::ScalablePipe>& pipe) {
    // One pipe carries the whole archive; a second one must not replace the stream halfway through
    // the file.
    if (transportPipe_) {
        OYSetupLog("Pipe manager connected pipe but transport pipe already exists");
        return;
    }
    if (didFailTransfer_ || !fileHandle_ || !*fileHandle_) {
        // Nothing may go out after a failure.
        OYSetupLog("Pipe manager connected pipe after the transfer failed; ignoring it");
        return;
    }
    OYSetupLog("Scalable pipe manager did connect pipe");
    // Set before the delegate hears of it, because the screen's rule for leaving reads this flag.
    transferStarted_ = true;
    tellDelegate([](OYFileTransferControllerDelegate& d) { d.transferingFiles(); });
    transportPipe_ = pipe;
    outputStream_ = pipe->output();
    // Delegate and queue come before open(), so that the first space-available event, which starts
    // the sending, is not missed. The stream uses the main queue even if the owner gave another.
    outputStream_->setDelegate(shared_from_this());
    outputStream_->scheduleIn(platform::Queue::main());
    outputStream_->open();
    // The phone has its pipe, so no other needs to find this device.
    if (peripheralManager_) peripheralManager_->stopAdvertising();
}

void OYFileTransferController::streamHandleEvent(bt::OutputStream& stream, bt::StreamEvent event) {
    // Drops events of a stream already released, whose pointer no longer matches, and events after
    // the outcome is settled, so nothing more is sent then.
    if (&stream != outputStream_.get() || didFinishTransfer_ || didFailTransfer_) return;
    if (event == bt::StreamEvent::ErrorOccurred) {
        OYSetupLog("Handle stream event called with event: %lu", static_cast<unsigned long>(event));
        reportError();
        return;
    }
    if (event == bt::StreamEvent::HasSpaceAvailable) sendNextPiece();
}

// Makes at most one write per event and refills the buffer only when it is used up. If 1000 bytes
// are pending and the pipe takes 600, the next event writes the remaining 400, and the one after
// that reads on from the file.
void OYFileTransferController::sendNextPiece() {
    if (pendingOffset_ >= pending_.size()) {
        pending_.resize(kTransferChunkBytes);
        fileHandle_->read(reinterpret_cast<char*>(pending_.data()), static_cast<std::streamsize>(pending_.size()));
        // Shrunk to what was really read, so a short last piece carries no filler and an empty
        // buffer marks the end.
        pending_.resize(static_cast<std::size_t>(fileHandle_->gcount()));
        pendingOffset_ = 0;
        if (pending_.empty()) {
            // Reaching the end also sets the stream's fail and end flags, so only bad() tells a
            // read error from a normal finish.
            if (fileHandle_->bad()) {
                OYSetupLog("could not read the archive");
                reportError();
                return;
            }
            OYSetupLog("Reached end of file");
            transferDone();
            return;
        }
    }
    const long written = outputStream_->write(pending_.data() + pendingOffset_, pending_.size() - pendingOffset_);
    // Must be tested before the value is converted to an unsigned size below. Zero is no error:
    // the offset stays, and the same bytes are tried again.
    if (written < 0) {
        const auto& error = outputStream_->streamError();
        OYSetupLog("could not send data: %@", error ? error->description() : std::string("(null)"));
        reportError();
        return;
    }
    // What the pipe did not take goes first at the next space-available event.
    pendingOffset_ += static_cast<std::size_t>(written);
}

void OYFileTransferController::scalablePipeManagerPipeDidDisconnect(bt::ScalablePipeManager&, const std::shared_ptr<bt::ScalablePipe>&,
                                                                    const std::optional<common::Error>&) {
    OYSetupLog("Scalable pipe manager did disconnect pipe");
    tellDelegate([](OYFileTransferControllerDelegate& d) { d.pipeDidDisconnect(); });
    // Matters only for a connected pipe that cleanup() has not yet released; after a finished
    // transfer the report has no effect.
    if (transportPipe_) reportError();
}

// Ending.

void OYFileTransferController::transferDone() {
    tellDelegate([](OYFileTransferControllerDelegate& d) { d.transferDone(); });
    didFinishTransfer_ = true;
}

void OYFileTransferController::transferFailed() {
    tellDelegate([](OYFileTransferControllerDelegate& d) { d.transferFailed(); });
    didFailTransfer_ = true;
}

// One fault can surface in several callbacks, such as a stream error followed by a disconnect. The
// first outcome stands, so the delegate hears of one failure, and none after success.
void OYFileTransferController::reportError() {
    if (didFinishTransfer_ || didFailTransfer_) return;
    OYSetupLog("Report Error");
    transferFailed();
}

void OYFileTransferController::cancel() {
    // There is nothing to refuse before a phone has asked, or after cleanup() has dropped the
    // agent. Agent and peer are kept here, so a later cleanup() can still unpair.
    if (!pairingAgent_ || !phonePeer_) return;
    if (auto refused = pairingAgent_->respondToPairingRequest(*phonePeer_, bt::protocol::kPairingTypePasskeyDisplay, false, std::nullopt);
        !refused)
        OYSetupLog("Could not refuse the pairing: %@", refused.error());
}

// Can be called at any stage and more than once: each block runs only if its member is set, and
// clears it. The delegate is told first, so the screen may queue its dismissal before the teardown
// is through.
void OYFileTransferController::cleanup() {
    tellDelegate([](OYFileTransferControllerDelegate& d) { d.cleanup(); });
    OYSetupLog("Cleaning up");
    OYSetupLog("%@", std::string(30, 'v'));
    if (fileHandle_) {
        OYSetupLog("_fileHandle cleanup");
        fileHandle_.reset();
    }
    if (outputStream_) {
        OYSetupLog("_transportPipe cleanup");
        // The stream is closed and detached before the pipe that supplied it is released; without
        // a delegate it can send no further events here.
        outputStream_->close();
        outputStream_->removeFromQueue();
        outputStream_->setDelegate({});
        outputStream_.reset();
        transportPipe_.reset();
    }
    if (pipeManager_) {
        OYSetupLog("_pipeManager cleanup");
        pipeManager_->unregisterAllEndpoints();
        pipeManager_.reset();
    }
    if (phonePeer_) {
        OYSetupLog("_phonePeer cleanup");
        if (pairingAgent_) {
            // Needs both the agent and the peer, so it comes before either is cleared. A failure
            // is only logged, so the rest is still released.
            if (auto unpaired = pairingAgent_->unpairPeer(*phonePeer_); !unpaired) OYSetupLog("Could not unpair: %@", unpaired.error());
            pairingAgent_->setDelegate({});
        }
        pairingAgent_ = nullptr;
        phonePeer_.reset();
    }
    if (peripheralManager_) {
        OYSetupLog("_peripheralManager cleanup");
        if (peripheralManager_->isAdvertising()) peripheralManager_->stopAdvertising();
        peripheralManager_->setDelegate({});
        // Covers the case where no phone asked to pair: the block above was skipped, and the agent
        // still has this object as its delegate.
        if (pairingAgent_) pairingAgent_->setDelegate({});
        // Cleared before the manager goes, as the pointer leads into an object that the manager
        // owns.
        pairingAgent_ = nullptr;
        peripheralManager_.reset();
    }
    OYSetupLog("%@", std::string(30, '^'));
    OYSetupLog("Done cleaning up");
}

}  // namespace tiklowelko
