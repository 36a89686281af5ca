// Directory size over 10,000 files (the daemon's walk and a bare fstatat walk), and one usage
// request answered through the in-process link broker (the convention's decode, work queue and
// response) against a raw data echo of the same bytes over the same link.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/fs/DeviceRoot.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/tiklosystemsettingsd/YSSBraskServer.h"
#include "libs/messages/systemsettings/SystemSettingsUsage.msg.h"
#include "libs/pairedmessaging/PairedMessenger.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/dispatch/Semaphore.h"
#include "tests/peers/phone/InProcessLink.h"

namespace {

// The first two benchmarks size the same kind of tree, one by its device path through the daemon's
// function and one by its host path through bareWalk. The other two share roundTrips, where a
// phone end sends one message and waits for the answer before sending the next, so an iteration is
// the latency of a single exchange. A flag picks who answers: a PairedMessenger with a handler for
// the request type, or a Wrist that sends the data back.
constexpr const char* kTree = "/private/var/mobile/Media/BenchTree";

// The path resolves under the current device root, so callers create their root first. A tree that
// already exists is left as it is.
void makeTree() {
    const auto root = common::fs::hostPath(kTree);
    if (std::filesystem::exists(root)) return;
    for (int folder = 0; folder < 100; ++folder) {
        const auto dir = root / ("d" + std::to_string(folder));
        std::filesystem::create_directories(dir);
        // A file's size is the sum of its two numbers: d3/f7 holds 10 bytes and d0/f0 is empty.
        // The whole tree comes to 990,000 bytes.
        for (int file = 0; file < 100; ++file) std::ofstream(dir / ("f" + std::to_string(file))) << std::string(folder + file, 'x');
    }
}

// Adds up the lengths of regular files, not the disk blocks they occupy. Each level opens its
// directory relative to the parent's descriptor, so one descriptor stays open per level of depth.
// A directory that cannot be opened counts as 0.
std::uint64_t bareWalk(int parent, const char* name) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    // The stream takes over the descriptor, so closedir closes it too, and fd must stay open until
    // then for the fstatat calls.
    DIR* dir = ::fdopendir(fd);
    std::uint64_t total = 0;
    while (dirent* entry = ::readdir(dir)) {
        // Following either of these entries would make the recursion go round without end.
        if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, "..")) continue;
        struct stat st {};
        // A symbolic link is reported as itself, so it is neither a file nor a directory below and
        // adds nothing. An entry that vanished since it was listed is skipped.
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode)) total += static_cast<std::uint64_t>(st.st_size);
        if (S_ISDIR(st.st_mode)) total += bareWalk(fd, entry->d_name);
    }
    ::closedir(dir);
    return total;
}

void BM_DaemonDirectorySize(benchmark::State& state) {
    common::testing::TempDeviceRoot root;
    makeTree();
    for (auto _ : state) benchmark::DoNotOptimize(tiklosystemsettingsd::YSSBraskServer::sizeOfDirectoryAtPath(kTree));
}
BENCHMARK(BM_DaemonDirectorySize)->Unit(benchmark::kMillisecond);

void BM_BareFstatatWalk(benchmark::State& state) {
    common::testing::TempDeviceRoot root;
    makeTree();
    const auto host = common::fs::hostPath(kTree);
    for (auto _ : state) benchmark::DoNotOptimize(bareWalk(AT_FDCWD, host.c_str()));
}
BENCHMARK(BM_BareFstatatWalk)->Unit(benchmark::kMillisecond);

constexpr const char* kChannel = "com.tamsor.private.ferrit.systemsettings";

// The wrist's end: a usage request answered on a work queue with a response of `bytes` bytes,
// or every data message echoed.
struct Wrist : platform::companion::ServiceDelegate {
    common::Bytes response;
    // Set only for the raw echo; with the convention it stays null and the messenger answers
    // instead.
    std::unique_ptr<platform::companion::Service> raw;
    void incomingData(platform::companion::Service& service, const common::Bytes& data,
                      const platform::companion::MessageContext&) override {
        (void)service.sendData(data, {std::string(platform::companion::kDefaultPairedDevice)}, platform::companion::kPriorityUrgent, {});
    }
};

void roundTrips(benchmark::State& state, bool convention) {
    common::testing::TempDeviceRoot root;
    auto link = peers::phone::InProcessLink::start();
    if (!link) return state.SkipWithError("no link");
    auto phone = (*link)->connectPhone(kChannel);
    if (!phone) return state.SkipWithError("no phone");
    auto wrist = std::make_shared<Wrist>();
    systemsettings::YSSUsageRespMsg response;
    for (int i = 0; i < 50; ++i) {
        auto app = std::make_shared<systemsettings::YSSUsageRespMsgAppUsage>();
        app->setName("Application " + std::to_string(i));
        app->setBundleIdentifier("com.example.app" + std::to_string(i));
        app->setBundleVersion("1.0");
        response.addAppUsages(app);
    }
    // Serialized once before the timing, then used as the convention's answer and as the raw
    // message, so both kinds of answer have the same length.
    const common::Bytes responseBytes = response.data();
    const auto queue = platform::Queue::serial("bench.wyn");
    const auto work = platform::Queue::serial("bench.usage");
    std::shared_ptr<pairedmessaging::PairedMessenger> messenger;
    if (convention) {
        pairedmessaging::MessageTypeTable types;
        // Type 1 must match both the handler's number and the type the phone sends below.
        types.add<systemsettings::YSSUsageReqMsg>(1).add<systemsettings::YSSUsageRespMsg>(2);
        static constexpr common::Log kBenchLog{"com.tamsor.bench", "systemsettings"};
        messenger = std::make_shared<pairedmessaging::PairedMessenger>(
            pairedmessaging::PairedMessenger::Options{kChannel, types, platform::companion::kPriorityUrgent, queue}, kBenchLog);
        // The handler is kept by the messenger, so it captures a plain pointer; a shared one would
        // have the messenger keep itself alive.
        auto* m = messenger.get();
        (void)messenger->start({}, [&](pairedmessaging::PairedMessenger& service) {
            // The queue and the bytes are captured by value because the handler runs later, once
            // per request.
            service.setHandler(1, [m, work, responseBytes](const pairedmessaging::Envelope& envelope) {
                if (!m->decodeRequest<systemsettings::YSSUsageReqMsg>(envelope)) return;
                // The stored bytes are parsed into a message again for each request, on the work
                // queue, so that cost is part of the measured time.
                m->respondOn(work, envelope, false, [responseBytes] {
                    return std::static_pointer_cast<platform::pb::Message>(systemsettings::YSSUsageRespMsg::fromData(responseBytes));
                });
            });
        });
    } else {
        wrist->raw = platform::companion::Service::create(kChannel);
        (void)wrist->raw->addDelegate(wrist, queue);
    }
    for (auto _ : state) {
        // The convention's request has an empty body and only its answer carries the bytes, while
        // the raw echo carries them in both directions.
        auto sent = convention ? (*phone)->sendProtobuf({}, 1) : (*phone)->sendData(responseBytes);
        if (!sent) return state.SkipWithError("send failed");
        // Any message will do, since only one exchange is under way at a time. The check after it
        // compares the length, not the content.
        auto answer = (*phone)->awaitMessage([](const platform::companion::IncomingMessage&) { return true; });
        if (!answer || answer->data.size() != responseBytes.size()) return state.SkipWithError("no answer");
    }
    state.SetLabel(std::to_string(responseBytes.size()) + " bytes");
}

void BM_UsageRequestThroughTheConvention(benchmark::State& state) { roundTrips(state, true); }
void BM_RawEchoOfEqualBytes(benchmark::State& state) { roundTrips(state, false); }
// The answer is produced on other queues while this thread waits, so its own CPU time would leave
// out most of the latency; wall time counts it.
BENCHMARK(BM_UsageRequestThroughTheConvention)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RawEchoOfEqualBytes)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
