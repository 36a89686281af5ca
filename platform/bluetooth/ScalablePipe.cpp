/*
 * Carries data from the wrist process to a central over a socket that the radio hands over with
 * each connected pipe. The manager registers endpoints, and for a connect event wraps the socket
 * in an OutputStream inside a ScalablePipe and gives it to the delegate. The client then sets the
 * stream's delegate and queue, opens it, and writes whenever space is reported. Two dispatch
 * sources watch the socket, one for room to write and one for the far end closing. The stream's
 * flags are unlocked, so its calls and its events belong on one serial queue.
 */
#include "platform/bluetooth/ScalablePipe.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "common/log/Log.h"
#include "platform/bluetooth/BluetoothProtocol.h"
#include "platform/bluetooth/RadioConnection.h"
#include "platform/ipc/FileDescriptor.h"

namespace platform::bluetooth {

namespace p = protocol;

namespace {
const common::Log kPipeLog{"com.tamsor.bluetooth", "pipes"};
}  // namespace

// The output stream.

OutputStream::OutputStream(common::UniqueFd socket, std::size_t maxWrite)
    : socket_(std::make_shared<common::UniqueFd>(std::move(socket))), maxWrite_(maxWrite) {}

OutputStream::~OutputStream() { close(); }

// The status is checked again when the block runs, so an event still queued when close() is called
// is not delivered.
void OutputStream::notify(StreamEvent event) {
    if (!queue_) return;
    std::weak_ptr<OutputStream> weak = shared_from_this();
    queue_->async([weak, event] {
        auto self = weak.lock();
        if (!self || self->status_ == StreamStatus::Closed) return;
        if (auto delegate = self->delegate_.lock()) delegate->streamHandleEvent(*self, event);
    });
}

void OutputStream::open() {
    // Without a queue this silently does nothing, so scheduleIn() must come first. A stream opens
    // once: after an end, error or close it cannot be reopened.
    if (status_ != StreamStatus::NotOpen || !queue_) return;
    status_ = StreamStatus::Open;
    std::weak_ptr<OutputStream> weak = shared_from_this();
    writable_ = Source::write(socket_->borrow(), *queue_);
    // Each source keeps the descriptor until its cancel handler has run.
    writable_.setCancelHandler([keep = socket_] {});
    writable_.setEventHandler([weak] {
        auto self = weak.lock();
        if (!self || !self->spaceArmed_) return;
        // Each arming gives one event. The source would keep firing for as long as the socket has
        // room, so it is suspended until armForSpace() resumes it. This comes before the delegate
        // call because a write made there may arm it again, and a later suspend would undo that.
        self->spaceArmed_ = false;
        self->writable_.suspend();
        if (auto delegate = self->delegate_.lock(); delegate && self->status_ == StreamStatus::Open)
            delegate->streamHandleEvent(*self, StreamEvent::HasSpaceAvailable);
    });
    // A closed socket becomes readable, so a read source notices the far end closing even though
    // the stream only writes.
    hangup_ = Source::read(socket_->borrow(), *queue_);
    hangup_.setCancelHandler([keep = socket_] {});
    hangup_.setEventHandler([weak] {
        auto self = weak.lock();
        if (!self || self->status_ == StreamStatus::Closed || self->status_ == StreamStatus::AtEnd) return;
        std::uint8_t byte;
        // Peeking tells the cases apart without consuming anything: above 0 is stray data, 0 is an
        // orderly close, and below 0 is an error, of which only EAGAIN and EINTR leave the stream
        // open.
        const ssize_t n = ::recv(self->socket_->get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) {
            // The far end sends nothing a writer wants: drop it.
            std::uint8_t sink[512];
            // Emptied completely, since leftover bytes would make the source fire again at once. A
            // close behind the data is found on the next firing.
            while (::recv(self->socket_->get(), sink, sizeof sink, MSG_DONTWAIT) > 0) {
            }
            return;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        // The status changes before anyone is told, so a write made from the callbacks gets -1.
        // The source is cancelled because a socket at its end stays readable and would fire
        // without pause.
        self->status_ = StreamStatus::AtEnd;
        self->hangup_.cancel();
        if (auto delegate = self->delegate_.lock()) delegate->streamHandleEvent(*self, StreamEvent::EndEncountered);
        // The handler is moved out before it runs, so it can run only once and whatever it
        // captured is released afterwards.
        if (self->hangupHandler_) std::exchange(self->hangupHandler_, {})();
    });
    writable_.activate();
    // Leaves the source active but suspended, which is what spaceArmed_ being false stands for. A
    // firing that slips in between the two calls finds the flag false and returns.
    writable_.suspend();
    hangup_.activate();
    notify(StreamEvent::OpenCompleted);
    armForSpace();
}

// Keeps resume and suspend in balance: spaceArmed_ is true exactly while the opened source is
// resumed, so a second request for space must not resume it again.
void OutputStream::armForSpace() {
    if (spaceArmed_ || status_ != StreamStatus::Open) return;
    spaceArmed_ = true;
    writable_.resume();
}

long OutputStream::write(const std::uint8_t* bytes, std::size_t length) {
    if (status_ != StreamStatus::Open) {
        // An earlier error is kept, so streamError() still gives the first cause after further
        // failed writes.
        if (!error_) error_ = common::Error(common::PlatformError::Invalid, "the stream is not open");
        return -1;
    }
    // With a cap of 100, a write of 250 bytes offers 100. If all 100 are taken, the next space
    // event is posted at once; if only 60 are, the source waits for room. The caller must offer
    // the rest again from the returned count.
    const std::size_t offered = maxWrite_ ? std::min(length, maxWrite_) : length;
    // MSG_NOSIGNAL turns a write to a closed pipe into an EPIPE error instead of a SIGPIPE that
    // could end the process.
    const ssize_t taken = ::send(socket_->get(), bytes, offered, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (taken < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            armForSpace();
            return 0;
        }
        fail(common::Error::posix(errno, "writing to the pipe"));
        return -1;
    }
    // Room for all that was offered: the socket likely has more, so the next event is posted
    // at once rather than after a round through the kernel's readiness.
    if (static_cast<std::size_t>(taken) == offered) postSpace();
    else armForSpace();
    return static_cast<long>(taken);
}

void OutputStream::postSpace() {
    // Several full writes in a row share one posted event, and none is posted while the source is
    // armed, as that will report space itself. Posting instead of calling keeps a delegate that
    // writes from its handler from recursing.
    if (spacePosted_ || spaceArmed_ || !queue_) return;
    spacePosted_ = true;
    std::weak_ptr<OutputStream> weak = shared_from_this();
    queue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        // Cleared before the delegate call, so that a write made inside it can post the next
        // event.
        self->spacePosted_ = false;
        if (auto delegate = self->delegate_.lock(); delegate && self->status_ == StreamStatus::Open)
            delegate->streamHandleEvent(*self, StreamEvent::HasSpaceAvailable);
    });
}

void OutputStream::fail(common::Error error) {
    error_ = std::move(error);
    status_ = StreamStatus::Error;
    notify(StreamEvent::ErrorOccurred);
}

// Posts no event and may be called repeatedly; the destructor relies on that. The sources are
// tested first because a stream that was never opened has none.
void OutputStream::close() {
    if (status_ == StreamStatus::Closed) return;
    status_ = StreamStatus::Closed;
    if (hangup_) hangup_.cancel();
    if (writable_) {
        if (!spaceArmed_) writable_.resume();  // cancelled running: a suspended source never finishes
        writable_.cancel();
    }
    // Gives up only the stream's share: the descriptor closes when the cancel handlers have
    // released theirs, so its number cannot be reused while a source still watches it.
    socket_.reset();
}

// The pipe manager.

std::shared_ptr<ScalablePipeManager> ScalablePipeManager::create(std::weak_ptr<ScalablePipeManagerDelegate> delegate,
                                                                 std::optional<Queue> queue) {
    std::shared_ptr<ScalablePipeManager> manager(new ScalablePipeManager(std::move(delegate), queue ? *queue : Queue::main()));
    // Needs the shared_ptr made above, because start() takes a weak pointer to the manager.
    manager->start();
    return manager;
}

ScalablePipeManager::ScalablePipeManager(std::weak_ptr<ScalablePipeManagerDelegate> delegate, Queue queue)
    : queue_(std::move(queue)), delegate_(std::move(delegate)) {}

ScalablePipeManager::~ScalablePipeManager() = default;

void ScalablePipeManager::onDelegateQueue(std::function<void(ScalablePipeManager&)> call) {
    std::weak_ptr<ScalablePipeManager> weak = shared_from_this();
    queue_.async([weak, call = std::move(call)] {
        if (auto self = weak.lock()) call(*self);
    });
}

void ScalablePipeManager::start() {
    std::weak_ptr<ScalablePipeManager> weak = shared_from_this();
    radio_ = std::make_unique<RadioConnection>("pipes", [weak](const std::string& event, const common::Value& body) {
        if (auto self = weak.lock()) self->onDelegateQueue([event, body](ScalablePipeManager& manager) { manager.handle(event, body); });
    });
    auto opened = radio_->request(p::kPipesOpen);
    if (!opened) kPipeLog.error("The radio refused the pipe manager: %@", opened.error());
    const auto state = opened ? static_cast<ManagerState>(opened->int64At(p::kStateKey).value_or(0)) : ManagerState::Unauthorized;
    onDelegateQueue([state](ScalablePipeManager& manager) {
        manager.state_ = state;
        if (auto delegate = manager.delegate()) delegate->scalablePipeManagerDidUpdateState(manager);
    });
}

void ScalablePipeManager::registerEndpoint(const std::string& name, std::int64_t type, std::int64_t priority) {
    auto registered = radio_->request(p::kRegisterEndpoint, {{std::string(p::kEndpointKey), name},
                                                             {std::string(p::kTypeKey), type},
                                                             {std::string(p::kPriorityKey), priority}});
    // Only a name the radio accepted joins endpoints_, so a refused one is not reported later as
    // unregistered.
    std::optional<common::Error> error;
    if (!registered) error = registered.error();
    else endpoints_.push_back(name);
    onDelegateQueue([name, error](ScalablePipeManager& manager) {
        if (auto delegate = manager.delegate()) delegate->scalablePipeManagerDidRegisterEndpoint(manager, name, error);
    });
}

void ScalablePipeManager::unregisterAllEndpoints() {
    if (auto done = radio_->request(p::kUnregisterEndpoints); !done) kPipeLog.error("Cannot unregister the endpoints: %@", done.error());
    // The list is emptied as it is taken, so a second call has no names left to report.
    for (const auto& name : std::exchange(endpoints_, {}))
        onDelegateQueue([name](ScalablePipeManager& manager) {
            if (auto delegate = manager.delegate()) delegate->scalablePipeManagerDidUnregisterEndpoint(manager, name);
        });
}

void ScalablePipeManager::handle(const std::string& event, const common::Value& body) {
    auto delegate = this->delegate();
    if (event == p::kStateChanged) {
        state_ = static_cast<ManagerState>(body.int64At(p::kStateKey).value_or(0));
        if (delegate) delegate->scalablePipeManagerDidUpdateState(*this);
        return;
    }
    if (event != p::kPipeConnected) return;
    const std::string* endpoint = body.stringAt(p::kEndpointKey);
    const std::string* central = body.stringAt(p::kCentralKey);
    const auto* socket = body.find(p::kSocketKey);
    auto* descriptor = socket ? socket->opaqueAs<ipc::FileDescriptor>() : nullptr;
    if (!endpoint || !central || !descriptor) return;
    // The stream owns and later closes this duplicate, apart from the descriptor held in the
    // event's body.
    auto fd = descriptor->duplicate();
    if (!fd) {
        kPipeLog.error("Cannot take the pipe's socket: %@", fd.error());
        return;
    }
    // A missing or negative budget becomes 0, which write() takes as no cap.
    const auto maxWrite = static_cast<std::size_t>(std::max<std::int64_t>(0, body.int64At(p::kMaxWriteKey).value_or(0)));
    auto pipe = std::make_shared<ScalablePipe>(*endpoint, Central{*central}, std::make_shared<OutputStream>(std::move(*fd), maxWrite));
    std::weak_ptr<ScalablePipeManager> weak = shared_from_this();
    std::weak_ptr<ScalablePipe> weakPipe = pipe;
    // The pipe owns the stream and the stream owns this handler, so a strong pointer to the pipe
    // would keep all three alive. The disconnect is told on the stream's queue, and only if the
    // stream was opened, since open() sets up the watch.
    pipe->output()->setHangupHandler([weak, weakPipe] {
        auto self = weak.lock();
        auto closed = weakPipe.lock();
        if (!self || !closed) return;
        if (auto d = self->delegate()) d->scalablePipeManagerPipeDidDisconnect(*self, closed, std::nullopt);
    });
    // The manager keeps no reference, so the delegate must store the pipe; otherwise it is
    // destroyed on return and its stream closes the socket.
    if (delegate) delegate->scalablePipeManagerPipeDidConnect(*this, pipe);
}

}  // namespace platform::bluetooth
