/*
 * Holds the process-wide logging state and carries each message from a log call to the sinks. emit
 * and emitLegacy fill in a Record and pass it to dispatch, which takes a snapshot of the
 * configuration, formats the message once and writes it to each sink that wants it. Setters
 * replace the configuration under a mutex and recompute gLowestEnabledLevel, the value log calls
 * test first. A thread-local flag keeps logging from re-entering itself.
 */
#include "common/log/Logging.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/core/Time.h"
#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "common/log/Format.h"
#include "common/log/Log.h"
#include "common/log/Sink.h"
#include "common/log/Syslog.h"
#include "common/log/TerminalSink.h"

namespace common::log {

namespace detail {
// Starts at Debug so that the first call reaches emit(), which loads the settings and sets it.
std::atomic<int> gLowestEnabledLevel{static_cast<int>(Level::Debug)};
}  // namespace detail

namespace {

// Set while this thread is inside logging: a message logged from within logging itself (a
// sink, or the reader of the settings file) is dropped instead of deadlocking.
thread_local bool tDispatching = false;

// Marks this thread as inside logging for its lifetime.
class Reentry {
public:
    Reentry() : outer_(std::exchange(tDispatching, true)) {}
    // Restores the earlier value instead of clearing it, because guards nest: privateShown makes
    // one inside dispatch, and the flag must stay set until dispatch ends.
    ~Reentry() { tDispatching = outer_; }
    Reentry(const Reentry&) = delete;
    Reentry& operator=(const Reentry&) = delete;

private:
    bool outer_;
};

struct RegisteredSink {
    std::shared_ptr<Sink> sink;
    // Asked once, when the sink is added; a sink that changes its answer later is not noticed.
    bool wantsAllLevels;
};

// What an emit needs, replaced as a whole on every change so emit holds it without a lock.
struct Configuration {
    std::vector<RegisteredSink> sinks;
    std::string processName;
};

// The mutex guards configuration_ and keeps the gate in step with the sinks and the level. level_
// and privateShown_ are atomic, so a message reads them without the lock.
class State {
public:
    State() {
        const char* levelText = std::getenv("WRIST_LOG_LEVEL");
        // An unset variable or an unknown name leaves the level at Info.
        if (auto parsed = levelText ? parseLevel(levelText) : std::nullopt) level_ = static_cast<int>(*parsed);
        auto configuration = std::make_shared<Configuration>();
        configuration->processName = program_invocation_short_name;
        const char* terminal = std::getenv("WRIST_LOG_TERMINAL");
        // The terminal sink is on unless the variable is exactly "0".
        if (!terminal || std::string_view(terminal) != "0")
            configuration->sinks.push_back({std::make_shared<TerminalSink>(), false});
        install(std::move(configuration));
    }

    // The returned pointer keeps the snapshot and its sinks alive even if another thread installs
    // a new configuration meanwhile.
    std::shared_ptr<const Configuration> configuration() const {
        std::lock_guard lock(mutex_);
        return configuration_;
    }

    template <class Change>
    void change(Change&& change) {
        std::lock_guard lock(mutex_);
        // Edits a copy, since dispatching threads may be reading the current one. The callback
        // runs with the mutex held, so it must not call anything that locks this state again.
        auto next = std::make_shared<Configuration>(*configuration_);
        change(*next);
        installLocked(std::move(next));
    }

    Level level() const { return static_cast<Level>(level_.load(std::memory_order_relaxed)); }
    void setLevel(Level level) {
        std::lock_guard lock(mutex_);
        level_ = static_cast<int>(level);
        // Installs the same configuration again just to recompute the gate from the new level.
        installLocked(configuration_);
    }

    bool privateShown() {
        // Read at the first message rather than when the settings are made, so that reading the
        // file never runs inside their construction.
        std::call_once(privateLoaded_, [this] {
            // Drops messages logged while the file is read; one of them would otherwise come back
            // here and wait on the call_once that is still running.
            Reentry reentry;
            privateShown_ = privateDataEnabledBySystemSettings();
        });
        return privateShown_.load(std::memory_order_relaxed);
    }
    void setPrivateShown(bool shown) {
        // Uses up the once flag, so a later first message cannot overwrite this choice with the
        // system setting.
        std::call_once(privateLoaded_, [] {});
        privateShown_ = shown;
    }

private:
    void install(std::shared_ptr<const Configuration> configuration) {
        std::lock_guard lock(mutex_);
        installLocked(std::move(configuration));
    }

    // With no sink nothing is enabled; a sink that wants every level enables Debug.
    void installLocked(std::shared_ptr<const Configuration> configuration) {
        // One above Fault, that is 5, so no level passes unless a sink lowers it. With the level
        // at Info (1) and a sink that wants everything, the result is min(1, 0) = 0, Debug.
        int lowest = static_cast<int>(Level::Fault) + 1;
        for (const RegisteredSink& s : configuration->sinks)
            lowest = std::min(lowest, s.wantsAllLevels ? static_cast<int>(Level::Debug) : level_.load());
        configuration_ = std::move(configuration);
        detail::gLowestEnabledLevel.store(lowest, std::memory_order_relaxed);
    }

    mutable std::mutex mutex_;
    std::shared_ptr<const Configuration> configuration_;
    std::atomic<int> level_{static_cast<int>(Level::Info)};
    std::once_flag privateLoaded_;
    std::atomic<bool> privateShown_{false};
};

}  // namespace

bool privateDataEnabledBySystemSettings() {
    // When the variable is set it decides alone: any value but "1" means false, whatever the file
    // says.
    if (const char* text = std::getenv("WRIST_LOG_PRIVATE_DATA")) return std::string_view(text) == "1";
    const std::string devicePath =
        std::string(kLoggingPreferencesDirectory) + "/" + std::string(kSystemLoggingPreferencesFile);
    auto preferences = plist::readFile(fs::hostPath(devicePath));
    // An unreadable file or a missing key counts as false.
    return preferences && preferences->boolAt(kEnablePrivateDataKey).value_or(false);
}

std::uint64_t currentThreadId() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

namespace {

State& state() {
    static State* const instance = new State();  // never destroyed: threads may log during exit
    return *instance;
}

// The legacy form has no privacy: it shows every value.
enum class Form : std::uint8_t { Unified, Legacy };

void dispatch(Record& record, std::string_view format, std::span<const Argument> arguments, Form form,
              int savedErrno) {
    // Must come before state(): a message logged while the state is being constructed would
    // otherwise enter that same construction.
    if (tDispatching) return;
    Reentry reentry;
    State& s = state();
    const std::shared_ptr<const Configuration> configuration = s.configuration();
    const bool shownByLevel = record.level >= s.level();
    bool anyone = false;
    // The gate is one value for all sinks, so a message let in for one sink is checked again here
    // for each. If none wants it, formatting is skipped.
    for (const RegisteredSink& sink : configuration->sinks) anyone |= shownByLevel || sink.wantsAllLevels;
    if (!anyone) return;

    // The legacy test comes first, so a legacy message does not trigger the read of the privacy
    // setting.
    const Privacy privacy = form == Form::Legacy || s.privateShown() ? Privacy::Reveal : Privacy::Redact;
    record.message = formatMessage(format, arguments, FormatOptions{privacy, savedErrno});
    // Only a legacy message can bring its own sender; otherwise the process name stands in.
    if (record.sender.empty()) record.sender = configuration->processName;
    record.pid = ::getpid();
    record.threadId = currentThreadId();
    record.unixTime = nowUnix();
    // Sinks run one after another on the calling thread, without the state's mutex, so several
    // threads may be inside one sink at once.
    for (const RegisteredSink& sink : configuration->sinks)
        if (shownByLevel || sink.wantsAllLevels) sink.sink->write(record);
}

}  // namespace

namespace detail {

void emit(const Log& handle, Level level, const char* format, std::span<const Argument> arguments, int savedErrno) {
    Record record;
    record.level = level;
    record.subsystem = handle.subsystem();
    record.category = handle.category();
    dispatch(record, format, arguments, Form::Unified, savedErrno);
}

void emitLegacy(std::string_view sender, int priority, const char* format, std::span<const Argument> arguments,
                int savedErrno) {
    Record record;
    record.level = levelForSyslogPriority(priority);
    record.sender = sender;
    // Keeps the low three bits, which removes the facility: 31 becomes 7.
    record.syslogPriority = priority & 7;
    dispatch(record, format, arguments, Form::Legacy, savedErrno);
}

}  // namespace detail

void addSink(std::shared_ptr<Sink> sink) {
    // Asked before the pointer is moved into the list, and outside the mutex.
    const bool wantsAll = sink->wantsAllLevels();
    state().change([&](Configuration& c) { c.sinks.push_back({std::move(sink), wantsAll}); });
}

// Matches by address, and an unknown sink changes nothing. A thread that already holds the earlier
// snapshot may still write to the sink after this returns.
void removeSink(const Sink& sink) {
    state().change([&](Configuration& c) {
        std::erase_if(c.sinks, [&](const RegisteredSink& s) { return s.sink.get() == &sink; });
    });
}

void setProcessName(std::string name) {
    state().change([&](Configuration& c) { c.processName = std::move(name); });
}

// Returns a copy, since the snapshot it is read from may be released as soon as the call ends.
std::string processName() { return state().configuration()->processName; }

void setLevel(Level level) { state().setLevel(level); }
Level level() { return state().level(); }

void setPrivateDataShown(bool shown) { state().setPrivateShown(shown); }
bool privateDataShown() { return state().privateShown(); }

}  // namespace common::log
