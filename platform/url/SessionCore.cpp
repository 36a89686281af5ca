#include "platform/url/SessionCore.h"

#include <unistd.h>

#include "common/log/Log.h"
#include "platform/network/PathMonitor.h"

namespace platform::url::detail {

namespace {

const common::Log kSessionCoreLog{"com.tamsor.platform.url", "session"};

void initializeCurlOnce() {
    [[maybe_unused]] static const CURLcode initialized = curl_global_init(CURL_GLOBAL_DEFAULT);
}

}  // namespace

SessionCore::SessionCore(SessionConfiguration configuration)
    : queue_(Queue::serial(configuration.label)), checker_(queue_),
      trust_{std::move(configuration.anchors), std::move(configuration.clientIdentity)} {
    initializeCurlOnce();
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, onSocket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, onTimer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
}

SessionCore::~SessionCore() {
    // The last reference goes on the queue or after invalidate(): nothing else runs curl now.
    transfers_.clear();
    sockets_.clear();
    curl_multi_cleanup(multi_);
}

std::uint64_t SessionCore::start(Request request, std::optional<std::string> destination, Queue queue,
                                 common::Completion<Response> completion) {
    const std::uint64_t identifier = nextIdentifier_.fetch_add(1);
    auto transfer = std::make_unique<Transfer>(identifier, std::move(request), std::move(destination), std::move(queue),
                                               std::move(completion));
    queue_.async([self = shared_from_this(), transfer = std::move(transfer)]() mutable { self->begin(std::move(transfer)); });
    return identifier;
}

void SessionCore::cancel(std::uint64_t identifier) {
    queue_.async([self = shared_from_this(), identifier] {
        if (!self->transfers_.count(identifier)) return;  // already finished
        self->end(identifier, urlFailure(URLError::Cancelled, "the task was cancelled", ""));
    });
}

void SessionCore::invalidate() {
    queue_.async([self = shared_from_this()] {
        self->invalidated_ = true;
        while (!self->transfers_.empty())
            self->end(self->transfers_.begin()->first, urlFailure(URLError::Cancelled, "the session was invalidated", ""));
        self->timer_ = Timer();
    });
}

void SessionCore::begin(std::unique_ptr<Transfer> transfer) {
    checker_.assertCurrent();
    if (invalidated_) {
        transfer->complete(transfer->failure(URLError::Cancelled, "the session was invalidated"));
        return;
    }
    // The simulated network decides: with no usable interface nothing is tried.
    if (auto path = network::currentPath(); path && !path->satisfied) {
        transfer->complete(transfer->failure(URLError::NotConnectedToInternet, "The Internet connection appears to be offline."));
        return;
    } else if (!path) {
        kSessionCoreLog.debug("the network path is unknown: %{public}@", path.error());
    }
    Transfer& running = *transfer;
    transfers_.emplace(running.identifier(), std::move(transfer));
    launch(running);
}

void SessionCore::launch(Transfer& transfer) {
    if (auto prepared = transfer.prepare(trust_); !prepared) {
        end(transfer.identifier(), common::Unexpected(prepared.error()));
        return;
    }
    curl_easy_setopt(transfer.easy(), CURLOPT_CLOSESOCKETFUNCTION, onCloseSocket);
    curl_easy_setopt(transfer.easy(), CURLOPT_CLOSESOCKETDATA, this);
    curl_multi_add_handle(multi_, transfer.easy());
    armIdleTimer(transfer);
}

void SessionCore::end(std::uint64_t identifier, common::Result<Response> result) {
    auto found = transfers_.find(identifier);
    if (found == transfers_.end()) return;
    std::unique_ptr<Transfer> transfer = std::move(found->second);
    transfers_.erase(found);
    if (transfer->easy()) curl_multi_remove_handle(multi_, transfer->easy());
    transfer->complete(std::move(result));
}

void SessionCore::armIdleTimer(Transfer& transfer) {
    if (!transfer.idleTimer) {
        transfer.idleTimer = Timer(queue_, Clock::Uptime);
        transfer.idleTimer.setHandler([weak = weak_from_this(), identifier = transfer.identifier()] {
            if (auto self = weak.lock()) self->idleTimerFired(identifier);
        });
        transfer.idleTimer.activate();
    }
    const auto timeout = std::chrono::duration_cast<Duration>(transfer.idleTimeout());
    transfer.idleTimer.schedule(Deadline{Clock::Uptime, transfer.lastActivity() + timeout.count()}, Duration::zero());
}

void SessionCore::idleTimerFired(std::uint64_t identifier) {
    auto found = transfers_.find(identifier);
    if (found == transfers_.end()) return;
    Transfer& transfer = *found->second;
    const auto timeout = std::chrono::duration_cast<Duration>(transfer.idleTimeout()).count();
    if (clockNow(Clock::Uptime) - transfer.lastActivity() < timeout) {
        armIdleTimer(transfer);
        return;
    }
    end(identifier, transfer.failure(URLError::TimedOut, "The request timed out."));
}

int SessionCore::onTimer(CURLM*, long milliseconds, void* self) {
    auto* core = static_cast<SessionCore*>(self);
    if (milliseconds == 0) {
        // Due now: run it after the current call returns, without a timer's round trip.
        core->queue_.async([weak = core->weak_from_this()] {
            if (auto s = weak.lock()) s->socketAction(CURL_SOCKET_TIMEOUT, 0);
        });
        if (core->timer_) core->timer_.schedule(Deadline::distantFuture(), Duration::zero());
        return 0;
    }
    if (!core->timer_) {
        core->timer_ = Timer(core->queue_, Clock::Uptime);
        core->timer_.setHandler([weak = core->weak_from_this()] {
            if (auto s = weak.lock()) s->socketAction(CURL_SOCKET_TIMEOUT, 0);
        });
        core->timer_.activate();
    }
    const Deadline when = milliseconds < 0 ? Deadline::distantFuture() : Deadline::after(std::chrono::milliseconds(milliseconds));
    core->timer_.schedule(when, Duration::zero());
    return 0;
}

int SessionCore::onSocket(CURL*, curl_socket_t socket, int what, void* self, void*) {
    static_cast<SessionCore*>(self)->watch(socket, what);
    return 0;
}

// A socket's sources live until curl closes it: a kept connection that curl stops watching
// between tasks is only suspended.
int SessionCore::onCloseSocket(void* self, curl_socket_t socket) {
    auto* core = static_cast<SessionCore*>(self);
    if (auto found = core->sockets_.find(socket); found != core->sockets_.end()) {
        found->second.read.cancel();
        found->second.write.cancel();
        core->sockets_.erase(found);
    }
    return ::close(socket);
}

void SessionCore::watch(curl_socket_t socket, int what) {
    if (what == CURL_POLL_REMOVE && !sockets_.count(socket)) return;
    SocketWatch& w = sockets_[socket];
    if (!w.read) {
        // Both directions are made once, suspended while curl does not want them.
        auto make = [&](Source source, int events) {
            source.setEventHandler([weak = weak_from_this(), socket, events] {
                if (auto s = weak.lock()) s->socketAction(socket, events);
            });
            source.suspend();
            source.activate();
            return source;
        };
        w.read = make(Source::read(common::BorrowedFd(socket), queue_), CURL_CSELECT_IN);
        w.write = make(Source::write(common::BorrowedFd(socket), queue_), CURL_CSELECT_OUT);
    }
    // CURL_POLL_REMOVE wants neither.
    const bool wantRead = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    const bool wantWrite = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    if (wantRead != w.reading) wantRead ? w.read.resume() : w.read.suspend();
    if (wantWrite != w.writing) wantWrite ? w.write.resume() : w.write.suspend();
    w.reading = wantRead;
    w.writing = wantWrite;
}

void SessionCore::socketAction(curl_socket_t socket, int events) {
    checker_.assertCurrent();
    int running = 0;
    curl_multi_socket_action(multi_, socket, events, &running);
    finishedTransfers();
}

void SessionCore::finishedTransfers() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        const CURLcode code = message->data.result;
        Transfer* transfer = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
        if (!transfer) continue;
        curl_multi_remove_handle(multi_, easy);
        auto outcome = transfer->conclude(code);
        if (!outcome) {
            end(transfer->identifier(), common::Unexpected(outcome.error()));
        } else if (*outcome == Transfer::Outcome::Redirect) {
            launch(*transfer);
        } else {
            end(transfer->identifier(), transfer->takeResponse());
        }
    }
}

}  // namespace platform::url::detail
