#pragma once
// The process's notifier for the system notifications of the device (the broker's names).

#include "platform/device/Notifier.h"

namespace platform::device {

Notifier& systemNotifier();

}  // namespace platform::device
