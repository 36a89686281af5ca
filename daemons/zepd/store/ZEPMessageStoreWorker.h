#pragma once
// The process's message store on its worker: one serial queue that owns the store, so every
// database call runs there (the store's own queue checker holds it to that).

#include "common/core/Callback.h"
#include "daemons/zepd/store/ZEPMessageStore.h"
#include "platform/dispatch/Queue.h"

namespace zepd {

class ZEPMessageStoreWorker {
public:
    // The device's store ("zep.db"), made on first use.
    static ZEPMessageStoreWorker& shared();
    explicit ZEPMessageStoreWorker(std::string devicePath);

    // Runs `block` on the worker with the store, after everything asked before it.
    void performBlock(common::OnceCallback<void(ZEPMessageStore&)> block);
    const platform::Queue& queue() const { return queue_; }

private:
    platform::Queue queue_;
    std::unique_ptr<ZEPMessageStore> store_;
};

}  // namespace zepd
