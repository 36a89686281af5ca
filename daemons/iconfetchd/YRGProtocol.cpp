#include "daemons/iconfetchd/YRGProtocol.h"

#include <string>

namespace iconfetchd {

const platform::ipc::ProxyInterface& resourceGrabberInterface() {
    using platform::ipc::ArgumentKind;
    static const platform::ipc::ProxyInterface interface(
        "TikloResourceGrabberWYNXPC",
        {
            {std::string(kGetIconSelector), {{ArgumentKind::String}, {ArgumentKind::Integer}, {ArgumentKind::Real}},
             platform::ipc::CallStyle::WithReply},
        });
    return interface;
}

common::Error resourceGrabberError(std::string_view description) {
    // The key the peers read, and the platform's own, so that logs show the text.
    const common::Value text{std::string(description)};
    return common::Error(std::string(kErrorDomain), 1,
                         common::Dictionary{{"localizedDescription", text}, {std::string(common::kLocalizedDescriptionKey), text}});
}

}  // namespace iconfetchd
