#pragma once
// Sends a folder of logs to a nearby phone over Bluetooth LE: gathers the files (the owner's
// handler, on a background queue), packs the folder as a streamable zip archive, then plays the
// peripheral: a service of the owner's UUID advertised under a random five-digit name, the
// phone's pairing accepted with the passkey the radio made (the owner shows it), and the archive
// streamed whole and in order through the scalable pipe the phone opens, in pieces of at most
// 1024 bytes. Every stage is told to the delegate on the main queue. A failed zip stops the
// transfer; the first failure wins and none counts after the archive was sent. One transfer per
// controller.

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bluetooth/PeripheralManager.h"
#include "platform/bluetooth/ScalablePipe.h"
#include "platform/dispatch/Queue.h"

namespace tiklowelko {

inline constexpr const char* kBugrelReporterEndpoint = "bugrelReporterEndpoint";
inline constexpr std::size_t kTransferChunkBytes = 1024;

class OYFileTransferControllerDelegate {
public:
    virtual ~OYFileTransferControllerDelegate() = default;
    virtual void gatheringFiles() = 0;
    virtual void compressingFiles() = 0;
    virtual void beganDiscovering() = 0;
    virtual void generatedPasskey(std::int64_t passkey) = 0;
    virtual void didBeginAdvertisingWithName(const std::string& name) = 0;
    virtual void pairingFailed() = 0;
    virtual void retryingPairing() = 0;
    virtual void didCompletePairing() = 0;
    virtual void didUnpair() = 0;
    virtual void cleanup() = 0;
    virtual void pipeDidDisconnect() = 0;
    virtual void transferingFiles() = 0;
    virtual void transferDone() = 0;
    virtual void transferFailed() = 0;
};

class OYFileTransferController : public std::enable_shared_from_this<OYFileTransferController>,
                                 public platform::bluetooth::PeripheralManagerDelegate,
                                 public platform::bluetooth::PairingAgentDelegate,
                                 public platform::bluetooth::ScalablePipeManagerDelegate,
                                 public platform::bluetooth::StreamDelegate {
public:
    // The Bluetooth managers call back on `queue` (the main queue without one).
    static std::shared_ptr<OYFileTransferController> initWithServiceUUIDString(std::string serviceUUID,
                                                                               std::optional<platform::Queue> queue);
    OYFileTransferController(std::string serviceUUID, std::optional<platform::Queue> queue);
    ~OYFileTransferController() override;

    void setDelegate(std::weak_ptr<OYFileTransferControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    void setFileCollectionHandler(std::function<void()> handler) { fileCollectionHandler_ = std::move(handler); }
    void setFileCleanupHandler(std::function<void()> handler) { fileCleanupHandler_ = std::move(handler); }
    // Device paths.
    void setSourceFilePath(std::string path) { sourceFilePath_ = std::move(path); }
    void setCompressedFilePath(std::string path) { compressedFilePath_ = std::move(path); }

    // Runs the whole sequence; returns at once.
    void collectFilesAndBeginTransfer();
    // Refuses the phone's pairing request.
    void cancel();
    // Tears everything down; any time, any number of times.
    void cleanup();

    bool didFinishTransfer() const { return didFinishTransfer_; }
    bool didFailTransfer() const { return didFailTransfer_; }
    bool phoneDidRequestPair() const { return phoneDidRequestPair_; }
    bool pairingCompleted() const { return pairingCompleted_; }
    bool transferStarted() const { return transferStarted_; }
    const std::string& advertisingName() const { return advertisingName_; }
    std::int32_t failedAttempts() const { return failedAttempts_; }

    // The Bluetooth side.
    void peripheralManagerDidUpdateState(platform::bluetooth::PeripheralManager& manager) override;
    void peripheralManagerDidAddService(platform::bluetooth::PeripheralManager& manager, const std::string& uuid,
                                        const std::optional<common::Error>& error) override;
    void peripheralManagerDidStartAdvertising(platform::bluetooth::PeripheralManager& manager,
                                              const std::optional<common::Error>& error) override;
    void pairingAgentPeerDidRequestPairing(platform::bluetooth::PairingAgent& agent, const platform::bluetooth::Central& peer,
                                           std::int64_t type, std::optional<std::uint32_t> passkey) override;
    void pairingAgentPeerDidCompletePairing(platform::bluetooth::PairingAgent& agent, const platform::bluetooth::Central& peer) override;
    void pairingAgentPeerDidFailToCompletePairing(platform::bluetooth::PairingAgent& agent, const platform::bluetooth::Central& peer,
                                                  const common::Error& error) override;
    void pairingAgentPeerDidUnpair(platform::bluetooth::PairingAgent& agent, const platform::bluetooth::Central& peer) override;
    void scalablePipeManagerDidUpdateState(platform::bluetooth::ScalablePipeManager& manager) override;
    void scalablePipeManagerDidRegisterEndpoint(platform::bluetooth::ScalablePipeManager& manager, const std::string& name,
                                                const std::optional<common::Error>& error) override;
    void scalablePipeManagerDidUnregisterEndpoint(platform::bluetooth::ScalablePipeManager& manager, const std::string& name) override;
    void scalablePipeManagerPipeDidConnect(platform::bluetooth::ScalablePipeManager& manager,
                                           const std::shared_ptr<platform::bluetooth::ScalablePipe>& pipe) override;
    void scalablePipeManagerPipeDidDisconnect(platform::bluetooth::ScalablePipeManager& manager,
                                              const std::shared_ptr<platform::bluetooth::ScalablePipe>& pipe,
                                              const std::optional<common::Error>& error) override;
    void streamHandleEvent(platform::bluetooth::OutputStream& stream, platform::bluetooth::StreamEvent event) override;

private:
    // Whether the archive was made.
    bool compressFiles();
    void bringUpBluetooth();
    void sendNextPiece();
    void transferDone();
    void transferFailed();
    void reportError();
    // `call` with the delegate on the main queue: now when already there, else later.
    void tellDelegate(std::function<void(OYFileTransferControllerDelegate&)> call);
    void tellDelegateAndWait(std::function<void(OYFileTransferControllerDelegate&)> call);

    std::weak_ptr<OYFileTransferControllerDelegate> delegate_;
    std::function<void()> fileCollectionHandler_;
    std::function<void()> fileCleanupHandler_;
    std::string sourceFilePath_;
    std::string compressedFilePath_;
    std::string serviceString_;
    std::optional<platform::Queue> queue_;
    std::string advertisingName_;

    bool didFinishTransfer_ = false;
    bool didFailTransfer_ = false;
    bool phoneDidRequestPair_ = false;
    bool pairingCompleted_ = false;
    bool transferStarted_ = false;
    std::int32_t failedAttempts_ = 0;

    std::shared_ptr<platform::bluetooth::PeripheralManager> peripheralManager_;
    platform::bluetooth::PairingAgent* pairingAgent_ = nullptr;
    std::optional<platform::bluetooth::Central> phonePeer_;
    std::shared_ptr<platform::bluetooth::ScalablePipeManager> pipeManager_;
    std::shared_ptr<platform::bluetooth::ScalablePipe> transportPipe_;
    std::shared_ptr<platform::bluetooth::OutputStream> outputStream_;
    std::unique_ptr<std::ifstream> fileHandle_;
    // Bytes read from the archive that the pipe has not taken yet: they go first.
    std::vector<std::uint8_t> pending_;
    std::size_t pendingOffset_ = 0;
};

}  // namespace tiklowelko
