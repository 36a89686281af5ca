#pragma once
// The sharing framework's unlock manager: turning on unlocking of this device with the paired
// phone. The passcode is checked here, against the device's own, and never leaves the wrist;
// the phone is then asked over the paired-device channel kUnlockChannel and answers whether it
// agreed (or why not: kUnlockErrorPhoneLocked while the phone is locked). The completion runs
// on the manager's own queue, once, after the phone's answer, a refused send or kUnlockReplyTimeout
// without an answer. Thread-safe.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/core/Result.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Timer.h"

namespace platform::companion {
class Service;
}

namespace platform::sharing {

inline constexpr const char* kUnlockChannel = "com.tamsor.sharing.unlock";
inline constexpr const char* kUnlockErrorDomain = "SFUnlockErrorDomain";
inline constexpr std::int64_t kUnlockErrorWrongPasscode = 101;
inline constexpr std::int64_t kUnlockErrorPhoneLocked = 102;
inline constexpr std::int64_t kUnlockErrorNoAnswer = 103;
inline constexpr double kUnlockReplyTimeout = 30;

// The request the wrist sends ({"Request": kEnableUnlockRequest, "FromKey": bool}) and the
// phone's answer ({"Success": bool, "ErrorCode": integer when not}).
inline constexpr const char* kEnableUnlockRequest = "EnableUnlock";

class UnlockManager {
public:
    using Completion = std::function<void(bool success, std::optional<common::Error> error)>;

    static UnlockManager& sharedUnlockManager();

    void enableUnlockWithDevice(const std::string& device, bool fromKey, const std::string& passcode, Completion completion);

private:
    struct Delegate;
    UnlockManager();
    common::Result<void> attach();
    void answered(const std::string& request, const common::Dictionary& answer);
    void finish(const std::string& request, bool success, std::optional<common::Error> error);

    Queue queue_;
    std::shared_ptr<Delegate> delegate_;
    std::unique_ptr<companion::Service> service_;
    struct Pending {
        Completion completion;
        Timer timeout;
    };
    std::map<std::string, Pending> pending_;  // by request identifier, on queue_
};

}  // namespace platform::sharing
