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

}  // namespace iconfetchd
