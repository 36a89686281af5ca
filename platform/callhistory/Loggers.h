#pragma once
// The two bases every component of the sync helper derives from: a plain logger (a log
// category named at creation) and a synchronized loggable (a category and one serial queue of
// the same name, with execute for asynchronous work and executeSync for synchronous work).
// Neither moves or copies: the log handle refers to the name it keeps.

#include <string>

#include "common/log/Log.h"
#include "platform/dispatch/Queue.h"

namespace platform::callhistory {

class CHLogger {
public:
    explicit CHLogger(std::string category) : category_(std::move(category)), log_(kSubsystemName, category_) {}
    virtual ~CHLogger() = default;
    CHLogger(const CHLogger&) = delete;
    CHLogger& operator=(const CHLogger&) = delete;

    const common::Log& logHandle() const { return log_; }

private:
    static constexpr std::string_view kSubsystemName = "com.tamsor.callhistory";
    const std::string category_;
    const common::Log log_;
};

class CHSynchronizedLoggable : public CHLogger {
public:
    explicit CHSynchronizedLoggable(std::string name) : CHLogger(name), queue_(Queue::serial(std::move(name))) {}

    const Queue& queue() const { return queue_; }
    void execute(Queue::Block block) const { queue_.async(std::move(block)); }
    // On the queue already: runs at once (a serial queue cannot wait for itself).
    void executeSync(Queue::Block block) const {
        if (queue_.isCurrent()) std::move(block)();
        else queue_.sync(std::move(block));
    }
    template <class F>
    auto executeSyncWithResult(F&& body) const -> decltype(body()) {
        if (queue_.isCurrent()) return body();
        return queue_.syncValue(std::forward<F>(body));
    }

private:
    Queue queue_;
};

// Logs the library's version once per process.
void maybeLogVersionInfo();

}  // namespace platform::callhistory
