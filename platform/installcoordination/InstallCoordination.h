#pragma once
// Install coordination: one coordinator per app being installed, made by a client (identified
// by a number) and given promises — a placeholder, on-demand resources, install options and the
// app's asset (a streaming transfer the client fills with the app's archive). Once every
// promise is fulfilled the coordinator installs the app through the registry's calls to kestord
// (a removable system app as kestord's "System" package) and tells its observer; a cancel (by
// any client, or a failed install) ends it, taking its placeholder away. Stand-in for the coordination service running inside
// its clients: coordinators are records in the shared platform state, so they outlive the
// process that made them; observers are the process's own, told on the coordination queue.
//
//   auto [coordinator, created] = Coordinator::coordinatorForAppWithBundleID(id, 4, true).value();
//   coordinator->setPlaceholderPromise(Placeholder::placeholderForRemovableSystemAppWithBundleID(id, 4, 1).value());
//
// Thread-safe.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Error.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/zipextract/Extractor.h"

namespace platform::installcoordination {

inline constexpr std::string_view kErrorDomain = "IXErrorDomain";
enum class CoordinationError : std::int64_t {
    NoSuchCoordinator = 1,  // it ended (completed or cancelled) or was never made
    Canceled = 2,
    InvalidPromise = 3,
    InstallFailed = 4,
};
// The client that stands for the coordination service itself (a failed install cancels with it).
inline constexpr std::uint64_t kCoordinationServiceClient = 0;

struct InstallOptions {
    std::int64_t installTargetType = 0;
    std::int64_t lsInstallType = 0;
    bool systemAppInstall = false;
    common::Value toValue() const;
    static InstallOptions fromValue(const common::Value& value);
};

class Placeholder {
public:
    static common::Result<std::shared_ptr<Placeholder>> placeholderForRemovableSystemAppWithBundleID(
        std::string bundleID, std::uint64_t client, std::int64_t installType);
    const std::string& bundleID() const { return bundleID_; }
    std::uint64_t client() const { return client_; }
    std::int64_t installType() const { return installType_; }
    bool isCanceled() const { return canceled_; }
    common::Result<void> cancelForReason(const common::Error& reason, std::uint64_t client);
    std::string description() const;

private:
    Placeholder(std::string bundleID, std::uint64_t client, std::int64_t installType)
        : bundleID_(std::move(bundleID)), client_(client), installType_(installType) {}
    std::string bundleID_;
    std::uint64_t client_;
    std::int64_t installType_;
    bool canceled_ = false;
};

// The app's asset as a stream: the archive's bytes extracted (with the options' hashes and
// guards) into the promise's staging folder; fulfilled once the stream finished whole.
class PromisedFlumexTransfer final : public zipextract::StreamConsumer,
                                     public std::enable_shared_from_this<PromisedFlumexTransfer> {
public:
    static common::Result<std::shared_ptr<PromisedFlumexTransfer>> initWithName(std::string name, std::uint64_t client,
                                                                                common::Dictionary flumexOptions,
                                                                                std::uint64_t archiveSize,
                                                                                std::uint64_t diskSpaceNeeded);
    ~PromisedFlumexTransfer() override;

    void supplyBytes(common::Bytes bytes, common::Completion<bool> completion) override;
    void finishStream(common::Completion<void> completion) override;
    common::Result<void> cancelForReason(const common::Error& reason, std::uint64_t client);

    const std::string& name() const { return name_; }
    const std::string& uuid() const { return uuid_; }
    std::uint64_t client() const { return client_; }
    bool isComplete() const;
    std::string description() const;

private:
    friend class Coordinator;
    PromisedFlumexTransfer(std::string name, std::string uuid, std::uint64_t client, common::Dictionary options,
                           std::uint64_t archiveSize, std::uint64_t diskSpaceNeeded);
    common::Result<zipextract::Extractor*> extractor();
    std::string stagingPath() const;

    const std::string name_;
    const std::string uuid_;
    const std::uint64_t client_;
    const common::Dictionary options_;
    const std::uint64_t archiveSize_;
    const std::uint64_t diskSpaceNeeded_;
    std::unique_ptr<zipextract::Extractor> extractor_;  // made on the first bytes
    std::optional<common::Error> failed_;
};

class Coordinator;

class CoordinatorObserver {
public:
    virtual ~CoordinatorObserver() = default;
    virtual void coordinatorDidCompleteSuccessfully(const std::shared_ptr<Coordinator>& coordinator) = 0;
    virtual void coordinatorCanceledWithReason(const std::shared_ptr<Coordinator>& coordinator, const common::Error& reason,
                                               std::uint64_t client) = 0;
};

class Coordinator : public std::enable_shared_from_this<Coordinator> {
public:
    // The app's coordinator; made (by `client`) when there is none and `createIfNotExisting`.
    // The flag says whether it was made now.
    static common::Result<std::pair<std::shared_ptr<Coordinator>, bool>> coordinatorForAppWithBundleID(
        const std::string& bundleID, std::uint64_t client, bool createIfNotExisting);
    // Every coordinator there is, until the block sets its stop flag.
    static common::Result<void> enumerateCoordinators(
        const std::function<void(const std::shared_ptr<Coordinator>&, bool& stop)>& block);
    // Removes the app (never asking the wearer here); the completion runs on the coordination queue.
    static void uninstallAppWithBundleID(const std::string& bundleID, bool requestUserConfirmation,
                                         common::OnceCallback<void(std::optional<common::Error>)> completion);

    const std::string& bundleID() const { return bundleID_; }
    const std::string& uuid() const { return uuid_; }
    // Its creator, and whether it is one that initiates installs (a client's), as recorded.
    std::uint64_t creatorIdentifier() const;
    bool isInitiating() const;
    std::optional<common::Error> error() const;
    bool isComplete() const;
    std::string description() const;

    bool hasPlaceholderPromise() const;
    common::Result<std::shared_ptr<Placeholder>> placeholderPromise() const;
    common::Result<void> setPlaceholderPromise(const std::shared_ptr<Placeholder>& placeholder);
    bool hasInitialODRAssetPromises() const;
    common::Result<void> setInitialODRAssetPromises(const common::Array& promises);
    bool hasInstallOptions() const;
    common::Result<void> setInstallOptions(const InstallOptions& options);
    bool hasAppAssetPromise() const;
    common::Result<std::shared_ptr<PromisedFlumexTransfer>> appAssetPromise() const;
    common::Result<void> setAppAssetPromise(const std::shared_ptr<PromisedFlumexTransfer>& transfer);
    common::Result<void> cancelForReason(const common::Error& reason, std::uint64_t client);

    // Held weakly; none removes it. One observer per coordinator in the process.
    void setObserver(std::weak_ptr<CoordinatorObserver> observer);

private:
    friend class PromisedFlumexTransfer;
    Coordinator(std::string bundleID, std::string uuid) : bundleID_(std::move(bundleID)), uuid_(std::move(uuid)) {}
    static std::shared_ptr<Coordinator> handle(std::string bundleID, std::string uuid);
    // The record while the coordinator lives.
    std::optional<common::Dictionary> recordNow() const;
    // How it ended, once it did ({"Outcome", "Reason"?, "Client"?}).
    std::optional<common::Dictionary> outcome() const;
    // Ends it at once: the record, staging and (for a cancel) the placeholder go; its observer
    // here is told on the coordination queue (canceled with a reason and a client, or completed).
    static void end(const std::string& bundleID, const std::string& uuid,
                    std::optional<std::pair<common::Error, std::uint64_t>> canceled);
    // Installs the app once every promise is fulfilled (on the coordination queue).
    static void completeIfReady(const std::string& bundleID, const std::string& uuid);

    const std::string bundleID_;
    const std::string uuid_;
};

struct CoordinationForTesting {
    // A coordinator made by another client, as another process would.
    static common::Result<void> addCoordinator(const std::string& bundleID, std::uint64_t creator, bool initiating = true);
    // {"Coordinators": {bundle id: {"UUID", "Creator", "Placeholder"?, "InstallOptions"?, "AppAsset"?, ...}},
    //  "Ended": [{"BundleID", "Outcome": "Completed"|"Canceled", "Client"?, "Reason"?}]}.
    static common::Result<common::Dictionary> state();
};

}  // namespace platform::installcoordination
