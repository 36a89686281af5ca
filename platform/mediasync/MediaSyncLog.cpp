#include "platform/mediasync/MediaSyncLog.h"

namespace platform::mediasync {

const common::Log& logCategory(int) {
    static const common::Log defaultCategory{"com.tamsor.mediasync", "Default"};
    return defaultCategory;
}

}  // namespace platform::mediasync
