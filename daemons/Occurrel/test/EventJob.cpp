// A job for the host's end-to-end tests: records each event of a stream into a file and,
// when asked to hold, keeps the events (so their replies wait) until a notification releases
// them.
//
//   occurrel-test-job <stream> <record file, host path> [hold]
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/events/EventStreamHandler.h"
#include "platform/notify/Notify.h"

namespace {

constexpr const char* kReleaseNotification = "com.example.occurrel.release";

std::vector<platform::events::LaunchEvent> gHeld;  // on the job's queue only

void record(const std::string& file, const std::string& line) {
    std::ofstream(file, std::ios::app) << line << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string stream = argv[1], file = argv[2];
    const bool hold = argc > 3 && std::string(argv[3]) == "hold";
    platform::Queue queue = platform::Queue::serial("occurrel.testjob");
    auto released = platform::notify::registerHandler(kReleaseNotification, queue, [file] {
        gHeld.clear();
        record(file, "released");
    });
    if (!released) return 3;
    auto set = platform::events::setEventStreamHandler(stream, queue, [file, hold](const platform::events::LaunchEvent& event) {
        if (hold) gHeld.push_back(event);
        record(file, "event " + event.payload().description());
    });
    if (!set) return 4;
    for (;;) ::pause();
}
