// kestor_proxy: the installation proxy a host starts through brockeld.

#include "daemons/kestor_proxy/InstallationProxy.h"
#include "platform/dispatch/RunLoop.h"

int main() {
    if (!kestorproxy::InstallationProxy::shared().start()) return 1;
    platform::dispatchMain();
}
