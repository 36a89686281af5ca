#pragma once
// The contacts shadow: for every contact exchanged with the phone, its identifier and the hash
// it had when last synced, in "ABSABShadow.db" of the current pairing's state folder. A delta
// sync compares the live store with it; an applied phone change is recorded here so that it is
// not sent back. One per process; every access runs on its serial queue; the file opens on
// first use and closes 60 seconds (uptime) after the last, and its path is looked up at every
// opening, so a pairing switch takes effect at the next opening. Without a pairing it works on
// a private database that the idle close discards.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "daemons/contactferryd/sync/PortableKey.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/dispatch/Timer.h"

namespace platform::sqlite {
class Database;
}

namespace contactferryd {

class ABSContactsShadow {
public:
    using PathProvider = std::function<std::optional<std::string>()>;
    using Found = std::function<void(std::shared_ptr<ABSContactsDiffObject>)>;

    static ABSContactsShadow& instance();
    // A shadow at the paths `path` gives (tests).
    explicit ABSContactsShadow(PathProvider path);
    ~ABSContactsShadow();
    ABSContactsShadow(const ABSContactsShadow&) = delete;
    ABSContactsShadow& operator=(const ABSContactsShadow&) = delete;

    // Queued; each holds the process's transaction until it ran.
    void addObject(const ABSKeyedState& object);
    void replaceObject(const ABSKeyedState& object) { addObject(object); }
    void deleteObject(const ABSKeyedState& object);
    void updateRecord(std::string identifier, double modificationTime);
    void deleteAll();
    void clearMarks();
    void setMark(std::string identifier);
    // The row of `key` as a diff object (none without a row); the completion runs on the queue.
    void getSyncObjectForDiffKey(ABSContactsPortableKey key, Found completion);
    // The same, for a caller already on the shadow's queue.
    void getSyncObjectForDiffKey_LOCKED(const ABSContactsPortableKey& key, const Found& completion);

    // Waited for: every row (until the block answers true), then every unmarked row, each with
    // the progress n / count.
    void forEach(const std::function<bool(const ABSContactsPortableKey&, double)>& visit);
    void sweepUnmarked(const std::function<void(const ABSContactsPortableKey&, double)>& visit);

    const platform::Queue& queue() const { return queue_; }
    bool isOpenForTesting();

private:
    template <class F>
    void async(F&& operation);
    template <class F>
    void sync(F&& operation);
    void beginOperation();
    void endOperation();
    bool open();
    void close();
    void upsert(const std::string& guid, std::uint64_t hash);
    void walk(std::string_view countSql, std::string_view rowsSql, const std::function<bool(const ABSContactsPortableKey&, double)>& visit);

    PathProvider path_;
    platform::Queue queue_ = platform::Queue::serial("ABSContactsShadow");
    platform::QueueChecker checker_{queue_};
    std::unique_ptr<platform::sqlite::Database> db_;
    std::optional<std::string> openPath_;
    platform::Timer idleTimer_;
};

}  // namespace contactferryd
