#pragma once
// The reverse proxy's socket object: one per connection or listener, backed by a kind (a plain
// descriptor, a host-link connection, a host-link service listener), with event delivery, the
// proxy's length-prefixed dictionary frames (4-byte little-endian length, a property list of
// at most 1 MiB), traffic statistics and a two-way exchange between two sockets.

#include <sys/types.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Fd.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/SectionLock.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/dispatch/Source.h"

namespace hostlink {
struct brockel_connection;
}

namespace oberin {

inline constexpr int kEventBytesAvailable = 2;
inline constexpr int kEventErrorOccurred = 8;
inline constexpr int kEventEndEncountered = 16;
inline constexpr std::uint32_t kMaxDictionaryFrame = 1 << 20;

class RPSocket;
using RPSocketRef = std::shared_ptr<RPSocket>;

class RPSocket : public std::enable_shared_from_this<RPSocket> {
public:
    using Callback = std::function<void(const RPSocketRef& socket, int event)>;
    virtual ~RPSocket();

    static RPSocketRef RPSocketCreateWithFD(common::UniqueFd descriptor);
    static RPSocketRef RPSocketCreateForConnection(hostlink::brockel_connection* connection);
    static RPSocketRef RPSocketCreateForService(const std::string& serviceName);
    // Accepts one connection, holding a process transaction until the new socket goes.
    static RPSocketRef RPSocketCreateAccepted(const RPSocketRef& listener, std::int64_t timeoutNanos);

    void setName(std::string name);
    std::string description() const;
    void setCallback(Callback callback);
    void setDispatchQueue(std::optional<platform::Queue> queue);
    void schedule();
    void unschedule();
    void invalidate();
    // cancel, then invalidate: how every socket is closed.
    void close();

    ssize_t RPSocketRead(void* buffer, std::size_t length);
    bool RPSocketReadBuffer(void* buffer, std::size_t length);
    bool RPSocketReceiveExpectedMessage(const char* text);
    std::optional<common::Value> RPSocketReadDictionary();
    bool RPSocketWrite(const void* bytes, std::size_t length);
    bool RPSocketWriteDictionary(const common::Value& dictionary);
    static void RPSocketExchangeData(const RPSocketRef& a, const RPSocketRef& b);
    std::optional<common::Dictionary> RPSocketCopyEntitlements() { return copyPeerEntitlements(); }
    int RPSocketGetPort() { return get_port(); }
    void reset_stats();

    // Kind operations.
    virtual ssize_t read(void* buffer, std::size_t length) = 0;
    virtual ssize_t write(const void* bytes, std::size_t length) = 0;
    virtual void suspend() = 0;
    virtual void resume() = 0;
    virtual void cancel() = 0;
    virtual std::string copyKindDescription() const = 0;
    virtual RPSocketRef accept(std::int64_t timeoutNanos) = 0;
    virtual int get_port() { return 0; }
    virtual std::optional<common::Dictionary> copyPeerEntitlements() { return std::nullopt; }

protected:
    void deliver(int event);

private:
    static void ExchangeDataHelper(const RPSocketRef& socket, int event, const RPSocketRef& peer);

    platform::SectionLock lock_;
    std::string name_;
    Callback callback_;
    std::optional<platform::Queue> queue_;
    bool invalidated_ = false;
    bool holdsTransaction_ = false;
    int scheduleCount_ = 0;
    std::vector<std::uint8_t> exchangeBuffer_;
    std::atomic<std::uint64_t> bytesRead_{0}, bytesWritten_{0};
};

}  // namespace oberin
