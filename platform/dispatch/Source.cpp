/*
 * Builds event sources and hands out shared handles to them; the handle's methods forward to
 * SourceImpl, which does the watching and runs the handlers. The handles keep a SourceOwner alive,
 * while queued runs hold the SourceImpl itself, so losing the last handle cancels the source
 * without pulling state from under a run. Creation only fills in a Config: watching starts at
 * activate(). An empty handle can be tested as a bool, but every operation forwarded through it
 * crashes.
 */
#include "platform/dispatch/Source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dispatch/ThreadSupport.h"
#include "platform/dispatch/SourceImpl.h"

namespace platform {

using detail::SourceImpl;

namespace {
// Handles share one owner; when the last handle goes, the source is cancelled. Queued handler
// runs keep the state itself alive until they finish.
struct SourceOwner {
    std::shared_ptr<SourceImpl> impl;
    ~SourceOwner() { impl->cancel(); }
};

// The reference borrows from the caller's handle and adds no ownership.
SourceImpl& checked(const std::shared_ptr<SourceImpl>& impl) {
    if (!impl) detail::crash("operation on a null source");
    return *impl;
}

std::shared_ptr<SourceImpl> make(SourceImpl::Kind kind, Queue queue, SourceImpl::Config config = {}) {
    if (!queue) detail::crash("source created on a null queue");
    auto owner = std::make_shared<SourceOwner>();
    owner->impl = std::make_shared<SourceImpl>(kind, std::move(queue), std::move(config));
    // This aliasing pointer points at the SourceImpl but counts references on the owner, so the
    // last copy to go runs ~SourceOwner and with it cancel().
    return std::shared_ptr<SourceImpl>(owner, owner->impl.get());
}

common::UniqueFd duplicate(common::BorrowedFd fd) {
    // The copy has its own number but shares the open file with the caller's descriptor. Runs of
    // the cancel handler close this copy, never the caller's.
    const int copy = fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) detail::crash(std::string("cannot watch descriptor: ") + std::strerror(errno));
    return common::UniqueFd(copy);
}
}  // namespace

Source::Source(std::shared_ptr<SourceImpl> impl) : impl_(std::move(impl)) {}

Source Source::read(common::BorrowedFd fd, Queue queue) {
    return Source(make(SourceImpl::Kind::Read, std::move(queue), {.fd = duplicate(fd)}));
}

Source Source::write(common::BorrowedFd fd, Queue queue) {
    return Source(make(SourceImpl::Kind::Write, std::move(queue), {.fd = duplicate(fd)}));
}

Source Source::signal(int signo, Queue queue) {
    return Source(make(SourceImpl::Kind::Signal, std::move(queue), {.signo = signo}));
}

Source Source::processExit(pid_t pid, Queue queue) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    SourceImpl::Config config;
    if (pidfd >= 0) {
        config.fd = common::UniqueFd(pidfd);
        fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    } else {
        // With no descriptor to watch, activation delivers 1 straight away, so the handler still
        // runs.
        config.processGone = true;
    }
    return Source(make(SourceImpl::Kind::ProcessExit, std::move(queue), std::move(config)));
}

Source Source::dataAdd(Queue queue) { return Source(make(SourceImpl::Kind::DataAdd, std::move(queue))); }
Source Source::dataOr(Queue queue) { return Source(make(SourceImpl::Kind::DataOr, std::move(queue))); }

Source Source::fileChanges(const std::string& hostPath, std::uint64_t mask, Queue queue) {
    struct stat st{};
    // Checked at creation only. If the file goes before activation and the watch cannot be added,
    // a mask with kFileDelete gets that event delivered instead.
    if (::stat(hostPath.c_str(), &st) != 0) return Source();
    return Source(make(SourceImpl::Kind::File, std::move(queue), {.path = hostPath, .mask = mask}));
}

Source Source::memoryPressure(std::uint64_t mask, Queue queue) {
    return Source(make(SourceImpl::Kind::MemoryPressure, std::move(queue), {.mask = mask}));
}

// No deadline is set yet, so activating the source before setTimer() arms nothing.
Source Source::timer(Clock clock, Queue queue) {
    return Source(make(SourceImpl::Kind::Timer, std::move(queue), {.clock = clock}));
}

void Source::setEventHandler(Handler handler) const { checked(impl_).setEventHandler(std::move(handler)); }
void Source::setCancelHandler(common::OnceCallback<void()> handler) const {
    checked(impl_).setCancelHandler(std::move(handler));
}
void Source::activate() const { checked(impl_).activate(); }
void Source::suspend() const { checked(impl_).suspend(); }
void Source::resume() const { checked(impl_).resume(); }
void Source::lend() const { checked(impl_).lend(); }
void Source::giveBack() const { checked(impl_).giveBack(); }
void Source::reclaim() const { checked(impl_).reclaim(); }
void Source::cancel() const { checked(impl_).cancel(); }
bool Source::isCancelled() const { return checked(impl_).isCancelled(); }
std::uint64_t Source::data() const { return checked(impl_).data(); }
bool Source::keepsWatching() const { return checked(impl_).keepsWatching(); }
void Source::mergeData(std::uint64_t value) const { checked(impl_).mergeData(value); }
void Source::setTimer(Deadline start, Duration interval, Duration leeway) const {
    checked(impl_).setTimer(start, interval, leeway);
}

// The mask selects the sources, and the level is delivered whole: a source with mask 6 (warn and
// critical) raised at level 2 sees 2 in data(), while one with mask 4 sees nothing.
void simulateMemoryPressure(std::uint64_t level) { detail::raiseMemoryPressure(level); }

}  // namespace platform
