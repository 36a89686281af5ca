#pragma once
// The process's notifier for the device's system notifications: the device's broker.

#include "platform/device/Notifier.h"

namespace platform::device {

Notifier& systemNotifier();

}  // namespace platform::device
