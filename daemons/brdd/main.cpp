// brdd: the file service a host starts through brockeld.
//   brdd        serves the Media folder ("com.tamsor.brdd")
//   brdd -r     serves the crash reports ("com.tamsor.crashreportcopymobile")

#include <csignal>
#include <cstdio>
#include <cstring>

#include "daemons/brdd/FileServiceDaemon.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/firehose/SystemLog.h"

int main(int argc, char** argv) {
    platform::firehose::logToSystemLog();
    std::signal(SIGPIPE, SIG_IGN);
    bool crashReporter = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-r") == 0 || std::strcmp(argv[i], "--crash-reporter") == 0) {
            crashReporter = true;
            continue;
        }
        std::fprintf(stderr, "usage: brdd [-r]\n");
        std::fprintf(stderr, "  -r | --crash-reporter      : run brdd for crash reporter\n");
        return 1;
    }
    if (auto failed = brdd::FileServiceDaemon::shared().start(crashReporter)) return *failed;
    platform::dispatchMain();
}
