#pragma once
// Scalable pipes: Bluetooth LE data channels a central opens to a named endpoint the wrist
// process registered. The manager reports the radio's power state once after creation,
// registers and unregisters endpoints, and hears pipes connect and disconnect; a pipe's output
// stream writes what the pipe takes at once (possibly less than offered, never blocking) and
// reports space available, errors and the far end closing on the queue it is scheduled on. Use
// them from the queue given at creation (the main queue without one).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>
#include <optional>
#include <string>

#include "common/core/Error.h"
#include "common/core/Fd.h"
#include "platform/bluetooth/PeripheralManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"

namespace platform::bluetooth {

class OutputStream;
class ScalablePipe;
class ScalablePipeManager;

enum class StreamEvent : std::uint32_t { OpenCompleted = 1, HasBytesAvailable = 2, HasSpaceAvailable = 4, ErrorOccurred = 8, EndEncountered = 16 };
enum class StreamStatus : std::uint32_t { NotOpen = 0, Opening = 1, Open = 2, Reading = 3, Writing = 4, AtEnd = 5, Closed = 6, Error = 7 };

class StreamDelegate {
public:
    virtual ~StreamDelegate() = default;
    virtual void streamHandleEvent(OutputStream& stream, StreamEvent event) = 0;
};

class OutputStream : public std::enable_shared_from_this<OutputStream> {
public:
    OutputStream(common::UniqueFd socket, std::size_t maxWrite);
    ~OutputStream();

    void setDelegate(std::weak_ptr<StreamDelegate> delegate) { delegate_ = std::move(delegate); }
    // Events run on `queue`; call before open().
    void scheduleIn(Queue queue) { queue_ = std::move(queue); }
    void removeFromQueue() { queue_.reset(); }
    void open();
    // Bytes taken (at most the pipe's packet budget, 0 when full), or -1 on an error.
    long write(const std::uint8_t* bytes, std::size_t length);
    void close();
    StreamStatus streamStatus() const { return status_; }
    const std::optional<common::Error>& streamError() const { return error_; }
    // Runs once when the far end closes (after EndEncountered is told).
    void setHangupHandler(std::function<void()> handler) { hangupHandler_ = std::move(handler); }

private:
    void armForSpace();
    void postSpace();
    void notify(StreamEvent event);
    void fail(common::Error error);

    std::shared_ptr<common::UniqueFd> socket_;
    std::size_t maxWrite_;
    std::optional<Queue> queue_;
    std::weak_ptr<StreamDelegate> delegate_;
    StreamStatus status_ = StreamStatus::NotOpen;
    std::optional<common::Error> error_;
    Source writable_;
    Source hangup_;
    bool spaceArmed_ = false;
    bool spacePosted_ = false;
    std::function<void()> hangupHandler_;
};

class ScalablePipe {
public:
    ScalablePipe(std::string name, Central peer, std::shared_ptr<OutputStream> output)
        : name_(std::move(name)), peer_(std::move(peer)), output_(std::move(output)) {}
    const std::string& name() const { return name_; }
    const Central& peer() const { return peer_; }
    const std::shared_ptr<OutputStream>& output() const { return output_; }

private:
    std::string name_;
    Central peer_;
    std::shared_ptr<OutputStream> output_;
};

class ScalablePipeManagerDelegate {
public:
    virtual ~ScalablePipeManagerDelegate() = default;
    virtual void scalablePipeManagerDidUpdateState(ScalablePipeManager& manager) = 0;
    virtual void scalablePipeManagerDidRegisterEndpoint(ScalablePipeManager&, const std::string& /*name*/,
                                                        const std::optional<common::Error>&) {}
    virtual void scalablePipeManagerDidUnregisterEndpoint(ScalablePipeManager&, const std::string& /*name*/) {}
    virtual void scalablePipeManagerPipeDidConnect(ScalablePipeManager&, const std::shared_ptr<ScalablePipe>& pipe) = 0;
    virtual void scalablePipeManagerPipeDidDisconnect(ScalablePipeManager&, const std::shared_ptr<ScalablePipe>& pipe,
                                                      const std::optional<common::Error>& error) = 0;
};

class ScalablePipeManager : public std::enable_shared_from_this<ScalablePipeManager> {
public:
    static std::shared_ptr<ScalablePipeManager> create(std::weak_ptr<ScalablePipeManagerDelegate> delegate,
                                                       std::optional<Queue> queue = std::nullopt);
    ~ScalablePipeManager();

    ManagerState state() const { return state_; }
    void setDelegate(std::weak_ptr<ScalablePipeManagerDelegate> delegate) { delegate_ = std::move(delegate); }
    void registerEndpoint(const std::string& name, std::int64_t type, std::int64_t priority);
    // Each registered endpoint is told unregistered.
    void unregisterAllEndpoints();

private:
    ScalablePipeManager(std::weak_ptr<ScalablePipeManagerDelegate> delegate, Queue queue);
    void start();
    void handle(const std::string& event, const common::Value& body);
    void onDelegateQueue(std::function<void(ScalablePipeManager&)> call);
    std::shared_ptr<ScalablePipeManagerDelegate> delegate() const { return delegate_.lock(); }

    Queue queue_;
    std::unique_ptr<RadioConnection> radio_;
    std::weak_ptr<ScalablePipeManagerDelegate> delegate_;
    ManagerState state_ = ManagerState::Unknown;
    std::vector<std::string> endpoints_;
};

}  // namespace platform::bluetooth
