// tessik [-h|--help] [--threads] [--dq] [--boosts] [process-name|pid]: a report of every task
// of the system, or of those the operand selects. Root only; changes nothing.

#include <getopt.h>

#include <cstdio>
#include <string>

#include "common/core/Time.h"
#include "platform/procinfo/TaskInfo.h"
#include "platform/threadidentity/ThreadIdentity.h"
#include "tools/tessik/TaskReport.h"

namespace {

constexpr const char* kUsage = "usage:\n\ttessik [-h|--help] [--threads] [--dq] [--boosts] [process-name|pid]";

}  // namespace

int main(int argc, char** argv) {
    enum { kThreads = 1, kQueues, kBoosts };
    static const option kOptions[] = {{"help", no_argument, nullptr, 'h'},
                                      {"threads", no_argument, nullptr, kThreads},
                                      {"dq", no_argument, nullptr, kQueues},
                                      {"boosts", no_argument, nullptr, kBoosts},
                                      {nullptr, 0, nullptr, 0}};
    tessik::Options options;
    opterr = 0;  // an unknown option gets the usage alone
    for (int c; (c = ::getopt_long(argc, argv, "h", kOptions, nullptr)) != -1;) {
        if (c == kThreads) options.threads = true;
        else if (c == kQueues) options.dispatchQueues = true;
        else if (c == kBoosts) options.boosts = true;
        else {
            std::printf("%s\n", kUsage);
            // Asked for, the usage is an answer; an option we do not know is a mistake.
            return c == 'h' ? 0 : 64;
        }
    }
    if (optind < argc) options.operand = argv[optind];
    if (platform::threadidentity::effectiveUserId() != 0) {
        std::fprintf(stderr, "tessik: must be run as root\n");
        return 77;
    }
    platform::procinfo::TickTimebase timebase{0, 1};
    if (auto queried = platform::procinfo::tickTimebase()) timebase = *queried;
    else std::fprintf(stderr, "tessik: mach_timebase_info: %s\n", queried.error().description().c_str());
    const std::vector<pid_t> tasks = platform::procinfo::allTasks();
    if (!options.operand) std::printf("num tasks: %d\n\n", static_cast<int>(tasks.size()));
    std::optional<tessik::BoostMap> boosts;
    if (options.boosts) {
        std::string complaint;
        boosts = tessik::boostMap(platform::procinfo::captureStackshot(), complaint);
        if (!boosts) std::fputs(complaint.c_str(), stderr);
    }
    const auto now = static_cast<std::int64_t>(common::nowUnix());
    for (pid_t pid : tasks) {
        auto task = platform::procinfo::readTaskInfo(pid);
        if (!task) continue;
        if (pid == 0) task->name = "kernel_task";
        if (!tessik::selects(options.operand, task->name, pid)) continue;
        std::vector<std::string> warnings;
        std::printf("%s\n", tessik::processReport(*task, options, boosts ? &*boosts : nullptr, now, timebase, &warnings).c_str());
        for (const std::string& warning : warnings) std::fprintf(stderr, "tessik: %s\n", warning.c_str());
    }
    return 0;
}
