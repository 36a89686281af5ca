#pragma once
// The push daemon's process, once its command line is read: logs, clocks, check-in, the
// daemon on the main loop until it is idle. `makeService` makes the paired-device channel the
// push proxy runs on (none: the platform's).

#include "daemons/zepd/proxy/ZEPWYNService.h"

namespace zepd {

int ZEPRunDaemon(ZEPWYNServiceMaker makeService);

}  // namespace zepd
