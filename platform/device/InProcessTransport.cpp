// The Device transport to a Simulator in the same process (unit tests of daemons).

#include <unistd.h>

#include <future>

#include "platform/device/DeviceTransport.h"
#include "platform/device/Simulator.h"

namespace platform::device {

namespace {

// Stands for this process as a client of the simulator. Both of the simulator's calls end in the
// same Events object; an event is dispatched with no completion and a question with one, and that
// is the only difference between them.
class InProcessClient final : public SimulatorClient {
public:
    explicit InProcessClient(std::shared_ptr<Device::Events> events) : events_(std::move(events)) {}
    pid_t pid() const override { return ::getpid(); }
    bool mayControl() const override { return true; }
    void deliver(common::Value event) override { events_->dispatch(std::move(event), std::nullopt); }
    void ask(common::Value question, common::Completion<common::Value> answer) override {
        events_->dispatch(std::move(question), std::move(answer));
    }

private:
    std::shared_ptr<Device::Events> events_;
};

class InProcessTransport final : public Device::Transport {
public:
    explicit InProcessTransport(Simulator& simulator) : simulator_(simulator) {}
    ~InProcessTransport() override {
        // Only a started transport has an id to detach. The detach runs on the simulator's queue,
        // as attach and handle do, and sync holds the destructor until it is done.
        if (attached_) simulator_.queue().sync([&] { simulator_.detach(id_); });
    }

    void start(std::shared_ptr<Device::Events> events) override {
        // sync rather than async: id_ must be set before start() returns, because request() passes
        // it to the simulator.
        simulator_.queue().sync([&] { id_ = simulator_.attach(std::make_shared<InProcessClient>(std::move(events))); });
        attached_ = true;
    }

    std::filesystem::path stateDir() const override { return simulator_.stateDir(); }

    common::Result<common::Value> request(common::Value request) override {
        // Shared, so that the reply may come after the queued block has returned; the caller waits
        // in future.get() until it does.
        auto promise = std::make_shared<std::promise<common::Result<common::Value>>>();
        auto future = promise->get_future();
        simulator_.queue().async([this, request = std::move(request), promise]() mutable {
            simulator_.handle(id_, std::move(request),
                              [promise](common::Result<common::Value> reply) { promise->set_value(std::move(reply)); });
        });
        ScopedBlockingWait blocking;
        return future.get();
    }

private:
    // Not owned: the simulator must outlive the transport, whose destructor still uses it.
    Simulator& simulator_;
    Simulator::ClientId id_ = 0;
    bool attached_ = false;
};

}  // namespace

std::unique_ptr<Device::Transport> makeInProcessTransport(Simulator& simulator) {
    return std::make_unique<InProcessTransport>(simulator);
}

}  // namespace platform::device
