// OberinReverseProxy: the reverse proxy, started by the launch service for its local sockets and
// by brockeld for its host's connections.

#include "daemons/OberinReverseProxy/ReverseProxy.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/firehose/SystemLog.h"

int main() {
    platform::firehose::logToSystemLog();
    if (auto failed = oberin::ReverseProxy::shared().start()) return *failed;
    platform::dispatchMain();
}
