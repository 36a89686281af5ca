// TrustPromptRelay: started by the launch service when an app sends it trust information.

#include "daemons/TrustPromptRelay/CertUIRelay.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/firehose/SystemLog.h"

int main() {
    platform::firehose::logToSystemLog();
    if (!trustrelay::CertUIRelay::shared().start()) return 1;
    platform::dispatchMain();
}
