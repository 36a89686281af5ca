/*
 * Hands each incoming entry to the subscribers that admit it, dating it on the way and dropping it
 * for those too far behind. Work moves from the stream queue to a subscriber's own send queue or
 * to the shared relay queue, and a counter of batches in flight comes back from there to tell how
 * far behind each one is. Adding and removing subscribers waits on the stream queue, so neither
 * may be called from it.
 */
#include "daemons/quessardd/StreamFanout.h"

#include "daemons/quessardd/DaemonLog.h"
#include "daemons/quessardd/HostRelays.h"
#include "daemons/quessardd/ModeClients.h"
#include "daemons/quessardd/StreamClient.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ipc/Transaction.h"
#include "platform/traceruntime/StreamEntry.h"
#include "platform/traceruntime/TraceRuntime.h"

namespace quessardd {
namespace {

namespace rt = platform::traceruntime;

const common::Value kDropNotice{common::Dictionary{{"action", common::Value::uint64(12)}}};

}  // namespace

StreamFanout::StreamFanout(ModeClients& modes) : modes_(modes) {}

// Splits the wall clock into seconds and microseconds: 1700000000250000000 ns gives 1700000000 and
// 250000. Both clocks come from one reading, since dating relies on them naming the same moment.
void StreamFanout::sampleTime() {
    const rt::TimesNow now = rt::timesNow();
    reference_.continuous = now.continuous;
    reference_.seconds = static_cast<std::int64_t>(now.wallNanos / 1'000'000'000);
    reference_.microseconds = static_cast<std::int64_t>(now.wallNanos % 1'000'000'000 / 1'000);
}

void StreamFanout::insert(std::shared_ptr<StreamClient> client) {
    queue_.sync([&] {
        // Balanced by the endTransaction in retire, so each inserted client must be retired
        // exactly once.
        platform::ipc::beginTransaction();
        clients_.push_front(std::move(client));
    });
}

void StreamFanout::remove(const std::shared_ptr<StreamClient>& client) {
    queue_.sync([&] { clients_.remove(client); });
}

// Does not touch the list: take the client out with remove first. Once that has waited for the
// stream queue, no fan-out changes the counters read here.
void StreamFanout::retire(const std::shared_ptr<StreamClient>& client) {
    modes_.remove(client);
    if (client->dropped != 0)
        logLine(kLogNotice, "Stream client PID: %d - Dropped %llu of %llu messages because streaming client could not keep up with the datastream.",
                          client->pid, static_cast<unsigned long long>(client->dropped),
                          static_cast<unsigned long long>(client->sent + client->dropped));
    platform::ipc::endTransaction();
}

bool StreamFanout::admits(const StreamClient& client, pid_t sender, const common::Value& entry) const {
    if (client.simulatorDevice) {
        const std::string* device = entry.stringAt("SIMULATOR_UDID");
        if (!device || *device != *client.simulatorDevice) return false;
    }
    const std::uint64_t traceid = entry.uint64At("traceid").value_or(0);
    // The low byte of the trace id is the namespace and the next byte the type, so an id ending in
    // 0x0204 has namespace 4 and type 2. A missing id reads as 0.
    const std::uint8_t ns = traceid & 0xff, type = traceid >> 8 & 0xff;
    if (client.types != 0) {
        const bool wanted = (ns == rt::kNamespaceActivity && client.types & kTypeActivity) ||
                            (ns == rt::kNamespaceSignpost && client.types & kTypeSignpost) ||
                            (ns == rt::kNamespaceLog && client.types & kTypeLog) || (ns == rt::kNamespaceTrace && client.types & kTypeTrace);
        if (!wanted) return false;
    }
    if (ns == rt::kNamespaceTrace || ns == rt::kNamespaceLog) {
        if (type == rt::kTypeDebug && !(client.flags & kFlagDebug)) return false;
        if (type == rt::kTypeInfo && !(client.flags & (kFlagDebug | kFlagInfo))) return false;
    }
    return !client.filter || client.filter->passes(sender);
}

void StreamFanout::date(common::Value& entry) const {
    // The entry is shared by the whole fan-out loop, so the first subscriber to take it pays for
    // the dating and later ones find it done.
    if (entry.find("timeGMTsec")) return;
    const std::uint64_t timestamp = entry.uint64At("timestamp").value_or(0);
    // Subtracts the smaller from the larger, because an unsigned difference would wrap for entries
    // older than the reference.
    const std::uint64_t ticks = timestamp > reference_.continuous ? timestamp - reference_.continuous : reference_.continuous - timestamp;
    const std::uint64_t nanos = ticks * rt::kTimebase.numerator / rt::kTimebase.denominator;
    const std::int64_t s = static_cast<std::int64_t>(nanos / 1'000'000'000);
    const std::int64_t u = static_cast<std::int64_t>((nanos - static_cast<std::uint64_t>(s) * 1'000'000'000) / 1'000);
    std::int64_t seconds = reference_.seconds, micros = reference_.microseconds;
    if (timestamp > reference_.continuous) {
        seconds += s;
        micros += u;
        if (micros >= 1'000'000) {
            micros -= 1'000'000;
            ++seconds;
        }
    } else if (timestamp < reference_.continuous) {
        seconds -= s;
        micros -= u;
        // Borrows a second: from a reference of 100 s and 200000 us, an entry 0.5 s older gives
        // -300000 us, which becomes 99 s and 700000 us.
        if (micros < 0) {
            micros += 1'000'000;
            --seconds;
        }
    }
    entry.set("timeGMTsec", common::Value::int64(seconds));
    entry.set("timeGMTusec", common::Value::int64(micros));
}

void StreamFanout::fanout(pid_t sender, common::Value entry) {
    checker_.assertCurrent();
    if (!pressure_) watchMemoryPressure();
    for (auto it = clients_.begin(); it != clients_.end();) {
        const std::shared_ptr<StreamClient> client = *it++;  // a relay's removal takes it out
        if (client->kind == StreamClient::Kind::Connection ? !client->connection : !client->relay) continue;
        if (!admits(*client, sender, entry)) continue;
        // At a limit of 16, up to 16 * 128 = 2048 entries can be outstanding before drops begin.
        // Dropped entries do not advance `sent`, so batches count accepted entries only.
        if (client->batchesInFlight.load() >= limit_.load()) {
            ++client->dropped;
            if (client->kind == StreamClient::Kind::Connection && !client->dropNotified) {
                sendToSubscriber(client, kDropNotice);
                client->dropNotified = true;
            }
            continue;
        }
        client->dropNotified = false;
        date(entry);
        const bool batchEnd = ++client->sent % kBatchSize == 0;
        if (client->kind == StreamClient::Kind::Relay) {
            // Raised before the entry is queued; otherwise the relay queue could lower the
            // unsigned counter first and wrap it below zero.
            if (batchEnd) ++client->batchesInFlight;
            deliverToRelay(client, entry, batchEnd);
            continue;
        }
        sendToSubscriber(client, entry);
        if (batchEnd) {
            // Acknowledged once the batch has gone out to the subscriber.
            ++client->batchesInFlight;
            // The send queue is serial, so this runs after the sends queued ahead of it and thus
            // marks the batch as written.
            client->sendQueue.async([client] { --client->batchesInFlight; });
        }
    }
}

void StreamFanout::sendToSubscriber(const std::shared_ptr<StreamClient>& client, const common::Value& message) {
    client->sendQueue.async([client, message] {
        platform::ScopedBlockingWait blocking;
        client->connection.send(message);
    });
}

void StreamFanout::deliverToRelay(const std::shared_ptr<StreamClient>& client, common::Value entry, bool batchEnd) {
    // Waiting for the stream queue in remove cannot deadlock here, because the stream queue only
    // posts to the relay queue and does not wait for it.
    relayQueue_.async([this, client, entry = std::move(entry), batchEnd] {
        RelayConnection& relay = *client->relay;
        if (!relay.failed && !relay.write(entry)) {
            remove(client);
            retire(client);
            relay.release();
        }
        // Runs even when the write was skipped or failed, so that every raised count is lowered
        // again.
        if (batchEnd) --client->batchesInFlight;
    });
}

void StreamFanout::watchMemoryPressure() {
    pressure_ = platform::Source::memoryPressure(platform::kMemoryPressureNormal | platform::kMemoryPressureWarn |
                                                     platform::kMemoryPressureCritical,
                                                 pressureQueue_);
    pressure_.setEventHandler([this] {
        const std::uint64_t level = pressure_.data();
        rt::simpleLog(5, "com.tamsor.quessardd", "Memory pressure 0x" + [&] {
            char text[20];
            std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(level));
            return std::string(text);
        }());
        // The most severe level is tested first, so it wins if several bits are set. The limit is
        // atomic because this handler and the fan-out run on different queues.
        if (level & platform::kMemoryPressureCritical) limit_ = 4;
        else if (level & platform::kMemoryPressureWarn) limit_ = 8;
        else limit_ = kDefaultBatchLimit;
    });
    pressure_.activate();
}

}  // namespace quessardd
