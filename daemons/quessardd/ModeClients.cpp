#include "daemons/quessardd/ModeClients.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/FileTree.h"
#include "common/fs/StateFile.h"
#include "daemons/quessardd/DaemonLog.h"
#include "common/plist/PropertyList.h"
#include "daemons/quessardd/KernelStream.h"
#include "daemons/quessardd/StreamClient.h"
#include "platform/notify/Notify.h"
#include "platform/traceruntime/LoggingPreferences.h"
#include "platform/traceruntime/TraceRuntime.h"

namespace quessardd {
namespace {

namespace rt = platform::traceruntime;

std::string quoted(const common::Dictionary& filter) {
    return "\"" + (filter.empty() ? std::string("<empty>") : common::Value(filter).description()) + "\"";
}

void orInto(common::Dictionary& table, const std::string& key, std::uint64_t bits) {
    common::Value& slot = table[key];
    slot = common::Value::uint64(slot.asUInt64().value_or(0) | bits);
}

}  // namespace

std::string ModeClients::postedFilterPath() {
    return rt::postedStreamFilterPath();
}

void ModeClients::start() {
    queue_.sync([&] {
        const std::uint32_t flags = rt::diagnosticFlags();
        if (flags & rt::kDiagnosticStreamingBit) {
            logLine(kLogNotice, "Startup - clearing mode: 0x%x", rt::kDiagnosticStreamingBit);
            setDiagnosticFlags(flags & ~rt::kDiagnosticStreamingBit);
        }
        aggregate_.clear();
        post();
        baseFlags_ = rt::diagnosticFlags();
    });
}

void ModeClients::add(const std::shared_ptr<StreamClient>& client, std::uint32_t mode) {
    queue_.sync([&] {
        Record record{client, mode, client->pid, client->name.substr(0, 64)};
        merge(record);
        post();
        if (records_.empty() && kernel_) kernel_->open();
        records_.push_back(record);
        setDiagnosticFlags(rt::diagnosticFlags() | (mode & ~0x3u));
        logLine(kLogNotice, "System mode client started - %s (%d) - mode: 0x%x, filter: %s", record.name, record.pid, mode,
                        quoted(client->filter ? client->filter->dictionary() : common::Dictionary{}));
    });
}

void ModeClients::remove(const std::shared_ptr<StreamClient>& client) {
    queue_.sync([&] {
        auto it = std::find_if(records_.begin(), records_.end(), [&](const Record& r) { return r.client == client; });
        if (it == records_.end()) rt::crash("assertion failure: \"mode_client\" -> 0");
        std::uint32_t active = 0;
        for (const Record& other : records_)
            if (other.client != client) active |= other.mode;
        const std::uint32_t clear = it->mode & ~active & ~baseFlags_;
        logLine(kLogNotice, "System mode client stopped - %s (%d) - clearing mode: 0x%x, still active: 0x%x", it->name, it->pid, clear, active);
        if (clear != 0) setDiagnosticFlags(rt::diagnosticFlags() & ~clear);
        records_.erase(it);
        if (records_.empty() && kernel_) kernel_->close();
        aggregate_.clear();
        for (const Record& record : records_) merge(record);
        post();
    });
}

void ModeClients::merge(const Record& record) {
    const std::uint64_t bits = static_cast<std::uint64_t>(record.client->types) << 32 | record.mode;
    const auto& filter = record.client->filter;
    if (!filter) {
        aggregate_["global"] = common::Value::uint64(aggregate_["global"].asUInt64().value_or(0) | bits);
        return;
    }
    auto table = [&](const char* key) -> common::Dictionary& {
        common::Value& slot = aggregate_[key];
        if (!slot.isDictionary()) slot = common::Value(common::Dictionary{});
        return *slot.dictionary();
    };
    if (!filter->pids.empty())
        for (std::int64_t pid : filter->pids) orInto(table("pid"), std::to_string(pid), bits);
    if (!filter->processes.empty())
        for (const auto& name : filter->processes) orInto(table("process"), name, bits);
    if (!filter->subsystems.empty())
        for (const auto& name : filter->subsystems) orInto(table("subsystem"), name, bits);
    if (!filter->categories.empty())
        for (const auto& name : filter->categories) orInto(table("category"), name, bits);
}

void ModeClients::post() {
    const std::string path = postedFilterPath();
    if (aggregate_.empty()) {
        logLine(kLogNotice, "Posting empty stream filter");
        std::error_code error;
        if (std::filesystem::remove(common::fs::hostPath(path), error))
            (void)platform::notify::post(rt::kLoggingPreferencesChangedNotification);
        return;
    }
    logLine(kLogNotice, "Posting stream filter: %s", quoted(aggregate_));
    auto encoded = common::plist::writeBinary(common::Value(aggregate_));
    if (!encoded) return rt::assumesLog("encoding the stream filter", 0);
    // Class 4: processes read it whatever the lock state.
    const auto protection = rt::isContentProtected() ? std::optional(common::fs::ProtectionClass::None) : std::nullopt;
    if (auto made = common::fs::makePath(rt::preferencesDirectory(), 0755); !made)
        return rt::assumesLog("making the logging preferences folder", static_cast<int>(made.error().code()));
    if (auto written = common::fs::writeFileAtomically(common::fs::hostPath(path), *encoded, 0644, protection); !written)
        return rt::assumesLog("posting the stream filter", static_cast<int>(written.error().code()));
    (void)platform::notify::post(rt::kLoggingPreferencesChangedNotification);
}

// Streaming without the flag would leave every process silent: the daemon cannot serve.
void ModeClients::setDiagnosticFlags(std::uint32_t word) {
    auto set = rt::setDiagnosticFlags(word);
    if (set) return;
    if (set.error().code() == ENXIO) logLine(kLogError, "Unable to get mach_host_self");
    else logLine(kLogError, "Unable to set global diagnostic flag");
    std::exit(74);
}

}  // namespace quessardd
