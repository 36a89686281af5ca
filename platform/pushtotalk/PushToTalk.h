#pragma once
// The push-to-talk shared framework's app monitor: whether the device should have the
// push-to-talk app. Answered by the device's property kPushToTalkProperty (a boolean of the
// profile; false when it is missing or the device cannot be asked).

#include <string_view>

namespace platform::pushtotalk {

inline constexpr std::string_view kPushToTalkProperty = "PushToTalkAppSupported";

bool shouldAppBeInstalled();

}  // namespace platform::pushtotalk
