#include "plugins/appregistryobserver/TikloAppRegistryObserver/YARSyncSignals.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace yar {

std::shared_ptr<YARSyncSignalSource> YARSyncSignalSource::initWithQueue(platform::Queue queue) {
    std::shared_ptr<YARSyncSignalSource> made(new YARSyncSignalSource(queue));
    made->source_ = platform::Source::dataOr(queue);
    made->source_.setEventHandler([weak = std::weak_ptr<YARSyncSignalSource>(made)] {
        if (auto self = weak.lock()) self->sendChangesIfNeeded();
    });
    return made;
}

YARSyncSignalSource::~YARSyncSignalSource() { source_.cancel(); }

void YARSyncSignalSource::setHasChanges() {
    lock_.with([&] {
        if (state_ != kResetPending) state_ = kChangesPending;
    });
    source_.mergeData(1);
}

void YARSyncSignalSource::setNeedsReset() {
    lock_.with([&] { state_ = kResetPending; });
    source_.mergeData(1);
}

void YARSyncSignalSource::clear() {
    lock_.with([&] { state_ = kNothingPending; });
}

void YARSyncSignalSource::suspend() { source_.suspend(); }

void YARSyncSignalSource::resume() {
    const bool activate = lock_.with([&] { return !std::exchange(activated_, true); });
    if (activate) source_.activate();
    else source_.resume();
}

int YARSyncSignalSource::state() const {
    return lock_.with([&] { return state_; });
}

void YARSyncSignalSource::sendChangesIfNeeded() {
    const int pending = lock_.with([&] { return std::exchange(state_, kNothingPending); });
    auto delegate = delegate_.lock();
    if (!delegate) return;
    if (pending == kResetPending) delegate->syncSignalSourceNeedsReset(*this);
    else if (pending == kChangesPending) delegate->syncSignalSourceHasChanges(*this);
}

double YARExponentialThrottlingPolicy::timeoutForErrorCount(std::uint32_t count) const {
    return initialThrottlingTime * std::pow(2.0, static_cast<double>(std::min(count, maximumBackoffSteps)));
}

std::shared_ptr<YARSyncThrottler> YARSyncThrottler::initWithSyncSignalSource(std::shared_ptr<YARSyncSignalSource> source,
                                                                             std::shared_ptr<YARThrottlingPolicy> policy) {
    return std::shared_ptr<YARSyncThrottler>(new YARSyncThrottler(std::move(source), std::move(policy)));
}

void YARSyncThrottler::syncDidBegin() {
    timerQueue_.async([self = shared_from_this()] {
        self->source_->suspend();
        self->source_->clear();
        if (self->timer_) self->timer_.cancel();
    });
}

void YARSyncThrottler::syncDidComplete(bool success) {
    timerQueue_.async([self = shared_from_this(), success] {
        self->failureCount_ = success ? 0 : self->failureCount_ + 1;
        self->source_->resume();
    });
}

void YARSyncThrottler::scheduleRetry(bool needsReset) {
    timerQueue_.sync([&] {
        source_->suspend();
        if (!policy_->canRetryAfterErrorCount(failureCount_)) {
            source_->resume();
            return;
        }
        if (needsReset) source_->setNeedsReset();
        else source_->setHasChanges();
        // The replaced timer's cancel handler releases the suspension it held.
        if (timer_) timer_.cancel();
        const double timeout = policy_->timeoutForErrorCount(failureCount_);
        platform::Timer timer(timerQueue_);
        timer_ = timer;
        const std::uint64_t generation = ++timerGeneration_;
        const auto nanos = std::chrono::nanoseconds(static_cast<std::int64_t>(timeout * 1'000'000'000.0));
        timer.schedule(platform::Deadline::after(nanos), platform::Duration::zero(), std::chrono::seconds(1));
        // The handler holds its own timer until it cancels it, which breaks the cycle.
        timer.setHandler([timer] { timer.cancel(); });
        timer.setCancelHandler([weakSelf = weak_from_this(), generation] {
            if (auto self = weakSelf.lock()) self->cleanupTimer(generation);
        });
        // This suspension belongs to the armed timer.
        source_->suspend();
        timer.activate();
        if (auto delegate = delegate_.lock()) delegate->syncThrottlerDidScheduleRetryWithTimeout(*this, timeout);
        source_->resume();
    });
}

void YARSyncThrottler::cleanupTimer(std::uint64_t generation) {
    checker_.assertCurrent();
    source_->resume();
    if (generation == timerGeneration_) timer_ = platform::Timer();
}

std::uint32_t YARSyncThrottler::failureCount() const {
    return timerQueue_.syncValue([&] { return failureCount_; });
}

bool YARSyncThrottler::hasArmedTimer() const {
    return timerQueue_.syncValue([&] { return static_cast<bool>(timer_); });
}

}  // namespace yar
