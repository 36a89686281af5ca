// FlumexUnzipService: the streaming unzip service, started by the launch service when a client
// of the streaming zip framework connects.

#include "daemons/FlumexUnzipService/UnzipService.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/firehose/SystemLog.h"

int main() {
    platform::firehose::logToSystemLog();
    if (!flumexunzip::UnzipService::shared().start()) return 1;
    platform::dispatchMain();
}
