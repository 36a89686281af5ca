// The tests' logging process: an ordinary program that logs through the platform log client.
//   quessardd_test_logger TEXT
// Every 10 ms logs "TEXT default N", "TEXT info N" and "TEXT debug N" (subsystem
// "com.example.live", category "test") at those levels, until it is ended.

#include <chrono>
#include <string>
#include <thread>

#include "common/log/Log.h"
#include "platform/firehose/SystemLog.h"

int main(int argc, char** argv) {
    if (argc != 2) return 64;
    platform::firehose::logToSystemLog();
    const common::Log log{"com.example.live", "test"};
    const std::string text = argv[1];
    for (unsigned long n = 0;; ++n) {
        log.notice("%{public}s default %lu", text, n);
        log.info("%{public}s info %lu", text, n);
        log.debug("%{public}s debug %lu", text, n);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
