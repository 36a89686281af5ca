/*
 * Asks the shared device on each call; an answer that is no boolean counts as false.
 */
#include "platform/pushtotalk/PushToTalk.h"

#include "platform/device/Device.h"

namespace platform::pushtotalk {

bool shouldAppBeInstalled() {
    auto answer = device::Device::shared().property(std::string(kPushToTalkProperty));
    return answer && answer->asBool().value_or(false);
}

}  // namespace platform::pushtotalk
