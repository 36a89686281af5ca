// Relvane: the diagnostics relay a host starts through brockeld (a one-shot job).

#include "daemons/Relvane/DiagnosticsRelay.h"
#include "platform/firehose/SystemLog.h"

int main() {
    platform::firehose::logToSystemLog();
    relvane::DiagnosticsRelay::shared().run();
    return 0;
}
