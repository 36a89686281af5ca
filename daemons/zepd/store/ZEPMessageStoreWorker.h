#pragma once
// The process's message store on its worker: one serial queue owns the store, so every database
// call runs there (the store's queue checker holds it to that). Blocks are wrapped: the database
// is set up first, and each block arms the idle close on the main queue. Ten minutes after the
// last block the database is closed and, as a scheduled close, at once reopened (which arms the
// next one); closeDatabase() closes it and leaves it closed until the next block.
//
// performBlock* may be called from any queue but the worker's; openDatabase(), closeDatabase()
// and the state getters run on the main queue. The outgoing message queue's per-guid calls run
// as blocks of their own.

#include <chrono>
#include <memory>
#include <string>

#include "common/core/Callback.h"
#include "daemons/zepd/queues/ZEPOutgoingMessageQueue.h"
#include "daemons/zepd/store/ZEPMessageStore.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/dispatch/Timer.h"

namespace zepd {

class ZEPMessageStoreWorker final : public ZEPOutgoingMessageRecords {
public:
    using Block = common::OnceCallback<void(ZEPMessageStore&)>;

    // The device's store ("zep.db"), made on first use; its housekeeping block is then queued.
    static ZEPMessageStoreWorker& shared();
    explicit ZEPMessageStoreWorker(std::string devicePath);
    ~ZEPMessageStoreWorker() override;

    // Runs `block` on the worker with the store, after everything asked before it.
    void performBlock(Block block);
    void performBlockAfterDelay(Block block, std::chrono::nanoseconds delay);
    void performBlockWaitUntilDone(Block block, bool wait);

    void markMessageWithGUIDAsSent(const std::string& guid, bool sent) override;
    void deleteOutgoingMessageWithGUID(const std::string& guid) override;

    void openDatabase();
    void closeDatabase();
    bool isDatabaseOpen() const;
    bool pendingDatabaseClose() const;

    const platform::Queue& queue() const { return queue_; }

private:
    platform::Queue::Block wrapped(Block block);
    void armIdleClose();
    void closeNow();
    void performHousekeeping();

    platform::Queue queue_;
    std::unique_ptr<ZEPMessageStore> store_;
    // Main queue.
    platform::QueueChecker mainChecker_{platform::Queue::main()};
    bool databaseOpen_ = false;
    bool pendingDatabaseClose_ = false;
    platform::Timer idleTimer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zepd
