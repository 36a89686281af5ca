/*
 * Drains a non-blocking descriptor whenever a dispatch source reports it readable, passing the
 * bytes on until the stream ends, fails or is cancelled. The constructor sets up a shared State,
 * the handlers are stored in it, and start() ties it to a source whose events run readReady(). The
 * ended flag is the one mark of a stopped reader, and end() sets it while cancelling the source.
 */
#include "platform/playactivity/StreamReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/dispatch/Source.h"

namespace platform::playactivity {

namespace {
constexpr std::size_t kChunkSize = 256 * 1024;
}  // namespace

struct StreamReader::State : std::enable_shared_from_this<State> {
    common::UniqueFd stream;
    Queue queue;
    Source source;
    // Reused by the next read, so a span given to onData holds good only during that call.
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kChunkSize);
    std::function<void(std::span<const std::uint8_t>)> onData;
    std::function<void()> onFinished;
    std::function<void(common::Error)> onError;
    bool ended = false;

    void end() {
        ended = true;
        source.cancel();
    }

    void readReady() {
        if (ended) return;
        for (;;) {
            const ssize_t n = ::read(stream.get(), buffer.data(), buffer.size());
            if (n > 0) {
                if (onData) onData(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
                if (ended) return;
                continue;
            }
            if (n == 0) {
                // The reader is already ended when the callback runs, so no later event reads
                // again.
                end();
                if (onFinished) onFinished();
                return;
            }
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            // Saved first, since cancelling the source may change errno.
            const int failure = errno;
            end();
            if (onError) onError(common::Error::posix(failure, "reading the stream"));
            return;
        }
    }
};

StreamReader::StreamReader(common::UniqueFd stream, Queue queue) : state_(std::make_shared<State>()) {
    state_->stream = std::move(stream);
    state_->queue = std::move(queue);
    const int flags = ::fcntl(state_->stream.get(), F_GETFL);
    // Without O_NONBLOCK the loop in readReady() would block the queue once the stream ran dry,
    // instead of returning on EAGAIN.
    if (flags >= 0) ::fcntl(state_->stream.get(), F_SETFL, flags | O_NONBLOCK);
}

StreamReader::~StreamReader() { cancel(); }

void StreamReader::setDataReadHandler(std::function<void(std::span<const std::uint8_t>)> handler) { state_->onData = std::move(handler); }
void StreamReader::setFinishedReadingHandler(std::function<void()> handler) { state_->onFinished = std::move(handler); }
void StreamReader::setErrorHandler(std::function<void(common::Error)> handler) { state_->onError = std::move(handler); }

void StreamReader::start() {
    state_->source = Source::read(state_->stream.borrow(), state_->queue);
    std::weak_ptr<State> weak = state_;
    // The state (and so the descriptor) outlives the source: the cancel handler holds it.
    state_->source.setCancelHandler([keep = state_] {});
    // A weak reference, so a queued event alone does not keep the state alive.
    state_->source.setEventHandler([weak] {
        if (auto state = weak.lock()) state->readReady();
    });
    state_->source.activate();
}

void StreamReader::cancel() {
    // The block owns the state, so the destructor can return before it runs. Checking ended avoids
    // a second cancel after the stream finished.
    state_->queue.async([state = state_] {
        if (!state->ended) state->end();
    });
}

}  // namespace platform::playactivity
