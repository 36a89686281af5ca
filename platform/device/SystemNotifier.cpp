#include "platform/device/SystemNotifier.h"

namespace platform::device {

// FIXME: post and observe through the system's notification broker once its client library
// is in the tree; until then the names reach only observers in the same process.
Notifier& systemNotifier() {
    static InProcessNotifier* notifier = new InProcessNotifier;
    return *notifier;
}

}  // namespace platform::device
