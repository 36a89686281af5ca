// Stands in for the proxy daemon in the plug-in's end-to-end tests: at each start it records
// its pid, subscribes to the maintainer's stream with a pipe (a FIFO opened for reading) that
// should relaunch it when readable, and to the agent's stream with its pid; every maintainer
// event it receives is recorded with whether it carried that pipe. When asked, the first
// maintainer event (proof that the plug-in is up, however long it took to load) makes it set a
// resurrection date that many seconds ahead, recorded as "resurrection set".
//
//   wexmoor-test-daemon <FIFO, host path> <record file, host path> [<seconds to resurrection>]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "common/core/Time.h"
#include "platform/events/EventStreamHandler.h"
#include "platform/ipc/FileDescriptor.h"

namespace {

constexpr const char* kMaintainerStream = "com.tamsor.wexmoor.file-descriptor-maintainer";
constexpr const char* kAgentStream = "com.tamsor.wexmoor";

void record(const std::string& file, const std::string& line) { std::ofstream(file, std::ios::app) << line << "\n"; }

bool sameFile(int a, int b) {
    struct stat sa{}, sb{};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string fifo = argv[1], file = argv[2];
    // Read-write, so the FIFO always has a writer and reads as readable only when written.
    int pipe = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (pipe < 0) return 3;
    record(file, "started " + std::to_string(::getpid()));

    const std::optional<long long> resurrectIn = argc > 3 ? std::optional(std::stoll(argv[3])) : std::nullopt;
    bool resurrectionSet = false;
    platform::Queue queue = platform::Queue::serial("wexmoor.testdaemon");
    auto handled = platform::events::setEventStreamHandler(kMaintainerStream, queue, [file, pipe, resurrectIn, &resurrectionSet](const platform::events::LaunchEvent& event) {
        const common::Array* handles = event.payload().arrayAt("FileHandles");
        bool carriesPipe = false;
        for (const common::Value& handle : handles ? *handles : common::Array{}) {
            const common::Value* fd = handle.find("Handle");
            const auto* descriptor = fd ? platform::ipc::fileDescriptorIn(*fd) : nullptr;
            carriesPipe = carriesPipe || (descriptor && sameFile(descriptor->borrow().get(), pipe));
        }
        record(file, std::string("event pipe=") + (carriesPipe ? "yes" : "no"));
        if (resurrectIn && !resurrectionSet) {
            const auto date = static_cast<std::int64_t>(common::now().seconds) + *resurrectIn;
            common::Dictionary agent{{"PID", common::Value::int64(::getpid())}, {"ResurrectionDate", common::Value::int64(date)}};
            resurrectionSet = platform::events::setEvent(kAgentStream, "agent", common::Value(std::move(agent))).has_value();
            if (resurrectionSet) record(file, "resurrection set");
        }
    });
    if (!handled) return 4;

    common::Dictionary handle{{"Handle", platform::ipc::FileDescriptor::value(common::UniqueFd(::dup(pipe)))},
                              {"LaunchOwnerWhenReadable", true}};
    auto kept = platform::events::setEvent(kMaintainerStream, "handles",
                                           common::Value(common::Dictionary{{"FileHandles", common::Array{handle}}}));
    common::Dictionary agent{{"PID", common::Value::int64(::getpid())}};
    auto watched = platform::events::setEvent(kAgentStream, "agent", common::Value(std::move(agent)));
    if (!kept || !watched) return 5;
    record(file, "subscribed");
    for (;;) ::pause();
}
