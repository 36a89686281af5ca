#pragma once
// The handler of one companion-sync session. Sending: the diff pass runs on a worker and hands
// its selection over in batches of up to 50 (at most one batch ahead of the framework), then
// the favourites and, with validation on, a census. Receiving: every batch goes to the sync
// controller in one use of the store (deletes and modifies first, then the adds together), and
// the apply answers whether its save succeeded; a reset empties everything.

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "daemons/contactferryd/sync/ContactsShadow.h"
#include "daemons/contactferryd/sync/SyncController.h"
#include "daemons/contactferryd/sync/Validation.h"
#include "platform/companionsync/SyncService.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/ipc/Transaction.h"

namespace contactferryd {

inline constexpr std::size_t kSendBatchSize = 50;
inline constexpr std::string_view kContactFerryPreferencesDomain = "com.tamsor.contactferry";

class ABSBrenwickSession final : public sync::SyncSessionDelegate, public std::enable_shared_from_this<ABSBrenwickSession> {
public:
    // `remoteBuild`: the paired phone's system build version, when known.
    ABSBrenwickSession(ABSSyncController& controller, std::optional<std::string> remoteBuild,
                       ABSContactsShadow& shadow = ABSContactsShadow::instance());
    ~ABSBrenwickSession() override;

    sync::EnqueueResult enqueueChanges(sync::SyncSession& session, const Enqueue& enqueue, std::optional<common::Error>& error) override;
    void applyChanges(sync::SyncSession& session, std::vector<std::shared_ptr<sync::SyncChange>> changes, ApplyCompletion completion) override;
    bool resetDataStore(sync::SyncSession& session, std::optional<common::Error>& error) override;
    void resetDataStore(sync::SyncSession& session, common::OnceCallback<void(bool, std::optional<common::Error>)> completion) override;
    void didEnd(sync::SyncSession& session, const std::optional<common::Error>& error) override;

    // Changes the framework took from this handler.
    std::uint32_t count() const { return count_; }
    const common::Dictionary& options() const { return options_; }
    const std::optional<common::Error>& capturedError() const { return capturedError_; }

private:
    class Worker;
    void lateSetup(sync::SyncSession& session);
    void runWorker();

    ABSSyncController& controller_;
    std::optional<std::string> remoteBuild_;
    ABSContactsShadow& shadow_;
    platform::ipc::NamedTransaction keepAlive_{"com.tamsor.contactferry.session"};
    bool isFirstEnqueue_ = true;
    common::Dictionary options_;
    std::uint32_t count_ = 0;
    std::optional<common::Error> capturedError_;

    // Handed strictly back and forth between the enqueue side and the worker.
    platform::Semaphore hasBatch_;
    platform::Semaphore wantsBatch_;
    std::optional<std::vector<std::shared_ptr<ABSDiffableObject>>> batch_ = std::vector<std::shared_ptr<ABSDiffableObject>>{};
    std::atomic<bool> exitNow_{false};
    std::optional<ABSValidationSyncObject> startCensus_;
};

}  // namespace contactferryd
