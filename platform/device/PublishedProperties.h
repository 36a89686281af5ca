#pragma once
// The device's properties as every process reads them without asking the simulator, as a real
// device answers property questions inside the caller. The simulator publishes each profile it
// takes on as a binary property list in its state folder ("properties.published"), then moves
// on a change counter ("properties.generation") that every reader maps: a reader takes the
// published list again only when the counter moved. The counter moves before the change is
// answered or announced, so once a change returns, every process reads the new values. Other
// state that processes ask about on every request (the network's status, the name service's
// table) is published the same way under names of its own.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "common/core/Fd.h"
#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::device {

// The simulator's side; one per state folder.
class PropertyPublisher {
public:
    explicit PropertyPublisher(std::filesystem::path stateDir, std::string name = "properties");
    ~PropertyPublisher();
    PropertyPublisher(const PropertyPublisher&) = delete;
    PropertyPublisher& operator=(const PropertyPublisher&) = delete;

    common::Result<void> publish(const common::Dictionary& profile);

private:
    common::Result<void> mapCounter();

    std::filesystem::path stateDir_;
    std::string name_;
    void* counter_ = nullptr;  // the mapped generation
};

// A reader's side. Thread-safe; a question the calling thread asked before costs one load of
// the counter (each thread keeps the profile it read last, so threads share no lock).
class PublishedProperties {
public:
    explicit PublishedProperties(std::filesystem::path stateDir, std::string name = "properties");
    ~PublishedProperties();
    PublishedProperties(const PublishedProperties&) = delete;
    PublishedProperties& operator=(const PublishedProperties&) = delete;

    // The profile now, valid on the calling thread until its next call; null while nothing is
    // published (no simulator has started on this state) or the publication cannot be read.
    const common::Dictionary* current();

private:
    const void* counter();
    std::shared_ptr<const common::Dictionary> readLocked(std::uint64_t generation);

    const std::uint64_t id_;  // tells this reader's entry in a thread's cache
    const std::filesystem::path stateDir_;
    const std::string name_;
    std::atomic<const void*> counter_{nullptr};  // mapped once
    std::mutex mutex_;
    std::uint64_t generation_ = 0;
    std::shared_ptr<const common::Dictionary> profile_;
};

}  // namespace platform::device
