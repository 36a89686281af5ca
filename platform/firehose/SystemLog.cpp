/*
 * Connects the process to the system log daemon and routes its log records there. The first call
 * of logToSystemLog opens the client and, only if that succeeds, adds a sink that shares ownership
 * of it. From then on the sink maps each record's level to a stream and sends its texts as one
 * NUL-separated string.
 */
#include "platform/firehose/SystemLog.h"

#include <memory>
#include <mutex>
#include <string>

#include "common/log/Logging.h"
#include "common/log/Sink.h"
#include "platform/firehose/FirehoseClient.h"
#include "platform/firehose/LiveEntries.h"
#include "platform/traceruntime/TraceRuntime.h"

namespace platform::firehose {

namespace {

Stream streamFor(common::log::Level level) {
    switch (level) {
    case common::log::Level::Fault:
    case common::log::Level::Error: return kStreamSpecial;
    case common::log::Level::Default: return kStreamPersist;
    default: return kStreamMemory;
    }
}

// Writes "subsystem\0category\0message" (the sender for the legacy form) as the record's text.
class FirehoseSink final : public common::log::Sink {
public:
    explicit FirehoseSink(std::shared_ptr<FirehoseClient> client) : client_(std::move(client)) {}

    void write(const common::log::Record& record) override {
        std::string text;
        // The 2 makes room for the two NUL separators.
        text.reserve(record.subsystem.size() + record.category.size() + record.message.size() + 2);
        text.append(record.subsystem.empty() ? record.sender : record.subsystem);
        text.push_back('\0');
        text.append(record.category);
        text.push_back('\0');
        text.append(record.message);
        client_->writeLog(streamFor(record.level), static_cast<std::uint8_t>(record.level), text);
    }

private:
    std::shared_ptr<FirehoseClient> client_;
};

}  // namespace

bool logToSystemLog(LiveEntries live) {
    // Stands outside the once block, so it runs on each call with On, whether or not the
    // connection succeeds.
    if (live == LiveEntries::On) sendLiveEntries();
    static std::once_flag once;
    static bool connected = false;
    std::call_once(once, [] {
        auto client = FirehoseClient::connect();
        // A failed connect still uses up the once flag: later calls answer false without trying
        // again.
        if (!client) return;
        // Set before the sink is added, so the sink starts out under this setting.
        if (!traceruntime::isDevelopmentBuild()) common::log::setPrivateDataShown(false);
        common::log::addSink(std::make_shared<FirehoseSink>(std::move(*client)));
        connected = true;
    });
    return connected;
}

}  // namespace platform::firehose
