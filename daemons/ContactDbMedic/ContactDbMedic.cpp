#include "daemons/ContactDbMedic/ContactDbMedic.h"

#include <chrono>

#include "common/log/Log.h"
#include "common/prefs/Preferences.h"
#include "platform/contacts/LegacyAddressBook.h"
#include "platform/cpumonitor/CpuUsageMonitor.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/dispatch/Timer.h"
#include "platform/ipc/Peer.h"

namespace dbmedic {

namespace {

namespace legacy = platform::contacts::legacy;

// The contacts library's log, each line with the function and source line.
const common::Log kLibraryLog{"com.tamsor.contacts", "ContactDbMedic"};
const common::Log kSystemLog{"com.tamsor.ContactDbMedic", "system"};

constexpr auto kWaitAfterPass = std::chrono::seconds(10);
constexpr auto kCheckInWait = std::chrono::seconds(1);
constexpr std::int64_t kDefaultAutolinkLimit = 200;
constexpr std::int64_t kDefaultAutolinkSleepSeconds = 1;
constexpr int kSortDataResetBatch = 100;

#define MEDIC_LOG(format, ...) kLibraryLog.notice("%{public}s:%d " format, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// A sleep on the device's uptime clock; the service port is not served meanwhile.
void sleepSeconds(std::int64_t seconds) {
    if (seconds <= 0) return;
    platform::Semaphore woken;
    const platform::Timer timer = platform::Timer::start(platform::Queue::serial("com.tamsor.ContactDbMedic.sleep"), std::chrono::seconds(seconds),
                                                         platform::Repeat::Once, [&woken] { woken.signal(); });
    woken.wait();
    timer.cancel();
}

// Whatever the library answers, the pass goes on; a failure is only logged.
template <class T>
T answerOr(common::Result<T> answer, T fallback, const char* call) {
    if (answer) return *answer;
    kLibraryLog.error("%{public}s failed: %@", call, answer.error());
    return fallback;
}

void logFailure(const common::Result<void>& done, const char* call) {
    if (!done) kLibraryLog.error("%{public}s failed: %@", call, done.error());
}

// Runs the main run loop until it handled a message or `limit` passed on the device's uptime
// clock (a timer, so a move of the device's clocks counts); true when the time ran out.
bool runUntilHandledOrTimedOut(platform::Duration limit) {
    bool timedOut = false;
    const platform::Timer deadline = platform::Timer::start(platform::Queue::main(), limit, platform::Repeat::Once, [&timedOut] {
        timedOut = true;
        platform::RunLoop::main().stop();
    });
    platform::RunLoop::main().run();
    deadline.cancel();
    return timedOut;
}

}  // namespace

ContactDbMedic& ContactDbMedic::shared() {
    static ContactDbMedic medic;
    return medic;
}

bool ContactDbMedic::registerMachPort() {
    auto port = platform::ipc::ReceivePort::checkIn(kServiceName);
    if (!port) {
        kSystemLog.error("Couldn't register with bootstrap server %s (0x%x); failing...", port.error().description(),
                         static_cast<unsigned>(port.error().code()));
        return false;
    }
    port_ = std::move(*port);
    port_.setHandler(platform::Queue::main(), [this](platform::ipc::MachMessage message) { machMessageReceived(message); });
    port_.activate();
    // Takes the message that started the program: returns after the first handled one.
    (void)runUntilHandledOrTimedOut(kCheckInWait);
    return true;
}

void ContactDbMedic::machMessageReceived(const platform::ipc::MachMessage& message) {
    auto sender = platform::ipc::Peer::fromAuditToken(message.audit);
    if (sender && sender->hasEntitlement(kClientEntitlement)) {
        haveWorkToDo_ = 0;
    } else {
        kSystemLog.error("ignoring a request from pid %d, which lacks %{public}s", message.audit.pid(), kClientEntitlement);
    }
    // A run of the loop returns after each handled message.
    platform::RunLoop::main().stop();
}

std::int64_t ContactDbMedic::valueFromDefaults(std::string_view key, std::int64_t codedDefault, std::string_view name) {
    std::optional<common::Value> value;
    if (auto prefs = common::prefs::Preferences::forDomain(legacy::kPeoplePickerPrefsDomain)) value = prefs->copyValue(key);
    if (value && value->asInt64()) {
        MEDIC_LOG("[DbMedic] Using %{public}s from defaults: %i", name, *value->asInt64());
        return *value->asInt64();
    }
    MEDIC_LOG("[DbMedic] Using %{public}s from code: %i", name, codedDefault);
    return codedDefault;
}

void ContactDbMedic::pass(const std::string& directory) {
    haveWorkToDo_ = 1;
    logFailure(platform::cpumonitor::switchOffCpuUsageMonitor(), "switching the CPU usage monitor off");
    if (auto opened = legacy::AddressBook::open(directory, {.forceInProcessLinking = true}); opened) {
        legacy::AddressBook& book = **opened;
        logFailure(book.integrityCheck(), "the integrity check");
        bool checkFlag = true;
        const bool sortDataValid = answerOr(book.isSortDataValid(checkFlag), true, "the sort data check");
        if (!sortDataValid && checkFlag) {
            logFailure(book.rebuildSearchIndex(), "the search index rebuild");
            logFailure(book.resetSortData(kSortDataResetBatch), "the sort data reset");
        }
        logFailure(book.checkDefaultSourceIntegrityAndUpdateIfNeeded(), "the default source check");
        if (answerOr(book.isLinkDataValid(), false, "the link data check")) {
            MEDIC_LOG("[DbMedic] Starting autolinking...");
            const std::int64_t limit = valueFromDefaults(kAutolinkLimitKey, kDefaultAutolinkLimit, "limit");
            const std::int64_t sleepTime = valueFromDefaults(kAutolinkSleepSecondsKey, kDefaultAutolinkSleepSeconds, "sleep time");
            while (answerOr(book.linkRecentlyAddedPeople(limit), false, "linking")) {
                MEDIC_LOG("[DbMedic] Sleeping for %i seconds...", sleepTime);
                sleepSeconds(sleepTime);
            }
            MEDIC_LOG("[DbMedic] Done autolinking.");
        }
        logFailure(book.performPendingMergeOrDeleteAction(), "the pending merge or delete action");
    } else {
        kLibraryLog.error("cannot open the address book in %{public}s: %@", directory, opened.error());
    }
    logFailure(platform::cpumonitor::restoreCpuUsageMonitorDefaults(), "restoring the CPU usage monitor");
}

bool ContactDbMedic::waitForMoreWork() {
    const platform::Deadline end = platform::Deadline::after(kWaitAfterPass);
    for (;;) {
        const std::int64_t remaining = end.nanos - platform::clockNow(platform::Clock::Uptime);
        if (remaining <= 0) return false;
        const bool timedOut = runUntilHandledOrTimedOut(std::chrono::nanoseconds(remaining));
        if (haveWorkToDo_ == 0) return true;
        // A message that asked for nothing: wait out the rest.
        if (timedOut) return false;
    }
}

int ContactDbMedic::run() {
    if (!registerMachPort()) return 0;
    // Only an entitled request asks for a pass; a start by anyone else ends here.
    if (haveWorkToDo_ != 0) return 0;
    if (legacy::deviceIsBeforeFirstUnlockWithDataProtected()) return 0;
    const auto directory = legacy::copyDatabaseDirectory();
    if (!directory) return 0;
    do {
        pass(*directory);
    } while (waitForMoreWork());
    return 0;
}

}  // namespace dbmedic
