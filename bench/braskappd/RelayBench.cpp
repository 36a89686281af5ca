// Relay latency: the phone's app data through braskappd to the test app's receiveData:,
// against a raw message of the link between the same two ends (the phone and the test app,
// which records both alike), and against one to this process itself. Boots a device in a
// temporary root; prints the medians of 200 one-way trips to this process, and for the app the
// medians of 10 rounds in which relayed and raw trips alternate, with their minimum and median.
//
//   WRIST_BUILD_DIR=<build> braskappd_relay_bench <path of wristapp-test-app>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "daemons/braskappd/MQProtoSerializer.h"
#include "platform/appregistry/AppRegistrySimulator.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/companion/Service.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/LineProcess.h"
#include "platform/testkit/Processes.h"
#include "tests/peers/phone/PhonePeer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTrips = 200;
constexpr int kRounds = 10;  // of kTrips / 4 trips of each kind, alternating trip by trip

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

class Receiver final : public platform::companion::ServiceDelegate {
public:
    void incomingData(platform::companion::Service&, const common::Bytes&, const platform::companion::MessageContext&) override {
        arrived.signal();
    }
    platform::Semaphore arrived;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <wristapp-test-app>\n", argv[0]);
        return 64;
    }
    platform::testkit::DeviceOptions options;
    options.components = {"braskappd", "wrist-shelld"};
    options.companion = true;
    platform::testkit::Device device(std::move(options));
    const auto bundle = device.host("/Applications/WApp.app");
    std::filesystem::create_directories(bundle);
    (void)common::fs::writeFileAtomically(
        bundle / "Info.plist",
        *common::plist::write(common::Value(common::Dictionary{{"CFBundleIdentifier", "com.example.wapp"}, {"CFBundleExecutable", "WApp"}}),
                              common::plist::Format::Xml),
        0644);
    std::filesystem::copy_file(argv[1], bundle / "WApp");
    platform::appregistry::ApplicationProxy app;
    app.bundleIdentifier = "com.example.wapp";
    app.bundleURL = "/Applications/WApp.app";
    app.isWristelApp = true;
    (void)platform::appregistry::AppRegistrySimulator::install({app});
    std::filesystem::create_directories(device.host("/private/var/mobile/Library/Logs/WristAppTest"));
    std::filesystem::permissions(device.host("/private/var/mobile/Library/Logs/WristAppTest"), std::filesystem::perms::all);
    if (auto booted = device.boot(); !booted) {
        std::fprintf(stderr, "booting: %s\n", booted.error().description().c_str());
        return 1;
    }
    const auto phoneRoot = common::fs::platformStateDir() / "companion-phone";
    std::unique_ptr<peers::phone::PhonePeer> phone, rawPhone;
    platform::testkit::waitUntil([&] {
        auto secure = peers::phone::PhonePeer::connect(phoneRoot, "com.tamsor.private.ferrit.marionel");
        auto raw = peers::phone::PhonePeer::connect(phoneRoot, "com.example.bench.raw");
        if (secure) phone = std::move(*secure);
        if (raw) rawPhone = std::move(*raw);
        return phone && rawPhone;
    });

    // Raw: the phone to a wrist process on a channel of its own.
    auto service = platform::companion::Service::create("com.example.bench.raw");
    auto receiver = std::make_shared<Receiver>();
    (void)service->addDelegate(receiver, platform::Queue::serial("com.example.bench.raw"));
    std::vector<double> raw;
    for (int i = 0; i < kTrips; ++i) {
        const auto start = Clock::now();
        (void)rawPhone->sendData(common::Bytes(64, 1));
        receiver->arrived.wait();
        raw.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }

    auto client = platform::testkit::LineProcess::spawn(
        {(bundle / "WApp").string()},
        {{std::string(platform::companion::kMessagingEntitlement), common::Array{"com.example.bench.app"}}}, std::pair{501u, 501u});
    client->send("go");
    client->expect("ready");
    // Raw to the app: the phone to the test app on a channel of its own.
    client->send("raw com.example.bench.app");
    client->expect("done");
    std::unique_ptr<peers::phone::PhonePeer> appPhone;
    platform::testkit::waitUntil([&] {
        if (auto made = peers::phone::PhonePeer::connect(phoneRoot, "com.example.bench.app")) appPhone = std::move(*made);
        return appPhone != nullptr;
    });
    // Relayed: the phone's app data through braskappd to the app.
    client->send("register com.example.wapp 1F40001");
    client->expect("done");
    braskappd::MQProtoMarionelWYNObject envelope;
    envelope.setType(3);
    envelope.setObjectData(braskappd::MQProtoSerializer::mqPlistWithDictionary(
                               {{"i", "com.example.wapp"}, {"ci", common::Array{"1F40001"}}, {"d", common::Bytes(64, 1)}})
                               ->data());
    const common::Bytes message = envelope.data();
    // The first delivery starts the daemon; it is not counted.
    (void)phone->sendProtobuf(message, 1);
    client->expect("event {\"arguments\":[\"hex:");

    // Rounds of each kind alternate, so a change of the machine's load meets both alike.
    auto trip = [&](auto send) {
        const auto start = Clock::now();
        send();
        if (!client->expect("event {\"arguments\":[\"hex:")) return -1.0;
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    };
    std::vector<double> rawRounds, relayedRounds, ratios;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<double> rawToApp, relayed;
        for (int i = 0; i < kTrips / 4; ++i) {
            const double r = trip([&] { (void)appPhone->sendData(common::Bytes(64, 1)); });
            const double d = trip([&] { (void)phone->sendProtobuf(message, 1); });
            if (r < 0 || d < 0) {
                std::fprintf(stderr, "a message did not arrive (raw %.0f, relayed %.0f)\n", r, d);
                return 1;
            }
            rawToApp.push_back(r);
            relayed.push_back(d);
        }
        rawRounds.push_back(median(rawToApp));
        relayedRounds.push_back(median(relayed));
        ratios.push_back(relayedRounds.back() / rawRounds.back());
        std::printf("round %d: raw link to the app %.1f us, relayed %.1f us, ratio %.2f\n", round + 1, rawRounds.back(),
                    relayedRounds.back(), ratios.back());
    }
    std::printf("raw link to this process: median %.1f us\n"
                "raw link to the app: round medians min %.1f median %.1f us\n"
                "relayed to the app: round medians min %.1f median %.1f us\n"
                "ratio relayed / raw to the app: min %.2f median %.2f (of round medians: min/min %.2f, median/median %.2f)\n",
                median(raw), *std::min_element(rawRounds.begin(), rawRounds.end()), median(rawRounds),
                *std::min_element(relayedRounds.begin(), relayedRounds.end()), median(relayedRounds),
                *std::min_element(ratios.begin(), ratios.end()), median(ratios),
                *std::min_element(relayedRounds.begin(), relayedRounds.end()) / *std::min_element(rawRounds.begin(), rawRounds.end()),
                median(relayedRounds) / median(rawRounds));
    client.reset();
    device.shutdown();
    return 0;
}
