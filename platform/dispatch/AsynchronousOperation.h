#pragma once
// An operation whose work ends after start() returns (a concurrent, asynchronous operation):
// the subclass keeps its own executing and finished states and announces each change of them,
// "isExecuting" or "isFinished", with willChangeValueForKey before and didChangeValueForKey
// after. An operation queue (OperationQueue.h) calls start() when its turn comes and holds its
// slot until a did-change of "isFinished" finds it finished. Cancelling only marks it: a
// start() that finds it cancelled is expected to finish at once without its work.

#include <atomic>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr std::string_view kIsExecutingKey = "isExecuting";
inline constexpr std::string_view kIsFinishedKey = "isFinished";

class AsynchronousOperation {
public:
    // Hears each announcement: the key, and whether it comes before the change (true) or after.
    using Observer = std::function<void(std::string_view key, bool prior)>;

    virtual ~AsynchronousOperation() = default;

    virtual void start() = 0;
    virtual bool isExecuting() const = 0;
    virtual bool isFinished() const = 0;
    bool isConcurrent() const { return true; }
    bool isAsynchronous() const { return true; }

    void cancel() { cancelled_ = true; }
    bool isCancelled() const { return cancelled_; }

    void addObserver(Observer observer);

protected:
    void willChangeValueForKey(std::string_view key) { announce(key, true); }
    void didChangeValueForKey(std::string_view key) { announce(key, false); }

private:
    void announce(std::string_view key, bool prior);

    std::atomic<bool> cancelled_{false};
    std::mutex observersMutex_;
    std::vector<Observer> observers_;
};

}  // namespace platform
