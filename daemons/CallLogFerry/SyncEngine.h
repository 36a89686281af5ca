#pragma once
// One cloud sync operation at a time: uploads the service's log in batches, then fetches in
// iterations, hands each fetched batch to the merge and reports a result and a message. A
// marker in the preferences ("kCHSyncInProgressKey") keeps operations from overlapping, also
// across processes. With the inert cloud store a client sync is refused for want of an account.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "daemons/CallLogFerry/SyncTypes.h"
#include "daemons/CallLogFerry/Vaporel.h"
#include "platform/callhistory/Loggers.h"
#include "platform/callhistory/ProcessSupport.h"
#include "platform/notify/NotificationCenter.h"

namespace calllogferry {

class TransactionLog;
class AutoSync;

inline constexpr std::string_view kSyncInProgressKey = "kCHSyncInProgressKey";
inline constexpr std::string_view kChangeTokenPreference = "ChangeToken";

class SyncEngine : public platform::callhistory::CHSynchronizedLoggable, public std::enable_shared_from_this<SyncEngine> {
public:
    static std::shared_ptr<SyncEngine> create(std::shared_ptr<VaporelProtocol> vaporel, std::shared_ptr<TransactionLog> txLog,
                                              std::shared_ptr<AutoSync> autoSync);
    ~SyncEngine() override;

    void begin(SyncCompletion completion);
    void downloadChanges(SyncCompletion completion);
    void handleRemoteTransactionsApplied(const platform::Notification& notification);

    std::int32_t fetchChangesQualityOfService();

private:
    SyncEngine(std::shared_ptr<VaporelProtocol> vaporel, std::shared_ptr<TransactionLog> txLog, std::shared_ptr<AutoSync> autoSync);
    void registerObservers();
    void begin_sync(SyncCompletion completion);
    void uploadChanges_sync();
    void downloadChanges_sync();
    bool checkAndSetOperationInProgress_sync(SyncCompletion& completion);
    void removeOperationInProgress_sync();
    void handleRemoteTransactionsApplied_sync(const common::Value& userInfo);
    void updateMergeResult_sync(const common::Dictionary& result);
    void handleOperationComplete_sync();
    void keepCompletion_sync(SyncCompletion completion);

    std::shared_ptr<VaporelProtocol> vaporel_;
    std::shared_ptr<TransactionLog> txLog_;
    std::shared_ptr<AutoSync> autoSync_;
    platform::NotificationCenter::Observation autoSyncRef_, fetchChangesRef_, remoteTransactionsAppliedRef_;
    std::int32_t fetchChangesQualityOfService_ = 17;
    std::uint32_t fetchIterations_ = 0;
    std::uint32_t mergeResultInsertCount_ = 0, mergeResultUpdateCount_ = 0, mergeResultDeleteCount_ = 0;
    std::optional<std::string> errorMessage_;
    SyncCompletion callback_;
    // Set on the posting thread when the merge answers a fetched batch.
    std::atomic<bool> mergeAnswered_{false};
};

}  // namespace calllogferry
