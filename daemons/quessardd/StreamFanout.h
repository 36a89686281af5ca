#pragma once
// The live stream's subscribers and the fan-out of each entry to those whose filters admit it.
// The list and every fan-out live on the stream queue; host relays are written on the relay
// queue, so a slow host holds up only itself. A subscriber more than `limit` unacknowledged
// batches behind loses entries (a diagnostic client hears of it once per run of drops); the
// limit follows memory pressure (16, 8, 4).

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>

#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/dispatch/Source.h"

namespace quessardd {

struct StreamClient;
class ModeClients;

inline constexpr std::uint32_t kDefaultBatchLimit = 16;

class StreamFanout {
public:
    explicit StreamFanout(ModeClients& modes);

    const platform::Queue& queue() const { return queue_; }
    // Re-reads the continuous and wall clocks that date entries; on the stream queue.
    void sampleTime();
    // Waits for the stream queue.
    void insert(std::shared_ptr<StreamClient> client);
    void remove(const std::shared_ptr<StreamClient>& client);
    // On the stream queue: hands `entry` (from `sender`, 0 for the daemon's own) to every
    // subscriber that admits it.
    void fanout(pid_t sender, common::Value entry);
    // The subscriber's system-mode client and transaction end; its drops are logged.
    void retire(const std::shared_ptr<StreamClient>& client);

private:
    bool admits(const StreamClient& client, pid_t sender, const common::Value& entry) const;
    void date(common::Value& entry) const;
    void sendToSubscriber(const std::shared_ptr<StreamClient>& client, const common::Value& message);
    void deliverToRelay(const std::shared_ptr<StreamClient>& client, common::Value entry, bool batchEnd);
    void watchMemoryPressure();

    ModeClients& modes_;
    platform::Queue queue_ = platform::Queue::serial("com.tamsor.quessardd.stream");
    platform::Queue relayQueue_ = platform::Queue::serial("com.tamsor.quessardd.relay");
    platform::Queue pressureQueue_ = platform::Queue::serial("com.tamsor.quessardd.memory-pressure");
    platform::QueueChecker checker_{queue_};
    std::list<std::shared_ptr<StreamClient>> clients_;
    std::atomic<std::uint32_t> limit_{kDefaultBatchLimit};
    platform::Source pressure_;
    // The clocks together: continuous ticks and the wall time they were read at.
    struct TimeReference {
        std::uint64_t continuous = 0;
        std::int64_t seconds = 0;
        std::int64_t microseconds = 0;
    } reference_;
};

}  // namespace quessardd
