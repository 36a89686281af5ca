/*
 * Keeps log records in memory so that they can be searched or waited for. The constructor
 * registers a Store as a sink; write() appends to it on whichever thread logs, and the query
 * methods read the same vector under the same mutex. The destructor unregisters the Store.
 */
#include "common/log/Capture.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "common/log/Sink.h"

namespace common::log {

// Shared between the logging threads and the Capture: `mutex_` guards `records_`, and `arrived_`
// signals each addition.
class Capture::Store final : public Sink {
public:
    void write(const Record& record) override {
        {
            std::lock_guard lock(mutex_);
            // The record's texts are copied into strings owned by the store, so they can be read
            // after write() returns.
            records_.push_back({record.level, std::string(record.subsystem), std::string(record.category),
                                record.message, std::string(record.sender), record.syslogPriority});
        }
        // Notified after the lock is released, so a woken waiter does not at once block on the
        // mutex.
        arrived_.notify_all();
    }
    bool wantsAllLevels() const override { return true; }

    static bool matches(const CapturedRecord& r, const Match& m) {
        return r.message.find(m.text) != std::string::npos && (!m.level || r.level == *m.level) &&
               (m.subsystem.empty() || r.subsystem == m.subsystem) && (m.category.empty() || r.category == m.category);
    }

    // The caller must hold `mutex_`. It is not recursive, so the predicate in waitFor, which runs
    // with the lock held, calls this and not count().
    std::size_t countLocked(const Match& match) const {
        return std::count_if(records_.begin(), records_.end(), [&](const CapturedRecord& r) { return matches(r, match); });
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<CapturedRecord> records_;
};

Capture::Capture() : store_(std::make_shared<Store>()) { addSink(store_); }
Capture::~Capture() { removeSink(*store_); }

std::vector<CapturedRecord> Capture::records() const {
    std::lock_guard lock(store_->mutex_);
    return store_->records_;
}

std::vector<std::string> Capture::messages() const {
    std::lock_guard lock(store_->mutex_);
    std::vector<std::string> out;
    for (const CapturedRecord& r : store_->records_) out.push_back(r.message);
    return out;
}

bool Capture::contains(std::string_view text) const { return contains(Match{.text = text}); }
bool Capture::contains(const Match& match) const { return count(match) > 0; }

std::size_t Capture::count(const Match& match) const {
    std::lock_guard lock(store_->mutex_);
    return store_->countLocked(match);
}

bool Capture::waitFor(const Match& match, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(store_->mutex_);
    // The predicate is tested before sleeping, so a record logged earlier counts at once. The wait
    // releases the mutex, which lets write() add records meanwhile.
    return store_->arrived_.wait_for(lock, timeout, [&] { return store_->countLocked(match) > 0; });
}

bool Capture::waitFor(std::string_view text, std::chrono::milliseconds timeout) const {
    return waitFor(Match{.text = text}, timeout);
}

void Capture::clear() {
    std::lock_guard lock(store_->mutex_);
    store_->records_.clear();
}

std::string Capture::dump() const {
    std::lock_guard lock(store_->mutex_);
    std::string out;
    for (const CapturedRecord& r : store_->records_) {
        out += '<';
        out += levelName(r.level);
        out += "> [" + r.subsystem + ':' + r.category + "] " + r.message + '\n';
    }
    return out;
}

}  // namespace common::log
