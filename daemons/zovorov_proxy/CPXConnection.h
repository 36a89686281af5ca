#pragma once
// One relayed stream: the local service's TCP connection and the device stream to the phone.
// Each direction reads with a read source and writes what it read without waiting; what the
// other side has no room for waits for a write source, the direction's reading paused
// meanwhile, so neither a slow side nor the other direction is ever blocked on. Runs until
// either side ends; each side's completion runs once when it is torn down.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/core/Fd.h"
#include "platform/companion/DeviceConnection.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"

namespace zovorov {

class CPXConnection : public std::enable_shared_from_this<CPXConnection> {
public:
    CPXConnection(std::shared_ptr<platform::companion::DeviceConnection> device, common::UniqueFd local,
                  std::function<void()> localCompletion, std::function<void()> bridgeCompletion, std::string serviceName,
                  std::uint32_t servicePort);
    // Starts both directions; logs each step when `logSteps`, with the bytes when `logData`.
    void start(bool logSteps, bool logData);

private:
    struct Direction {
        common::BorrowedFd from, to;
        const char* name = "";
        platform::Source read, write;
        bool writing = false;  // the write source is armed, the read source suspended
        std::vector<std::uint8_t> pending;
        std::size_t sent = 0;
    };
    // Reads what `d.from` has and passes it on; false once the stream has ended.
    bool readable(Direction& d);
    // Writes what waits for `d.to`; false when the stream cannot go on.
    bool writable(Direction& d);
    void teardown();

    std::shared_ptr<platform::companion::DeviceConnection> device_;
    common::UniqueFd local_;
    std::function<void()> localCompletion_, bridgeCompletion_;
    std::string serviceName_;
    std::uint32_t servicePort_;
    bool logSteps_ = false, logData_ = false, done_ = false;
    platform::Queue queue_ = platform::Queue::serial("com.tamsor.zovorov_proxy.connection");
    Direction toPhone_, toLocal_;
};

}  // namespace zovorov
