#include "platform/shell/ScreenState.h"

#include "platform/device/Device.h"
#include "platform/shell/DisplayLayout.h"
#include "platform/shell/ShellFeeds.h"
#include "platform/simfeed/Feed.h"

namespace platform::shell {

bool isScreenLocked() {
    auto state = device::Device::shared().lockState();
    return state && state->locked;
}

std::optional<std::string> frontmostApplicationDisplayIdentifier() {
    auto records = simfeed::records(detail::kDisplayLayoutFeed);
    if (!records) return std::nullopt;
    for (auto record = records->rbegin(); record != records->rend(); ++record) {
        auto layout = DisplayLayout::fromValue(*record);
        if (!layout || layout->displayType != kDisplayTypeMain) continue;
        for (const auto& element : layout->elements)
            if (element.layoutRole == kLayoutRolePrimary && element.isApplicationElement && element.bundleIdentifier)
                return element.bundleIdentifier;
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace platform::shell
