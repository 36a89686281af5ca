#pragma once
// The wrist's end of the app-install protocol. The phone announces an app (hello), streams its
// archive as data records and asks for the install; the receiver checks the hello (keys, the
// device's capabilities, free space), extracts the archive into a fresh staging directory while
// it arrives, runs the install (QFYInstallerReceiverInstallOperation.h) and reports each stage
// back. A watchdog resets everything when the phone falls silent between messages, and every
// protocol error ends in a reset message to the phone and a reset here.
//
// Everything runs on the receiver's queue: the socket manager hands records and socket closes
// over there, one record at a time; extraction runs on the extractor's thread while the queue
// waits, within a bound. The phone is outside input: the hello's bundle identifier names the
// staging directory, so it must be one, and the archive is extracted with the extractor's
// guards (nothing outside the staging directory, at most max(size, free space) bytes and a
// bounded number of entries).

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "common/value/Value.h"
#include "daemons/quarrishd/QuarrishReceiver/QFYInstallerReceiverInstallOperation.h"
#include "daemons/quarrishd/Shared/QFYPowerAssertion.h"
#include "daemons/quarrishd/Shared/QFYWYNSocketManager.h"
#include "platform/appregistry/InstallProgress.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/dispatch/Timer.h"
#include "platform/ipc/Transaction.h"
#include "platform/zipextract/Extractor.h"

namespace quarrishd {

enum QFYReceiverState : std::int32_t {
    kQFYReceiverIdle = 0,
    kQFYReceiverReceiving = 1,
    kQFYReceiverReceived = 2,
    kQFYReceiverInstalling = 3,
    kQFYReceiverInstalled = 4,
};

struct QFYReceiverSettings {
    platform::Duration watchdog = std::chrono::seconds(300);
    // The longest the queue waits for the extractor before the transfer counts as failed.
    platform::Duration extractorWait = std::chrono::seconds(120);
    std::uint64_t maxArchiveEntries = 100000;
};

// A bundle identifier as the phone must send it: [A-Za-z0-9.-], 1 to 255 bytes, not starting with ".".
bool QFYIsValidBundleIdentifier(std::string_view identifier);

class QFYInstallerReceiver : public QFYWYNSocketManagerDelegateProtocol,
                             public platform::zipextract::ExtractorDelegate,
                             public std::enable_shared_from_this<QFYInstallerReceiver> {
public:
    // The process's receiver (the daemon's start begins its receiving).
    static std::shared_ptr<QFYInstallerReceiver> sharedInstaller();
    static std::shared_ptr<QFYInstallerReceiver> init(QFYReceiverSettings settings = {});

    // Removes what an earlier run left in the staging location and starts listening for the
    // phone. Once per process.
    void beginReceiving();

    // QFYWYNSocketManagerDelegateProtocol, on queue().
    void receivedDictionaryOrData(const common::Value& object) override;
    void socketDidCloseWithError(const common::Error& error) override;
    // platform::zipextract::ExtractorDelegate, on the extractor's thread.
    void setExtractionProgress(double fraction) override;

    const platform::Queue& queue() const { return queue_; }
    const std::shared_ptr<QFYWYNSocketManager>& socket() const { return socket_; }
    // On queue().
    std::int32_t state() const { return state_; }

private:
    // What the extractor's thread may read of the app being received.
    struct ExtractionTarget {
        std::string bundleID;
        bool isPlaceholderInstall;
    };
    // The flags one install's handlers share.
    struct InstallReport {
        bool reportFailed = false;
        bool failureReported = false;
    };

    explicit QFYInstallerReceiver(QFYReceiverSettings settings) : settings_(settings) {}

    void _onQueue_handleDictionaryMessage(const common::Value& message);
    void _onQueue_handleHelloMessage(const common::Value& message);
    void _onQueue_handleDoInstallMessage(const common::Value& message);
    void _onQueue_handleDataMessage(const common::Bytes& data);
    void _onQueue_sendResetForError(const common::Error& error);
    void _onQueue_reset();
    void _onQueue_armWatchdog();
    void _onQueue_disarmWatchdog();
    std::int64_t _spaceIsAvailableForInstallSize(std::uint64_t size);
    common::Result<std::string> _makeTempDirectoryWithError();
    // An error when the extractor failed; whether the archive is complete otherwise.
    common::Result<bool> _onQueue_supplyToExtractor(const common::Bytes& data);
    common::Result<void> _onQueue_finishExtraction();
    std::shared_ptr<platform::appregistry::InstallProgress> _progress(const std::string& bundleID);
    void _cancelProgress();
    void _onQueue_beginInstallThenUpdatePreferences(std::optional<common::Dictionary> preferences);
    void _onQueue_installProgress(const std::shared_ptr<InstallReport>& report, const std::string& bundleID,
                                  bool placeholder, bool detached, const common::Value& status);
    void _onQueue_installCompleted(const std::shared_ptr<InstallReport>& report, const std::string& bundleID,
                                   const std::string& staging, bool placeholder,
                                   const std::optional<common::Dictionary>& preferences, bool detached,
                                   const std::optional<common::Error>& error);
    void _onQueue_updatePreferencesWithDict(const std::string& bundleID, const common::Dictionary& preferences);
    // Writes a message to the phone; the socket's error (or none without a socket) on failure.
    QFYWriteResult write(const common::Value& message);

    const QFYReceiverSettings settings_;
    const platform::Queue queue_ = platform::Queue::serial("com.tamsor.Quarrish.QFYInstallerReceiver");
    const platform::QueueChecker checker_{queue_};
    std::shared_ptr<QFYWYNSocketManager> socket_;
    // On queue_ only.
    std::int32_t state_ = kQFYReceiverIdle;
    bool isPlaceholderInstall_ = false;
    bool isUserInitiated_ = false;
    std::optional<std::string> stagingPath_;
    std::optional<std::string> bundleID_;
    std::shared_ptr<platform::zipextract::Extractor> extractor_;
    std::unique_ptr<platform::ipc::ScopedTransaction> transaction_;
    std::unique_ptr<QFYPowerAssertion> powerAssertion_;
    std::shared_ptr<QFYInstallerReceiverInstallOperation> currentInstallOperation_;
    platform::Timer operationWatchdog_;
    std::atomic<std::shared_ptr<const ExtractionTarget>> extractionTarget_;
};

}  // namespace quarrishd
