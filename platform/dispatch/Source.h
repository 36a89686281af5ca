#pragma once
// Event sources: a kernel or program event turned into handler runs on a queue. A source is
// created inactive; set its handlers, then activate(). Events that arrive while the handler is
// pending or the source is suspended merge into one run; data() tells the handler what merged
// (bytes readable, signals counted, the data-add sum or data-or mask, the file-event mask).
//
// Source is a shared handle. The source stays armed while any handle exists, until cancel();
// dropping the last handle cancels it. After cancel() the event handler never starts again and
// the cancel handler runs once on the queue, after any running event handler has returned;
// only then may the caller close a descriptor it gave the source. Handlers that capture their
// own Source form a cycle that cancel() breaks (both handlers are released after it).

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/core/Callback.h"
#include "common/core/Fd.h"
#include "platform/dispatch/Queue.h"

namespace platform {

namespace detail {
class SourceImpl;
}

// Masks of file-change sources.
enum FileEvent : std::uint64_t {
    kFileWrite = 1 << 0,
    kFileDelete = 1 << 1,
    kFileRename = 1 << 2,
    kFileAttrib = 1 << 3,
    kFileExtend = 1 << 4,
};

// Levels of memory-pressure sources.
enum MemoryPressure : std::uint64_t {
    kMemoryPressureNormal = 1 << 0,
    kMemoryPressureWarn = 1 << 1,
    kMemoryPressureCritical = 1 << 2,
};

class Source {
public:
    using Handler = common::RepeatingCallback<void()>;

    Source() = default;

    // Readiness of a descriptor; data() is the number of bytes readable (at least 1 at EOF or
    // on a listening socket) or 1 for writable. The descriptor must outlive the source.
    static Source read(common::BorrowedFd fd, Queue queue);
    static Source write(common::BorrowedFd fd, Queue queue);
    // Delivery of `signo`; data() counts deliveries since the last run. Activation blocks the
    // signal in the activating thread (dispatch's own threads block every signal), so activate
    // signal sources on the main thread before starting threads of your own.
    static Source signal(int signo, Queue queue);
    // Exit of process `pid` (any process; reaping a child stays the caller's job); data() is 1.
    // Fires at once when no such process exists.
    static Source processExit(pid_t pid, Queue queue);
    // Program events: mergeData() adds or ors into the pending value.
    static Source dataAdd(Queue queue);
    static Source dataOr(Queue queue);
    // Changes of the file at `hostPath` matching `mask` (FileEvent bits); data() the bits seen.
    // For a directory, entries made, removed or renamed inside it are kFileWrite.
    // A null Source when nothing exists at `hostPath`.
    static Source fileChanges(const std::string& hostPath, std::uint64_t mask, Queue queue);
    // Memory pressure at the levels in `mask`; simulateMemoryPressure() raises it.
    static Source memoryPressure(std::uint64_t mask, Queue queue);
    // A timer; arm it with setTimer(). data() counts firings since the last run.
    static Source timer(Clock clock, Queue queue);

    explicit operator bool() const { return impl_ != nullptr; }

    void setEventHandler(Handler handler) const;
    void setCancelHandler(common::OnceCallback<void()> handler) const;
    void activate() const;
    void suspend() const;
    void resume() const;
    void cancel() const;
    bool isCancelled() const;

    // Valid inside the event handler: what merged into this run.
    std::uint64_t data() const;
    // Inside a read source's handler: the source keeps watching its descriptor during this run
    // (the run is on the reactor's thread), so the handler may take one item and return: the
    // source runs it again at once while more is ready, and no read has to find the descriptor
    // empty. Otherwise the handler should take all that is ready, since each further run costs
    // a re-arm and a hand-off.
    bool keepsWatching() const;
    // Read sources whose owner reads the descriptor itself for a while (a synchronous wait):
    // lend() suspends the source and turns the reactor's interest off, so what arrives
    // meanwhile wakes only the owner's read. giveBack() resumes it a moment later rather than
    // at once (within Reactor::kMoment): a lend() before then takes the loan over again, so
    // loans in a row cost no system call. Until then the source runs no handler, and what
    // arrives waits for the owner's next loan or the give-back. reclaim() ends a give-back that
    // waits now, for an owner that needs the source reading again; resume() ends a loan at once.
    void lend() const;
    void giveBack() const;
    void reclaim() const;
    // Data sources only.
    void mergeData(std::uint64_t value) const;
    // Timer sources only: first firing at `start`, then every `interval` (zero: one-shot). The
    // firing may come up to `leeway` late, so nearby timers can share one wake-up.
    void setTimer(Deadline start, Duration interval, Duration leeway = Duration::zero()) const;

private:
    explicit Source(std::shared_ptr<detail::SourceImpl> impl);
    std::shared_ptr<detail::SourceImpl> impl_;
};

// Raises memory pressure at `level` (a MemoryPressure bit) in every memory-pressure source of
// the process whose mask includes it. The device simulator and tests call it.
void simulateMemoryPressure(std::uint64_t level);

}  // namespace platform
