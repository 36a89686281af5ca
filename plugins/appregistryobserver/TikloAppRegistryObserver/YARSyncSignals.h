#pragma once
// Between the observer's events and the companion-sync service: a signal source that
// coalesces has-changes and needs-reset signals from any thread into one delegate call at a
// time on its queue (and can be held while a session runs), the throttling policies, and the
// throttler that arms a one-shot retry timer after failed sessions.

#include <cstdint>
#include <limits>
#include <memory>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/dispatch/SectionLock.h"
#include "platform/dispatch/Source.h"
#include "platform/dispatch/Timer.h"

namespace yar {

class YARSyncSignalSource;

class YARSyncSignalSourceDelegate {
public:
    virtual ~YARSyncSignalSourceDelegate() = default;
    virtual void syncSignalSourceHasChanges(YARSyncSignalSource& source) = 0;
    virtual void syncSignalSourceNeedsReset(YARSyncSignalSource& source) = 0;
};

class YARSyncSignalSource : public std::enable_shared_from_this<YARSyncSignalSource> {
public:
    enum State : int { kNothingPending = 0, kChangesPending = 1, kResetPending = 2 };

    // Starts suspended: the owner resumes it once before signals are delivered.
    static std::shared_ptr<YARSyncSignalSource> initWithQueue(platform::Queue queue);
    ~YARSyncSignalSource();

    void setDelegate(std::weak_ptr<YARSyncSignalSourceDelegate> delegate) { delegate_ = std::move(delegate); }
    // From any thread.
    void setHasChanges();
    void setNeedsReset();
    void clear();
    // Counted: every suspend needs one resume.
    void suspend();
    void resume();
    int state() const;

private:
    explicit YARSyncSignalSource(platform::Queue queue) : queue_(std::move(queue)) {}
    void sendChangesIfNeeded();

    platform::Queue queue_;
    platform::Source source_;
    platform::SectionLock lock_;
    int state_ = kNothingPending;
    bool activated_ = false;  // under lock_: the first resume activates the source
    std::weak_ptr<YARSyncSignalSourceDelegate> delegate_;
};

class YARThrottlingPolicy {
public:
    virtual ~YARThrottlingPolicy() = default;
    virtual bool canRetryAfterErrorCount(std::uint32_t) const { return false; }
    virtual double timeoutForErrorCount(std::uint32_t) const { return 0.0; }
};

class YARExponentialThrottlingPolicy final : public YARThrottlingPolicy {
public:
    std::uint32_t maximumRetryCount = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t maximumBackoffSteps = 9;
    double initialThrottlingTime = 30.0;

    bool canRetryAfterErrorCount(std::uint32_t count) const override { return count <= maximumRetryCount; }
    // initialThrottlingTime × 2^min(count, maximumBackoffSteps) seconds.
    double timeoutForErrorCount(std::uint32_t count) const override;
};

class YARSyncThrottler;

class YARSyncThrottlerDelegate {
public:
    virtual ~YARSyncThrottlerDelegate() = default;
    virtual void syncThrottlerDidScheduleRetryWithTimeout(YARSyncThrottler& throttler, double timeout) = 0;
};

class YARSyncThrottler : public std::enable_shared_from_this<YARSyncThrottler> {
public:
    static std::shared_ptr<YARSyncThrottler> initWithSyncSignalSource(std::shared_ptr<YARSyncSignalSource> source,
                                                                      std::shared_ptr<YARThrottlingPolicy> policy);
    void setDelegate(std::weak_ptr<YARSyncThrottlerDelegate> delegate) { delegate_ = std::move(delegate); }

    void syncDidBegin();
    void syncDidComplete(bool success);
    // Synchronous on the timer queue; never from it.
    void scheduleRetry(bool needsReset);

    // For tests: the count of consecutive failures, read on the timer queue.
    std::uint32_t failureCount() const;
    bool hasArmedTimer() const;

private:
    YARSyncThrottler(std::shared_ptr<YARSyncSignalSource> source, std::shared_ptr<YARThrottlingPolicy> policy)
        : source_(std::move(source)), policy_(std::move(policy)) {}
    // The timer of `generation` ended (fired or cancelled): its suspension of the source ends.
    void cleanupTimer(std::uint64_t generation);

    std::shared_ptr<YARSyncSignalSource> source_;
    std::shared_ptr<YARThrottlingPolicy> policy_;
    platform::Queue timerQueue_ = platform::Queue::serial("YARSyncThrottler.timerQueue");
    platform::QueueChecker checker_{timerQueue_};
    std::uint32_t failureCount_ = 0;
    platform::Timer timer_;
    std::uint64_t timerGeneration_ = 0;  // of the newest timer
    std::weak_ptr<YARSyncThrottlerDelegate> delegate_;
};

}  // namespace yar
