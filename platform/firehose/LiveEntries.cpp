/*
 * Forwards this process's log records to the live stream service while a posted filter asks for
 * them. A logging thread enters through the sink, checks the record against the current filter,
 * encodes it and leaves the sending to a serial queue. The same queue rereads the filter on each
 * change notification, swaps the sink when the wanted levels change and owns the connection. The
 * two sides share only the filter pointer and the count of waiting entries, both atomic.
 */
#include "platform/firehose/LiveEntries.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/core/Time.h"
#include "common/fs/DeviceRoot.h"
#include "common/log/Logging.h"
#include "common/log/Sink.h"
#include "common/plist/PropertyList.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Connection.h"
#include "platform/notify/Notify.h"
#include "platform/procinfo/ProcessPath.h"
#include "platform/traceruntime/LoggingPreferences.h"
#include "platform/traceruntime/StreamEntry.h"
#include "platform/traceruntime/TraceRuntime.h"

namespace platform::firehose {

namespace {

namespace rt = traceruntime;
using common::log::Level;

// Without the streaming bit nothing is admitted, whatever the other bits say.
constexpr std::uint32_t kModeStreaming = 0x8, kModeInfo = 0x1, kModeDebug = 0x2;

// What the posted filter asks of this process.
struct Wanted {
    std::uint32_t base = 0;  // subscribers without a filter, and those naming its pid or name
    std::map<std::string, std::uint32_t, std::less<>> subsystems, categories;

    // Modes add up: a base of 0x8 and a subsystem entry of 0x1 give 0x9, which admits info records
    // but not debug ones.
    std::uint32_t modeFor(const common::log::Record& record) const {
        std::uint32_t mode = base;
        if (auto it = subsystems.find(record.subsystem); it != subsystems.end()) mode |= it->second;
        if (auto it = categories.find(record.category); it != categories.end()) mode |= it->second;
        return mode;
    }
    // True when any subscriber asks for info or debug, even for one subsystem. The sink must then
    // take all levels, and admitted still decides record by record.
    bool wantsHiddenLevels() const {
        std::uint32_t any = base;
        for (const auto& [name, mode] : subsystems) any |= mode;
        for (const auto& [name, mode] : categories) any |= mode;
        return any & (kModeInfo | kModeDebug);
    }
};

std::uint8_t entryType(Level level) {
    switch (level) {
    case Level::Debug: return rt::kTypeDebug;
    case Level::Info: return rt::kTypeInfo;
    case Level::Error: return rt::kLogTypeError;
    case Level::Fault: return rt::kLogTypeFault;
    default: return rt::kLogTypeDefault;
    }
}

bool admitted(std::uint32_t mode, Level level) {
    if (!(mode & kModeStreaming)) return false;
    if (level == Level::Debug) return mode & kModeDebug;
    if (level == Level::Info) return mode & kModeInfo;
    return true;
}

// Set while this thread sends, so what the sending logs is not sent again.
thread_local bool tSending = false;

class LiveSender {
public:
    static LiveSender& shared() {
        static LiveSender* sender = new LiveSender();  // lives as long as the sinks
        return *sender;
    }

    // The names are set before anything can call reload or write, which read them without a lock.
    // Registering before the first read means a filter posted in between still triggers a reload.
    // The sync call makes the first filter and the sink effective before this returns.
    void start() {
        std::call_once(started_, [this] {
            if (auto path = procinfo::processPath(::getpid())) name_ = std::filesystem::path(*path).filename().string();
            // Falls back to the host path when it has no device form.
            if (auto path = procinfo::processPath(::getpid())) imagePath_ = common::fs::devicePathOf(*path).value_or(*path);
            auto registration = notify::registerHandler(rt::kLoggingPreferencesChangedNotification, queue_, [this] { reload(); });
            if (registration) registration_ = std::move(*registration);
            queue_.sync([this] { reload(); });
        });
    }

    void write(const common::log::Record& record) {
        if (tSending) return;
        // This snapshot stays alive through the check even if the queue publishes another filter
        // meanwhile.
        const std::shared_ptr<const Wanted> wanted = wanted_.load();
        if (!wanted || !admitted(wanted->modeFor(record), record.level)) return;
        // fetch_add returns the earlier count, so with 4096 already waiting this record takes its
        // increment back and is dropped.
        if (waiting_.fetch_add(1) >= kLiveEntriesWaitingLimit) {
            --waiting_;
            return;
        }
        rt::StreamEntry entry;
        entry.kind = rt::StreamEntryKind::LogMessage;
        entry.type = entryType(record.level);
        entry.pid = ::getpid();
        // Stamped and encoded on the logging thread, so the time is that of the logging, not of
        // the sending, and the queued work never touches the record.
        entry.timestamp = common::continuousNanos();
        entry.threadId = record.threadId;
        entry.processImagePath = imagePath_;
        entry.senderImagePath = imagePath_;
        entry.subsystem = record.subsystem;
        entry.category = record.category;
        entry.message = record.message;
        queue_.async([this, encoded = rt::encodeStreamEntry(entry)]() mutable {
            tSending = true;
            send(std::move(encoded));
            tSending = false;
            // Counted down only after the send, so the entry being sent still takes a place under
            // the limit.
            --waiting_;
        });
    }

private:
    class Sink final : public common::log::Sink {
    public:
        // The level choice is fixed for a sink's lifetime, which is why reload replaces the sink
        // to change it.
        explicit Sink(bool all) : all_(all) {}
        void write(const common::log::Record& record) override { LiveSender::shared().write(record); }
        bool wantsAllLevels() const override { return all_; }

    private:
        bool all_;
    };

    // On the queue: the posted filter again, and the sink that gets the levels it asks for.
    void reload() {
        // Stays null when the file is missing or is not a dictionary, and write then sends
        // nothing.
        std::shared_ptr<Wanted> wanted;
        if (auto posted = common::plist::readFile(common::fs::hostPath(rt::postedStreamFilterPath())); posted && posted->isDictionary()) {
            wanted = std::make_shared<Wanted>();
            auto bits = [](const common::Value* value) {
                // A missing or non-integer mode counts as 0 and so asks for nothing.
                return value ? static_cast<std::uint32_t>(value->asUInt64().value_or(0)) : 0u;
            };
            auto table = [&](const char* key) { return posted->dictionaryAt(key); };
            auto at = [](const common::Dictionary& names, const std::string& key) -> const common::Value* {
                auto it = names.find(key);
                return it == names.end() ? nullptr : &it->second;
            };
            wanted->base = bits(posted->find("global"));
            // The pid table is keyed by the decimal text of the pid.
            if (const common::Dictionary* pids = table("pid")) wanted->base |= bits(at(*pids, std::to_string(::getpid())));
            if (const common::Dictionary* names = table("process")) wanted->base |= bits(at(*names, name_));
            for (auto [key, into] : {std::pair{"subsystem", &wanted->subsystems}, std::pair{"category", &wanted->categories}})
                if (const common::Dictionary* names = table(key))
                    for (const auto& [value, mode] : *names) (*into)[value] = bits(&mode);
        }
        const bool all = wanted && wanted->wantsHiddenLevels();
        // The first run installs a sink even without a filter. Later runs replace it only when the
        // level choice flips, adding the new one before removing the old so that there is no
        // moment without a sink.
        if (!sink_ || all != sinkWantsAll_) {
            auto next = std::make_shared<Sink>(all);
            common::log::addSink(next);
            if (sink_) common::log::removeSink(*sink_);
            sink_ = std::move(next);
            sinkWantsAll_ = all;
        }
        wanted_.store(std::move(wanted));
        // With no filter left the connection is closed, and the next send opens a new one.
        if (!wanted_.load() && connection_) {
            connection_.cancel();
            connection_ = ipc::Connection();
        }
    }

    // Runs only on the queue, as reload does, so the connection needs no lock. It opens on the
    // first entry, and its events are ignored.
    void send(common::Value entry) {
        if (!connection_) {
            connection_ = ipc::Connection::toService(kLiveStreamService);
            connection_.setEventHandler([](common::Result<ipc::Message>) {});
            connection_.activate();
        }
        connection_.send(std::move(entry));
    }

    std::once_flag started_;
    Queue queue_ = Queue::serial("com.tamsor.firehose.live");
    notify::Registration registration_;
    std::string name_, imagePath_;
    // Replaced whole and never edited once published, so logging threads can read it without a
    // lock.
    std::atomic<std::shared_ptr<const Wanted>> wanted_;
    std::atomic<std::size_t> waiting_{0};
    // This and the flag below are touched only by reload, on the queue.
    std::shared_ptr<Sink> sink_;
    bool sinkWantsAll_ = false;
    ipc::Connection connection_;  // on the queue
};

}  // namespace

void sendLiveEntries() { LiveSender::shared().start(); }

}  // namespace platform::firehose
