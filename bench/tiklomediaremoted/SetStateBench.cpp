// Set-state handling in one origin controller with a registered origin: 10,000 repeats of one
// payload (each skipped at its digest) against 10,000 new ones (each decoded, mapped and
// pushed into the origin). Prints both times and their ratio.

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/log/Logging.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/tiklomediaremoted/YMRDaemonOriginController.h"
#include "platform/mediaremote/MediaRemoteConstants.h"
#include "platform/mediaremote/MediaRemoteMessages.msg.h"
#include "platform/mediaremote/RemoteControlTesting.h"
#include "platform/testkit/Processes.h"

namespace {

namespace mr = platform::mediaremote;
using Clock = std::chrono::steady_clock;
constexpr int kMessages = 10000;

// Does nothing in its callbacks, so the times hold the controller's work and not a delegate's. The
// bench sends no commands, so the completion passed to the first callback can go unused.
class Delegate final : public tiklomediaremoted::YMRDaemonOriginControllerDelegate {
public:
    void originController(tiklomediaremoted::YMRDaemonOriginController&, std::uint32_t, const mr::PlayerPath&, const common::Dictionary&,
                          mr::CommandCompletion) override {}
    void originControllerRequestArtwork(tiklomediaremoted::YMRDaemonOriginController&) override {}
    void originControllerDidUnregisterMediaRemoteOrigin(tiklomediaremoted::YMRDaemonOriginController&) override {}
};

// The title alone tells one payload from another: equal numbers give equal content, which is what
// the repeated run relies on. The now-playing info is encoded first and nested in the state as
// bytes. The origin identifier 1 matches the controller made in main.
platform::companion::Protobuf setState(int title) {
    mr::YMRPBNowPlayingInfo info;
    info.setTitle("Song " + std::to_string(title));
    info.setAlbum("Album");
    info.setArtist("Artist");
    mr::YMRPBSetState state;
    state.setOriginIdentifier(1);
    state.setNowPlayingInfoData(info.data());
    return platform::companion::Protobuf(state.data(), mr::kSetState, false);
}

// A repeated run sends "Song 0" throughout; a new one sends "Song 1" to "Song 10000", so it shares
// no title with the repeats before it. Both build and encode a message per turn inside the timed
// span, which puts that same cost in both results. The closing state request makes the time cover
// the handling and not just the hand-over.
double run(tiklomediaremoted::YMRDaemonOriginController& controller, bool repeated) {
    const auto start = Clock::now();
    for (int i = 0; i < kMessages; ++i) controller.handleMediaRemoteSetStateMessage(setState(repeated ? 0 : i + 1));
    (void)controller.currentGetStateMessageData();  // waits for the controller's queue
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
    common::testing::TempDeviceRoot root;
    // Raised before the controller exists, so that lower-level log output adds nothing to the
    // times.
    common::log::setLevel(common::log::Level::Fault);
    auto delegate = std::make_shared<Delegate>();
    tiklomediaremoted::YMROriginInfo info{1, "Music", std::nullopt};
    auto controller = tiklomediaremoted::YMRDaemonOriginController::create(info, delegate, platform::Queue::serial("com.example.bench"));
    controller->registerMediaRemoteOrigin();
    // Payloads wait for this call, the sign that the origin is registered; the new ones are meant
    // to be pushed into it.
    platform::testkit::waitUntil([] { return !mr::testing::callsNamed("setCommandHandler").empty(); });
    mr::YMRPBApplicationInfo app;
    app.setCompanionBundleIdentifier("com.example.player");
    // Names the player application in a message of its own, ahead of the timed runs, which carry
    // now-playing info alone.
    mr::YMRPBSetState state;
    state.setOriginIdentifier(1);
    state.setApplicationInfoData(app.data());
    controller->handleMediaRemoteSetStateMessage(platform::companion::Protobuf(state.data(), mr::kSetState, false));
    (void)run(*controller, true);  // the first payload is new; its repeats follow
    // The warm-up has left "Song 0" as the last payload, so all 10,000 here are repeats. The new
    // titles come last because they would replace it.
    const double repeated = run(*controller, true);
    const double fresh = run(*controller, false);
    std::printf("%d repeated payloads: %.1f ms\n%d new payloads: %.1f ms\nratio new / repeated %.1f\n", kMessages, repeated, kMessages,
                fresh, fresh / repeated);
    return 0;
}
