#include "daemons/quarrishd/Shared/QFYDispatch.h"

#include <memory>

#include "platform/ipc/Transaction.h"

namespace quarrishd {

void QFYDispatchAsyncWithTransaction(const platform::Queue& queue, platform::Queue::Block work) {
    // Begun on the calling thread; ends once the work ran, or with the block if it never runs.
    auto transaction = std::make_shared<platform::ipc::ScopedTransaction>();
    queue.async([transaction = std::move(transaction), work = std::move(work)]() mutable { std::move(work)(); });
}

}  // namespace quarrishd
