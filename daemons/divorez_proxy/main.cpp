// divorez_proxy: the notification proxy a host starts through brockeld.
//   divorez_proxy      secure mode ("com.tamsor.mobile.divorez_proxy")
//   divorez_proxy -i   insecure mode ("com.tamsor.mobile.insecure_divorez_proxy")

#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "common/log/Log.h"
#include "daemons/divorez_proxy/NotificationProxy.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/servicelog/ServiceLog.h"
#include "platform/firehose/SystemLog.h"

int main(int argc, char** argv) {
    platform::firehose::logToSystemLog();
    static const common::Log log{"com.tamsor.mobile.divorez_proxy", "main"};
    bool insecure = false;
    for (int option; (option = ::getopt(argc, argv, "i")) != -1;) {
        if (option != 'i') {
            log.error("unknown option '%c'\n", static_cast<char>(::optopt));
            return 1;
        }
        insecure = true;
    }
    static platform::Source terminate = platform::Source::signal(SIGTERM, platform::Queue::global());
    terminate.setEventHandler([] {
        platform::servicelog::MOLogWrite(nullptr, 3, "main", "Got SIGTERM, exiting now.\n");
        std::exit(0);
    });
    terminate.activate();
    if (!divorez::NotificationProxy::shared().start(insecure)) return 1;
    platform::dispatchMain();
}
