#pragma once
// The state of a session on its queue: libcurl's multi handle, driven by one dispatch source
// per socket direction and one timer, and the transfers it runs. Internal to URL loading.

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "platform/dispatch/QueueChecker.h"
#include "platform/dispatch/Source.h"
#include "platform/dispatch/Timer.h"
#include "platform/security/ForeignTlsContext.h"
#include "platform/url/Transfer.h"
#include "platform/url/URLSession.h"

namespace platform::url::detail {

class SessionCore : public std::enable_shared_from_this<SessionCore> {
public:
    explicit SessionCore(SessionConfiguration configuration);
    ~SessionCore();

    // Any thread: the work moves to the session's queue.
    std::uint64_t start(Request request, std::optional<std::string> destination, Queue queue,
                        common::Completion<Response> completion);
    void cancel(std::uint64_t identifier);
    void invalidate();

private:
    struct SocketWatch {
        Source read, write;
        bool reading = false, writing = false;
    };

    void begin(std::unique_ptr<Transfer> transfer);
    void launch(Transfer& transfer);
    void end(std::uint64_t identifier, common::Result<Response> result);
    void socketAction(curl_socket_t socket, int events);
    void finishedTransfers();
    void watch(curl_socket_t socket, int what);
    void armIdleTimer(Transfer& transfer);
    void idleTimerFired(std::uint64_t identifier);
    static int onSocket(CURL* easy, curl_socket_t socket, int what, void* self, void* socketData);
    static int onTimer(CURLM* multi, long milliseconds, void* self);
    static int onCloseSocket(void* self, curl_socket_t socket);

    Queue queue_;
    QueueChecker checker_;
    security::ClientTrust trust_;
    CURLM* multi_ = nullptr;
    Timer timer_;
    std::map<curl_socket_t, SocketWatch> sockets_;
    std::map<std::uint64_t, std::unique_ptr<Transfer>> transfers_;
    std::atomic<std::uint64_t> nextIdentifier_{1};
    bool invalidated_ = false;
};

}  // namespace platform::url::detail
