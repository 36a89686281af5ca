#pragma once
// One request of the helper's protocol: its operation read from the message, run inside the
// exception guard (error 4 "Got exception: %@ : %@"; an internal build crashes with the
// report instead), and answered once.

#include "daemons/KestorHelperService/KestorHelperService.h"
#include "platform/ipc/Message.h"

namespace kestor::helper {

void handleRequest(KestorHelperService& service, const platform::ipc::Message& request);

}  // namespace kestor::helper
