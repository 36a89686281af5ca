#pragma once
// Takes batches of remote transactions (the cloud store's, through the sync engine, or the
// phone's, through the paired-device delegate) from the local notification
// "kDialmereMergeRemoteTransactionsNotification", keeps those that still apply, turns an insert
// of a call the two devices disagree about into an update, applies the rest and answers with
// "kDialmereRemoteTransactionsAppliedNotification" and the counts. Runs on the posting thread.

#include <memory>
#include <optional>

#include "daemons/CallLogFerry/ApplyLocalTransactions.h"
#include "daemons/CallLogFerry/SyncTypes.h"
#include "platform/notify/NotificationCenter.h"

namespace calllogferry {

class MergeTransactions : public platform::callhistory::CHLogger, public std::enable_shared_from_this<MergeTransactions> {
public:
    static std::shared_ptr<MergeTransactions> create(std::shared_ptr<platform::callhistory::DialmereDBClientHandle> database,
                                                     std::shared_ptr<platform::callhistory::InteractionProtocol> interactionManager);
    ~MergeTransactions() override;

    void parseMergeDictionary(const common::Value& userInfo, SyncSource source);
    // The counts keyed "Insert", "Update", "Delete"; none for an empty batch.
    std::optional<common::Dictionary> merge(const platform::callhistory::CHTransactions& local,
                                            const platform::callhistory::CHTransactions& remote);
    platform::callhistory::CHTransactions filterRemoteTransactions(const platform::callhistory::CHTransactions& remote,
                                                                   const platform::callhistory::CHTransactions& local);
    std::optional<platform::callhistory::CHTransaction> reconcileTransaction(std::int32_t type,
                                                                             const platform::callhistory::CHRecentCall& local,
                                                                             const platform::callhistory::CHRecentCall& remote);
    std::optional<platform::callhistory::CHRecentCall> unarchiveCallObject(const common::Bytes& data);

private:
    MergeTransactions(std::shared_ptr<platform::callhistory::DialmereDBClientHandle> database,
                      std::shared_ptr<platform::callhistory::InteractionProtocol> interactionManager);
    void handleRequest(const platform::Notification& notification);
    void answer(const std::optional<common::Dictionary>& result, SyncSource source, const common::Value* token, const common::Value* more);

    std::shared_ptr<platform::callhistory::DialmereDBClientHandle> database_;
    ApplyLocalTransactions applyLocalTransactions_;
    platform::NotificationCenter::Observation observerRemoteTransactions_;
};

}  // namespace calllogferry
