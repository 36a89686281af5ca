// The photos message centre's round trip: a request sent through the centre, answered by the
// phone, its response handed to the centre's handler; against a raw data message of the link
// with the same payload, answered by the phone and heard by a wrist delegate. Boots a device in
// a temporary root and runs both ends in this process; prints the medians of 200 trips each.
//
//   WRIST_BUILD_DIR=<build> photos_message_center_bench [payload bytes, default 256]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/fs/DeviceRoot.h"
#include "daemons/tiklophotosd/messagecenter/YMSMessageCenter.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/companion/Service.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Processes.h"
#include "tests/peers/phone/PhonePeer.h"

namespace {

namespace companion = platform::companion;
using Clock = std::chrono::steady_clock;
constexpr int kTrips = 200;
constexpr const char* kCentreChannel = "com.example.bench.photos-centre";
constexpr const char* kRawChannel = "com.example.bench.photos-raw";

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// The wrist end of the raw trip: every answer the phone sends back.
class Answers final : public companion::ServiceDelegate {
public:
    void incomingData(companion::Service&, const common::Bytes&, const companion::MessageContext& context) override {
        if (context.incomingResponseIdentifier) heard.signal();
    }
    platform::Semaphore heard;
};

// The phone's end: answers the next request on its channel with `answer` prefixed by `prefix`.
bool answerNext(peers::phone::PhonePeer& phone, const common::Bytes& prefix, const common::Bytes& answer) {
    auto request = phone.awaitMessage([](const companion::IncomingMessage& m) { return m.context.expectsPeerResponse; });
    if (!request) return false;
    common::Bytes frame = prefix;
    frame.insert(frame.end(), answer.begin(), answer.end());
    return phone
        .sendData(frame, {{std::string(companion::kSendMessageOptionPeerResponseIdentifierKey), request->context.outgoingResponseIdentifier}})
        .has_value();
}

int fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t payloadSize = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const common::Bytes payload(payloadSize, 0x5A);
    platform::testkit::DeviceOptions options;
    options.companion = true;
    platform::testkit::Device device(std::move(options));
    if (auto booted = device.boot(); !booted) return fail("boot: " + booted.error().description());
    const auto phoneRoot = common::fs::platformStateDir() / "companion-phone";
    std::unique_ptr<peers::phone::PhonePeer> centrePhone, rawPhone;
    platform::testkit::waitUntil([&] {
        auto centre = peers::phone::PhonePeer::connect(phoneRoot, kCentreChannel);
        auto raw = peers::phone::PhonePeer::connect(phoneRoot, kRawChannel);
        if (centre) centrePhone = std::move(*centre);
        if (raw) rawPhone = std::move(*raw);
        return centrePhone && rawPhone;
    });

    // Raw: the same bytes as the centre sends (id, priority, payload) and answers (id, payload).
    auto service = companion::Service::create(kRawChannel);
    auto answers = std::make_shared<Answers>();
    (void)service->addDelegate(answers, platform::Queue::serial("com.example.bench.raw"));
    common::Bytes rawRequest{1, 0, 2};
    rawRequest.insert(rawRequest.end(), payload.begin(), payload.end());
    std::vector<double> raw;
    for (int i = 0; i < kTrips; ++i) {
        const auto start = Clock::now();
        auto sent = service->sendData(rawRequest, {std::string(companion::kDefaultPairedDevice)}, 200,
                                      {{std::string(companion::kSendMessageOptionExpectsPeerResponseKey), common::Value(true)}});
        if (!sent) return fail("raw send: " + sent.error().description());
        if (!answerNext(*rawPhone, {1, 0}, payload)) return fail("the phone heard no raw request");
        answers->heard.wait();
        raw.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }

    // The centre: its request record, the link, the phone's answer, the record's lookup and the
    // handler.
    auto centre = tiklophotosd::YMSMessageCenter::create(kCentreChannel, "");
    platform::Semaphore handled;
    centre->addResponseHandler([&](const std::shared_ptr<tiklophotosd::YMSIncomingResponse>&) { handled.signal(); }, 1);
    if (auto resumed = centre->resume(); !resumed) return fail("centre: " + resumed.error().description());
    std::vector<double> trips;
    for (int i = 0; i < kTrips; ++i) {
        const auto start = Clock::now();
        auto request = tiklophotosd::YMSOutgoingRequest::requestWithMessageID(1);
        request->data = payload;
        centre->sendRequest(request);
        if (!answerNext(*centrePhone, {1, 0}, payload)) return fail("the phone heard no centre request");
        handled.wait();
        trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::printf("payload %zu B\nraw data round trip: median %.1f us\nmessage centre round trip: median %.1f us\nratio %.2f\n", payloadSize,
                median(raw), median(trips), median(trips) / median(raw));
    centre.reset();
    device.shutdown();
    return 0;
}
