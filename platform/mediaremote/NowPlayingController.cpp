/*
 * Filters the framework's change notices down to the origins a controller's options select, and
 * answers queries straight from the shared RemoteControl, keeping no now-playing state of its own.
 * Notices come in through the observer methods, pass the options test and go on to a delegate if
 * it is still alive. The free functions work only on the state handed to them.
 */
#include "platform/mediaremote/NowPlayingController.h"

namespace platform::mediaremote {

std::shared_ptr<NowPlayingController> NowPlayingController::create(std::int64_t options) {
    return std::shared_ptr<NowPlayingController>(new NowPlayingController(options));
}

// weak_from_this() is empty unless a shared_ptr owns the controller, which create() sees to.
// Registration is weak, so it does not keep the controller alive.
void NowPlayingController::beginObservingOrigins() { RemoteControl::shared().addObserver(weak_from_this()); }

bool NowPlayingController::observes(const OriginRef& origin) const {
    if (!origin) return false;
    // With options 2, a local origin gives 2 & 1 = 0 and is refused, while a custom one gives 2 &
    // 2 = 2 and passes.
    return (options_ & (origin->isLocal ? kObserveLocalOrigin : kObserveCustomOrigins)) != 0;
}

std::optional<NowPlayingState> NowPlayingController::nowPlayingStateForOrigin(const OriginRef& origin) const {
    return RemoteControl::shared().nowPlayingState(origin);
}

OriginRef NowPlayingController::activeNowPlayingOrigin() const { return RemoteControl::shared().activeNowPlayingOrigin(); }

void NowPlayingController::nowPlayingInfoDidChange(const OriginRef& origin) {
    if (!observes(origin)) return;
    if (auto delegate = observerDelegate_.lock()) delegate->originObserverDidUpdateNowPlayingInfoForOrigin(*this, origin);
}

void NowPlayingController::nowPlayingOriginDidChange(const OriginRef& origin) {
    if (!observes(origin)) return;
    if (auto delegate = delegate_.lock()) delegate->activeNowPlayingOriginDidUpdateForController(*this);
}

OriginManager& OriginManager::shared() {
    static OriginManager manager;
    return manager;
}

std::optional<std::string> localBundleIdentifierForOrigin(const NowPlayingState& state, const OriginRef& origin) {
    if (origin && origin->isLocal) return state.applicationBundleIdentifier;
    const std::string& app = state.applicationBundleIdentifier;
    if (app == "com.tamsor.Music") return std::string(state.isPlayingRadio ? "com.tamsor.TikloRadio" : "com.tamsor.TikloMusic");
    if (app == "com.tamsor.podcasts") return std::string("com.tamsor.podcasts");
    return std::nullopt;
}

std::string briefInfo(const NowPlayingState& state, bool includingBundleIdentifier) {
    std::string text = state.title + "-" + state.album + "-" + state.artist;
    if (includingBundleIdentifier) text += "-" + state.applicationBundleIdentifier;
    return text;
}

}  // namespace platform::mediaremote
