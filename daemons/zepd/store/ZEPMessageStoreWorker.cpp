#include "daemons/zepd/store/ZEPMessageStoreWorker.h"

#include "common/log/Log.h"

namespace zepd {

namespace {
const common::Log kLog{"com.tamsor.zepd", "store"};
}

ZEPMessageStoreWorker& ZEPMessageStoreWorker::shared() {
    static ZEPMessageStoreWorker* worker = [] {
        auto path = ZEPMessageStore::prepareDefaultPath();
        if (!path) kLog.fault("Cannot prepare the message store's folder: %@", path.error());
        return new ZEPMessageStoreWorker(path ? *path : std::string());
    }();
    return *worker;
}

ZEPMessageStoreWorker::ZEPMessageStoreWorker(std::string devicePath)
    : queue_(platform::Queue::serial("com.tamsor.zepd.messagestore")) {
    queue_.sync([&] { store_ = std::make_unique<ZEPMessageStore>(std::move(devicePath), queue_); });
}

void ZEPMessageStoreWorker::performBlock(common::OnceCallback<void(ZEPMessageStore&)> block) {
    queue_.async([this, block = std::move(block)]() mutable { std::move(block)(*store_); });
}

}  // namespace zepd
