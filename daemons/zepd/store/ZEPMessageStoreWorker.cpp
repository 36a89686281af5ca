/*
 * Runs blocks against the message store on a serial queue and closes the database after a spell
 * without blocks. A block opens the database, uses the store, then posts to the main queue to
 * restart the idle timer. The open and pending flags and the timer belong to the main queue; the
 * store belongs to the worker queue. The pending flag decides in closeNow() whether a close is
 * followed by a reopening.
 */
#include "daemons/zepd/store/ZEPMessageStoreWorker.h"

#include "common/log/Log.h"

namespace zepd {

namespace {
const common::Log kZEPMessageStoreWorkerLog{"com.tamsor.zepd", "store"};
constexpr int kDefaultPageCacheSize = 3;
}  // namespace

ZEPMessageStoreWorker& ZEPMessageStoreWorker::shared() {
    // The worker is made once and not deleted, so no destructor runs at process exit while blocks
    // may still be queued.
    static ZEPMessageStoreWorker* worker = [] {
        auto path = ZEPMessageStore::prepareDefaultPath();
        if (!path) kZEPMessageStoreWorkerLog.fault("Cannot prepare the message store's folder: %@", path.error());
        auto* made = new ZEPMessageStoreWorker(path ? *path : std::string());
        made->performHousekeeping();
        return made;
    }();
    return *worker;
}

ZEPMessageStoreWorker::ZEPMessageStoreWorker(std::string devicePath)
    : queue_(platform::Queue::serial("com.tamsor.zepd.messagestore")) {
    queue_.sync([&] { store_ = std::make_unique<ZEPMessageStore>(std::move(devicePath), queue_); });
}

ZEPMessageStoreWorker::~ZEPMessageStoreWorker() {
    *alive_ = false;
    if (idleTimer_) idleTimer_.cancel();
    // Waits behind blocks already queued, which therefore still find the store.
    queue_.sync([&] { store_.reset(); });
}

platform::Queue::Block ZEPMessageStoreWorker::wrapped(Block block) {
    return [this, block = std::move(block), alive = std::weak_ptr<bool>(alive_)]() mutable {
        // A failure to open is logged and the block runs anyway, so blocks must handle failed
        // results themselves.
        if (auto opened = store_->open(); !opened) kZEPMessageStoreWorkerLog.error("ZEPMessageStore - Cannot set the database up: %@", opened.error());
        std::move(block)(*store_);
        // The weak flag expires with the worker, so a hop that arrives later does nothing.
        platform::Queue::main().async([this, alive] {
            if (!alive.expired()) armIdleClose();
        });
    };
}

void ZEPMessageStoreWorker::performBlock(Block block) { queue_.async(wrapped(std::move(block))); }

void ZEPMessageStoreWorker::performBlockAfterDelay(Block block, std::chrono::nanoseconds delay) {
    queue_.after(delay, wrapped(std::move(block)));
}

void ZEPMessageStoreWorker::performBlockWaitUntilDone(Block block, bool wait) {
    if (wait) queue_.sync(wrapped(std::move(block)));
    else performBlock(std::move(block));
}

void ZEPMessageStoreWorker::markMessageWithGUIDAsSent(const std::string& guid, bool sent) {
    performBlock([guid, sent](ZEPMessageStore& store) { (void)store.markMessageWithGUIDAsSent(guid, sent); });
}

void ZEPMessageStoreWorker::deleteOutgoingMessageWithGUID(const std::string& guid) {
    performBlock([guid](ZEPMessageStore& store) {
        if (auto deleted = store.deleteOutgoingMessageWithGUID(guid); !deleted)
            kZEPMessageStoreWorkerLog.error("ZEPMessageStore - Cannot delete outgoing message %{public}s: %@", guid, deleted.error());
    });
}

void ZEPMessageStoreWorker::openDatabase() {
    mainChecker_.assertCurrent();
    if (databaseOpen_) return;
    databaseOpen_ = true;
    performBlock([](ZEPMessageStore& store) { store.schemaVersion(); });
}

void ZEPMessageStoreWorker::closeDatabase() {
    mainChecker_.assertCurrent();
    if (!databaseOpen_) return;
    // Cleared first, so that closeNow() leaves the database closed.
    pendingDatabaseClose_ = false;
    closeNow();
}

bool ZEPMessageStoreWorker::isDatabaseOpen() const {
    mainChecker_.assertCurrent();
    return databaseOpen_;
}

bool ZEPMessageStoreWorker::pendingDatabaseClose() const {
    mainChecker_.assertCurrent();
    return pendingDatabaseClose_;
}

void ZEPMessageStoreWorker::armIdleClose() {
    mainChecker_.assertCurrent();
    // Restarts the wait: with a ten minute delay, blocks at 0 and 400 seconds lead to a close at
    // 1000, not 600.
    if (idleTimer_) idleTimer_.cancel();
    pendingDatabaseClose_ = true;
    std::weak_ptr<bool> alive = alive_;
    idleTimer_ = platform::Timer::start(platform::Queue::main(), ZEPMessageStore::kIdleCloseDelay, platform::Repeat::Once,
                                        [this, alive] {
                                            if (!alive.expired()) closeNow();
                                        });
}

void ZEPMessageStoreWorker::closeNow() {
    mainChecker_.assertCurrent();
    if (idleTimer_) idleTimer_.cancel();
    idleTimer_ = {};
    // Synchronous, so earlier blocks finish and the database is closed before the flags change.
    queue_.sync([&] { store_->closeDatabase(); });
    databaseOpen_ = false;
    if (pendingDatabaseClose_) {
        kZEPMessageStoreWorkerLog.info("ZEPMessageStore - Reopening database");
        openDatabase();
    } else {
        kZEPMessageStoreWorkerLog.info("ZEPMessageStore - Leaving database closed");
    }
    // Does not cancel the next close: openDatabase() only queued a block, and its arming reaches
    // the main queue after this returns.
    pendingDatabaseClose_ = false;
}

void ZEPMessageStoreWorker::performHousekeeping() {
    performBlock([](ZEPMessageStore& store) {
        kZEPMessageStoreWorkerLog.info("ZEPMessageStore - Performing initial database housekeeping");
        if (auto set = store.setDefaultPageCacheSize(kDefaultPageCacheSize); !set)
            kZEPMessageStoreWorkerLog.error("ZEPMessageStore - Cannot set the page cache size: %@", set.error());
    });
}

}  // namespace zepd
