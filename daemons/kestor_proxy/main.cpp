// kestor_proxy: the installation proxy a host starts through brockeld.

#include "daemons/kestor_proxy/InstallationProxy.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/firehose/SystemLog.h"

int main() {
    platform::firehose::logToSystemLog();
    if (!kestorproxy::InstallationProxy::shared().start()) return 1;
    platform::dispatchMain();
}
