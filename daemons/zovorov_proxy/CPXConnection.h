#pragma once
// One relayed stream: the local service's TCP connection and the device stream to the phone,
// each direction a read source that moves what arrives to the other side, until either side
// ends; each side's completion runs once when it is torn down.

#include <functional>
#include <memory>
#include <string>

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
    // Moves one chunk from `from` to `to`; false once the stream has ended.
    bool move(int from, int to, const char* direction);
    void teardown();

    std::shared_ptr<platform::companion::DeviceConnection> device_;
    common::UniqueFd local_;
    std::function<void()> localCompletion_, bridgeCompletion_;
    std::string serviceName_;
    std::uint32_t servicePort_;
    bool logSteps_ = false, logData_ = false, done_ = false;
    platform::Queue queue_ = platform::Queue::serial("com.tamsor.zovorov_proxy.connection");
    platform::Source localRead_, bridgeRead_;
};

}  // namespace zovorov
