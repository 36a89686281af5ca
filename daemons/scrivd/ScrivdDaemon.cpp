#include "daemons/scrivd/ScrivdDaemon.h"

#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/core/Time.h"
#include "daemons/scrivd/AdminService.h"
#include "daemons/scrivd/Book.h"
#include "daemons/scrivd/EventsService.h"
#include "daemons/scrivd/ClientContext.h"
#include "daemons/scrivd/FirehoseServer.h"
#include "daemons/scrivd/Preferences.h"
#include "daemons/scrivd/Purge.h"
#include "daemons/scrivd/ScrivdFaults.h"
#include "daemons/scrivd/Statistics.h"
#include "daemons/scrivd/Store.h"
#include "daemons/scrivd/StoreUpgrade.h"
#include "daemons/scrivd/StorePaths.h"
#include "daemons/scrivd/TraceWriter.h"
#include "daemons/scrivd/UuidText.h"
#include "platform/device/Device.h"
#include "platform/device/DeviceProtocol.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/firehose/FirehoseProtocol.h"
#include "platform/ipc/Transaction.h"
#include "platform/launch/Launch.h"
#include "platform/traceruntime/TraceFiles.h"
#include "platform/traceruntime/TraceRuntime.h"

namespace scrivd {

namespace rt = platform::traceruntime;
using namespace std::chrono_literals;

namespace {

constexpr auto kSickModeLifetime = 600s;
constexpr std::size_t kBookWriterBytes = 131072, kMemoryWriterBytes = 3145728;

void flushAllWriters() {
    for (int kind = 0; kind < 5; ++kind) traceWriterFlushAndWait(traceWriter(kind));
}

void appendLine(int fd, const std::string& line) {
    if (fd >= 0 && rt::writeAll(fd, line.data(), line.size()) < 0) logFault("shutdown.log", errno);
}

}  // namespace

ScrivdDaemon& ScrivdDaemon::shared() {
    static ScrivdDaemon* const daemon = new ScrivdDaemon;
    return *daemon;
}

int ScrivdDaemon::start() {
    // Blocked here, before any thread of the platform starts, so only the source ever takes it.
    termination_ = platform::Source::signal(SIGTERM, platform::Queue::global());
    termination_.setEventHandler([this] {
        int starting = kStarting;
        if (!phase_.compare_exchange_strong(starting, kTerminationWaiting)) terminate();
    });
    termination_.activate();
    const int status = startServing();
    int starting = kStarting;
    if (status == 0 && !phase_.compare_exchange_strong(starting, kStarted))
        platform::Queue::global().async([this] { terminate(); });
    return status;
}

int ScrivdDaemon::startServing() {
    // Held for the life of the process: the launch service never ends the log daemon as idle.
    platform::ipc::beginTransaction();
    platform::launch::checkIn();
    // The device's clocks, when its simulator runs: timesync points and sick mode's delay follow them.
    (void)platform::device::Device::shared().followDeviceClocks();
    const std::uint32_t flags = rt::diagnosticFlags();
    sick_ = flags & rt::kDiagnosticStartingBit;
    rt::setDiagnosticFlags(flags | rt::kDiagnosticStartingBit);
    auto checkIn = platform::ipc::ReceivePort::checkIn(platform::firehose::kServiceName);
    if (!checkIn) {
        logStatus(kLogNotice, "failed to checkin to com.tamsor.scrivd");
        return 1;
    }
    if (sick_) return startSickMode(std::move(*checkIn));

    const StorePaths& paths = storePaths();
    storeMakeDirectory(AT_FDCWD, paths.uuidtext.c_str());
    storeMakeDirectory(AT_FDCWD, paths.timesync.c_str());
    createStoreQueue();
    for (BookIndex index : {kBookPersist, kBookSpecial, kBookSignpost, kBookHighVolume}) book(index).queue = storeQueue();
    storeQueue().sync([] { storeInitialize(); });
    storeQueue().async([] { registerPurgeableSpace(); });
    // This platform's devices count as unlocked since boot: the first-unlock work runs now.
    storeQueue().async([] { storeFirstUnlock(); });

    timesync_ = timesyncWriterCreate(paths.timesync.c_str());
    if (!timesync_) {
        logStatus(kLogNotice, "failed to create timesync writer");
        return 1;
    }
    // This platform reports no shared-cache UUID and no kernel UUID: neither is harvested.
    uuidTextStart();

    FirehoseServer& server = FirehoseServer::shared();
    server.setup(std::move(*checkIn), firehoseHandler);
    const bool drainedBefore = server.kernelDrainedBefore();
    for (int kind = 0; kind < 5; ++kind) {
        TraceWriter& writer = traceWriter(kind);
        writer.queue = server.queue(kind < 4 ? 1 : 2);
        writer.book = kind < 4 ? &book(static_cast<BookIndex>(kind)) : nullptr;
        writer.oneShotHeaderFlag = !drainedBefore;
        traceWriterInitialize(writer, kind < 4 ? kBookWriterBytes : kMemoryWriterBytes);
    }
    statisticsStart();
    rt::setDiagnosticFlags(rt::diagnosticFlags() & ~rt::kDiagnosticStartingBit);
    prefsWatchStart();
    server.start();
    registerForSleep();
    registerTimeEvents();
    adminStart(false);
    eventsStart(false);
    return 0;
}

int ScrivdDaemon::startSickMode(platform::ipc::ReceivePort checkIn) {
    logStatus(kLogError, "Starting in sick mode");
    createStoreQueue();
    storeQueue().sync([] { storeOpenForSickMode(); });
    storeQueue().async([] { registerEarlyPurgeableSpace(); });
    storeQueue().after(kSickModeLifetime, [] {
        rt::setDiagnosticFlags(rt::diagnosticFlags() & ~rt::kDiagnosticStartingBit);
        std::exit(0);
    });
    FirehoseServer::shared().setup(std::move(checkIn), ignoreAllHandler);
    FirehoseServer::shared().start();
    adminStart(true);
    eventsStart(true);
    return 0;
}

// Before the system sleeps, every writer's records reach their files.
void ScrivdDaemon::registerForSleep() {
    using platform::device::PowerMessage;
    auto registration = platform::device::Device::shared().registerForSleep(
        platform::Queue::global(platform::QualityOfService::UserInitiated), [](PowerMessage message, platform::device::PowerAnswer answer) {
            if (message == PowerMessage::SystemWillSleep) flushAllWriters();
            if (answer && (message == PowerMessage::CanSystemSleep || message == PowerMessage::SystemWillSleep))
                (void)std::move(answer)(true);
        });
    if (registration) sleep_ = std::move(*registration);
}

void ScrivdDaemon::timeEvent(std::uint32_t flags, const char* notice, const char* failure) {
    if (timeEventsStopped_) return;
    if (notice) logStatus(kLogNotice, "%s", notice);
    if (timesyncWritePoint(*timesync_, flags) != 0 && failure) logStatus(kLogNotice, "%s", failure);
}

void ScrivdDaemon::registerTimeEvents() {
    timeChangeQueue_ = platform::Queue::serial("com.tamsor.scrivd.time-change");
    // The wall clock set (the calendar change of this platform) and the time zone changed.
    auto clockSet = platform::notify::registerHandler(platform::device::protocol::kClockSetNotification, timeChangeQueue_,
                                                      [this] { timeEvent(1, nullptr, nullptr); });
    if (clockSet) clockSet_ = std::move(*clockSet);
    else logStatus(kLogNotice, "Failed to register for calendar changes: error %d", EINVAL);
    auto zone = platform::notify::registerHandler(platform::device::protocol::kTimeZoneNotification, timeChangeQueue_, [this] {
        traceWritersTimeZoneChanged();
        timeEvent(1, "Time zone changed, updating file headers", nullptr);
    });
    if (zone) timeZone_ = std::move(*zone);
    else logStatus(kLogNotice, "Failed to register for timezone changes");
    hourly_ = platform::Source::timer(platform::Clock::Wall, timeChangeQueue_);
    hourly_.setEventHandler([this] { timeEvent(0, nullptr, "Failed to write periodic timesync point"); });
    hourly_.setTimer(platform::Deadline::now(platform::Clock::Wall), 3600s, 60s);
    hourly_.activate();
}

void ScrivdDaemon::writeTimesyncPointNow() {
    timeChangeQueue_.async([this] { timeEvent(0, nullptr, nullptr); });
}

void ScrivdDaemon::writeTimesyncPointAndWait() {
    timeChangeQueue_.sync([this] {
        if (timesyncWritePoint(*timesync_, 0) != 0) logStatus(kLogNotice, "Failed to write timesync point");
    });
}

void ScrivdDaemon::terminate() {
    termination_.cancel();
    // Sick mode has nothing to flush.
    if (sick_ || !timesync_) std::exit(0);
    const std::uint64_t started = common::continuousNanos();
    const std::string logPath = storePaths().store + "/shutdown.log";
    const int log = rt::openAt(AT_FDCWD, logPath.c_str(), O_RDWR | O_APPEND | O_CREAT, 0644);
    timeChangeQueue_.sync([this] { timeEventsStopped_ = true; });
    timesyncWritePoint(*timesync_, 0);
    flushAllWriters();

    bool cancelled = false;
    platform::Semaphore pause;
    while (userClientCount() != 0) {
        (void)pause.waitFor(500ms);
        const double seconds = static_cast<double>(common::continuousNanos() - started) / 1e9;
        int remaining = 0;
        contextForEach([&](ClientContext& context) {
            if (context.client && context.client->pid() == 0) return true;
            char line[1400];
            if (remaining++ == 0) {
                std::snprintf(line, sizeof line, "After %.02fs, these clients are still here:\n", seconds);
                appendLine(log, line);
            }
            std::snprintf(line, sizeof line, "\t\tremaining client pid: %d (%s/%s)\n", context.client ? context.client->pid() : -1,
                          context.path.c_str(), common::Uuid(context.mainUuid).string().c_str());
            appendLine(log, line);
            return true;
        });
        if (!cancelled && (seconds > 4 || remaining < 10)) {
            cancelled = true;
            FirehoseServer::shared().cancelClients();
        }
        if (log >= 0) rt::syncFile(log);
    }
    flushAllWriters();
    timesyncWritePoint(*timesync_, 0);
    timesyncWriterClose(*timesync_);
    timesync_.reset();
    char line[128];
    std::snprintf(line, sizeof line, "SIGTERM: [%ld] All buffers flushed\n", static_cast<long>(common::nowUnix()));
    appendLine(log, line);
    if (log >= 0) closeOrDie(log);
    platform::ipc::endTransaction();
    std::exit(0);
}

}  // namespace scrivd
