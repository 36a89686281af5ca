#pragma once
// The phone's side of unlocking the wrist with the phone (platform/sharing): the next request on
// the unlock channel answered with success, or with an error code (102: the phone is locked).

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/sharing/UnlockManager.h"
#include "tests/peers/phone/PhonePeer.h"

namespace peers::phone {

// The phone attached to platform::sharing::kUnlockChannel answers the next request; none when
// no request came within `wait`.
inline std::optional<platform::companion::IncomingMessage> answerUnlockRequest(PhonePeer& phone, std::int64_t errorCode = 0,
                                                                               std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    return phone.awaitAndRespond(
        [](const platform::companion::IncomingMessage& m) {
            auto request = m.message.find("Request");
            return request != m.message.end() && request->second.stringOr("") == platform::sharing::kEnableUnlockRequest;
        },
        [errorCode](const platform::companion::IncomingMessage&) {
            common::Dictionary answer{{"Success", errorCode == 0}};
            if (errorCode != 0) answer["ErrorCode"] = errorCode;
            return answer;
        },
        wait);
}

}  // namespace peers::phone
