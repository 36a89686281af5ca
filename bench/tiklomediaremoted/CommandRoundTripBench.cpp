// A media command's round trip: the media stack's command (the stand-in's test API) through
// tiklomediaremoted to the phone, the phone's reply back and the statuses handed to the media
// stack, against a raw request answered by a wrist process on the same link. Boots a device in
// a temporary root; prints the medians of 200 trips each.
//
//   tiklomediaremoted_command_bench <path of tiklomediaremoted_test_client>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/fs/DeviceRoot.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/companion/Service.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/mediaremote/MediaRemoteConstants.h"
#include "platform/mediaremote/MediaRemoteMessages.msg.h"
#include "platform/mediaremote/RemoteControlTesting.h"
#include "platform/simfeed/Feed.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/LineProcess.h"
#include "platform/testkit/Processes.h"
#include "tests/peers/phone/PhonePeer.h"

namespace {

namespace companion = platform::companion;
namespace mr = platform::mediaremote;
using Clock = std::chrono::steady_clock;
constexpr int kTrips = 200;
constexpr const char* kRawChannel = "com.example.bench.raw";

// Works on its own copy, so the caller's samples keep their order. With an even count this takes
// the upper of the two middle values: 200 samples give index 100, the 101st smallest. The vector
// must not be empty, as the index would then point at nothing.
double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// The wrist end of the raw trip: answers every request at once.
class Echo final : public companion::ServiceDelegate {
public:
    // Sends back the request's own bytes and type with the response flag set. The request's
    // outgoing identifier goes along as the peer response identifier, which is what the phone's
    // wait in main compares with the identifier its send returned.
    void incomingUnhandledProtobuf(companion::Service& service, const companion::Protobuf& request) override {
        companion::Protobuf response(request.data(), request.type(), true);
        (void)service.sendProtobuf(response, {std::string(companion::kDefaultPairedDevice)}, 200,
                                   {{std::string(companion::kSendMessageOptionPeerResponseIdentifierKey),
                                     request.context()->outgoingResponseIdentifier}});
    }
};

// Checks the response flag as well as the type, so a reply that carries the same type number is
// not taken for a request.
bool isRequest(const companion::IncomingMessage& m, std::uint16_t type) {
    return m.kind == companion::MessageKind::Protobuf && !m.isResponse && m.type == type;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <tiklomediaremoted_test_client>\n", argv[0]);
        // 64 is EX_USAGE of sysexits.h, which keeps a wrong call apart from the 1 returned when
        // the boot or a trip fails.
        return 64;
    }
    platform::testkit::DeviceOptions options;
    options.components = {"tiklomediaremoted"};
    options.companion = true;
    platform::testkit::Device device(std::move(options));
    if (!device.boot()) return 1;
    const auto phoneRoot = common::fs::platformStateDir() / "companion-phone";
    std::unique_ptr<peers::phone::PhonePeer> phone, rawPhone;
    // Each pass tries both channels and keeps whichever connects, so the two may come up in
    // different passes. A peer already held is replaced if its channel connects again while the
    // other is still awaited.
    platform::testkit::waitUntil([&] {
        auto media = peers::phone::PhonePeer::connect(phoneRoot, std::string(mr::kChannel));
        auto raw = peers::phone::PhonePeer::connect(phoneRoot, kRawChannel);
        if (media) phone = std::move(*media);
        if (raw) rawPhone = std::move(*raw);
        return phone && rawPhone;
    });

    // Raw: the phone's request answered by this process over the same link.
    auto service = companion::Service::create(kRawChannel);
    // This reference keeps the delegate alive until main ends, whatever hold the service itself
    // takes on it.
    auto echo = std::make_shared<Echo>();
    (void)service->addDelegate(echo, platform::Queue::serial("com.example.bench.echo"));
    std::vector<double> raw;
    for (int i = 0; i < kTrips; ++i) {
        const auto start = Clock::now();
        // The value of a successful send is the identifier its reply will carry. Waiting for
        // exactly that one keeps a reply to another trip from stopping this trip's clock.
        auto sent = rawPhone->sendProtobuf(common::Bytes(16, 1), 1,
                                           {{std::string(companion::kSendMessageOptionExpectsPeerResponseKey), common::Value(true)}});
        if (!sent || !rawPhone->awaitMessage([&](const companion::IncomingMessage& m) {
                return m.isResponse && m.context.incomingResponseIdentifier == *sent;
            }))
            return 1;
        // Microseconds as a double, so fractions survive into the median.
        raw.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }

    // The daemon, started by a client, with one origin the phone lists.
    auto client = platform::testkit::LineProcess::spawn({argv[1]}, {{std::string(mr::kClientEntitlement), common::Value(true)}});
    // The answer line is read before going on, so the origin list below goes out after the client
    // has answered this command.
    client->send("cloud");
    client->readLine();
    mr::YMRPBOriginInfoList list;
    auto info = std::make_shared<mr::YMRPBOriginInfo>();
    info->setUniqueIdentifier(1);
    info->setDisplayName("Music");
    list.addOrigins(info);
    (void)phone->sendProtobuf(list.data(), mr::kSetProxiedOrigins);
    // The recorded setCommandHandler call shows that a command handler has been set. The timed
    // loop sends its first command right after its setup, and that command needs the handler.
    platform::testkit::waitUntil([] { return !mr::testing::callsNamed("setCommandHandler").empty(); });

    platform::Semaphore completed;
    // The callback runs on a queue of its own, so main can block in completed.wait() while records
    // come in. The feed carries other calls too: a record without a "Call" string, or with another
    // name, leaves the semaphore alone.
    auto watcher = platform::simfeed::FeedWatcher::watch(mr::kCallsFeed, platform::Queue::serial("com.example.bench.calls"),
                                                         [&](const common::Value& record) {
                                                             const std::string* call = record.stringAt("Call");
                                                             if (call && *call == "commandCompleted") completed.signal();
                                                         });
    // One handler status of 0, encoded once before the loop so that building the reply stays out
    // of the timed trips.
    mr::YMRPBSendCommandResult result;
    result.addHandlerReturnStatuses(0);
    const common::Bytes reply = result.data();
    std::vector<double> commands;
    for (int i = 0; i < kTrips; ++i) {
        // A trip runs from the media stack's command to its commandCompleted record. One signal is
        // consumed per trip before the next command is sent, so trips do not overlap.
        const auto start = Clock::now();
        (void)mr::testing::sendCommand(1, 0, {}, std::to_string(i));
        auto command = phone->awaitMessage([](const companion::IncomingMessage& m) { return isRequest(m, mr::kSendCommand); });
        // No command at the phone ends the bench with 1 and no medians, since a missing trip would
        // leave nothing to compare.
        if (!command) return 1;
        (void)phone->sendResponse(reply, mr::kCommandResult, command->context.outgoingResponseIdentifier);
        completed.wait();
        commands.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    // The ratio is command over raw: medians of 300 us and 100 us print 3.00.
    std::printf("raw request and response: median %.1f us\ncommand round trip: median %.1f us\nratio %.2f\n", median(raw),
                median(commands), median(commands) / median(raw));
    // The watcher stops first, as its callback refers to the local semaphore and reports on the
    // client and device taken down next.
    watcher->cancel();
    client.reset();
    device.shutdown();
    return 0;
}
