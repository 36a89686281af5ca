// The other requester of the alert tests.
//
//   peer show <header>     shows an alert, prints its id on a line of its own, then waits for
//                          ever (until the test ends it)

#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/alerts/AlertRequest.h"

int main(int argc, char** argv) {
    using namespace platform::alerts;
    if (argc != 3 || std::string(argv[1]) != "show") {
        std::fprintf(stderr, "usage: peer show <header>\n");
        return 64;
    }
    Alert alert;
    alert.header = argv[2];
    auto request = show(alert, platform::Queue::serial("alerts-peer"), [](common::Result<AlertResponse>) {});
    if (!request) {
        std::fprintf(stderr, "%s\n", request.error().description().c_str());
        return 1;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(request->id()));
    std::fflush(stdout);
    for (;;) ::pause();
}
