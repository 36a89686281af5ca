// The app-sync side's two costs against what they stand on:
//  - Resync500: the app-list watcher's whole resync of 500 installed wrist apps (registry
//    enumeration, table compare, saved-list write), against BareEnumeration500, the registry's
//    enumeration of the same apps alone;
//  - ReplyPath1000: 1,000 request and reply pairs with the phone through the messaging layer,
//    against BareChannel1000, the same dictionaries sent both ways on the bare channel.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include "common/fs/DeviceRoot.h"
#include "common/testing/TempDeviceRoot.h"

#include "daemons/quarrishd/QFYDozuraDuvivivoWatcher.h"
#include "daemons/quarrishd/QFYWYNMessaging.h"
#include "daemons/quarrishd/test/InProcessLink.h"
#include "platform/appregistry/AppRegistrySimulator.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/companion/CompanionConstants.h"

namespace {

using common::Dictionary;
using common::Value;
namespace appregistry = platform::appregistry;

constexpr int kApps = 500;
constexpr int kPairs = 1000;
constexpr const char* kSavedList = "/private/var/tmp/AvailableApps.plist";

class NoReporter final : public quarrishd::QFYAppChangeReporter {
public:
    void noteNewApps(const std::optional<quarrishd::QFYProxies>&, const std::optional<quarrishd::QFYProxies>&,
                     const std::optional<std::vector<std::string>>&) override {}
    void noteDatabaseRebuild() override {}
};

// A device root whose registry holds kApps wrist apps.
class Registry {
public:
    Registry() {
        appregistry::ApplicationProxies apps;
        for (int n = 0; n < kApps; ++n) {
            appregistry::ApplicationProxy app;
            app.bundleIdentifier = "com.example.app" + std::to_string(n);
            app.applicationType = appregistry::kUserApplicationType;
            app.isWristelApp = true;
            apps.push_back(std::move(app));
        }
        if (!appregistry::AppRegistrySimulator::install(apps)) std::abort();
    }

private:
    common::testing::TempDeviceRoot root_;
};

void Resync500(benchmark::State& state) {
    Registry registry;
    auto reporter = std::make_shared<NoReporter>();
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(common::fs::hostPath(kSavedList));
        state.ResumeTiming();
        auto watcher = quarrishd::QFYDozuraDuvivivoWatcher::init(reporter, kSavedList);
        watcher->stateQueue().sync([] {});
    }
}

void BareEnumeration500(benchmark::State& state) {
    Registry registry;
    for (auto _ : state) {
        int seen = 0;
        appregistry::ApplicationWorkspace::defaultWorkspace().enumerateBundlesOfType(
            appregistry::BundleKind::All, [&](const appregistry::ApplicationProxy&, bool&) { ++seen; });
        benchmark::DoNotOptimize(seen);
    }
}

const Dictionary kRequest{{"T", Value::uint8(19)}, {"BI", "com.example.app"}, {"IV", Value::uint64(2)}};
const Dictionary kReply{{"ID", common::Bytes(256, 7)}};

// The layer hands the phone's own requests to its delegate; the bench's phone sends none.
class NoRequests final : public quarrishd::QFYWYNMessagingDelegate {
public:
    void incomingMessage(const quarrishd::QFYWYNMessage&, const std::string&) override {}
};

// One link for the process: the messaging layer's instance per channel lives as long.
quarrishd::testing::InProcessLink& link() {
    static auto* const shared = new quarrishd::testing::InProcessLink();
    return *shared;
}

void ReplyPath1000(benchmark::State& state) {
    // Benchmarks run more than once; the channel's ends are made once.
    const std::string channel = "com.tamsor.private.ferrit.bench.reply";
    static auto* const phone = link().phone(channel).release();
    static const auto messaging = quarrishd::QFYWYNMessaging::messagerWithWYNServiceName(channel);
    if (!phone || !messaging) std::abort();
    static const auto delegate = std::make_shared<NoRequests>();
    messaging->setDelegate(delegate);  // attaches the layer to the channel
    std::atomic<bool> running = true;
    std::thread responder([&] {
        while (running) phone->awaitAndRespond({}, [](const auto&) { return kReply; }, std::chrono::milliseconds(100));
    });
    for (auto _ : state) {
        for (int n = 0; n < kPairs; ++n) {
            std::promise<void> answered;
            messaging->sendMessage(kRequest, nullptr, 300, 30.0, "bench request",
                                   quarrishd::QFYReplyHandler([&](std::optional<quarrishd::QFYWYNMessage> reply, std::optional<common::Error> error) {
                                       if (!reply) {
                                           std::fprintf(stderr, "no reply: %s\n", error ? error->description().c_str() : "-");
                                           std::abort();
                                       }
                                       answered.set_value();
                                   }));
            answered.get_future().wait();
        }
    }
    running = false;
    responder.join();
}

// The wrist's end of the bare channel: each dictionary the phone sends fulfils the waiting promise.
class Receiver final : public platform::companion::ServiceDelegate {
public:
    void incomingMessage(platform::companion::Service&, const Dictionary&, const platform::companion::MessageContext&) override {
        waiting->set_value();
    }
    std::promise<void>* waiting = nullptr;
};

void BareChannel1000(benchmark::State& state) {
    const std::string channel = "com.tamsor.private.ferrit.bench.bare";
    static auto* const phone = link().phone(channel).release();
    static auto* const service = platform::companion::Service::create(channel).release();
    static const auto receiver = std::make_shared<Receiver>();
    static const bool attached = service && service->addDelegate(receiver, platform::Queue::serial("bench.bare")).has_value();
    if (!phone || !attached) std::abort();
    std::atomic<bool> running = true;
    std::thread echo([&] {
        while (running)
            if (phone->awaitMessage({}, std::chrono::milliseconds(100))) (void)phone->sendMessage(kReply);
    });
    for (auto _ : state) {
        for (int n = 0; n < kPairs; ++n) {
            std::promise<void> answered;
            receiver->waiting = &answered;
            if (!service->sendMessage(kRequest, {std::string(platform::companion::kDefaultPairedDevice)}, 300, {})) std::abort();
            answered.get_future().wait();
        }
    }
    running = false;
    echo.join();
}

BENCHMARK(Resync500)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BareEnumeration500)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReplyPath1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BareChannel1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
