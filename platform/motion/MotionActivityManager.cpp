#include "platform/motion/MotionActivityManager.h"

#include <charconv>
#include <filesystem>
#include <mutex>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/device/Device.h"

namespace platform::motion {

namespace {

constexpr std::string_view kActivityNotification = "com.tamsor.platform.motion.activity";

std::filesystem::path stateDir() { return common::fs::platformStateDir() / "motion"; }
std::filesystem::path availabilityFile() { return stateDir() / "state.plist"; }
std::filesystem::path updatesDir() { return stateDir() / "updates"; }

// Update files are named by their sequence number, from 1.
std::uint64_t sequenceOf(const std::filesystem::path& file) {
    std::uint64_t sequence = 0;
    const std::string stem = file.stem().string();
    std::from_chars(stem.data(), stem.data() + stem.size(), sequence);
    return sequence;
}

std::uint64_t lastSequence() {
    std::uint64_t last = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(updatesDir(), ec))
        last = std::max(last, sequenceOf(entry.path()));
    return last;
}

bool flag(const common::Value& value, std::string_view key) {
    const common::Value* entry = value.find(key);
    return entry && entry->asBool().value_or(false);
}

}  // namespace

common::Value MotionActivity::toValue() const {
    return common::Value(common::Dictionary{{"stationary", stationary},
                                            {"walking", walking},
                                            {"running", running},
                                            {"automotive", automotive},
                                            {"unknown", unknown},
                                            {"startDate", startDate},
                                            {"confidence", common::Value::int64(confidence)}});
}

MotionActivity MotionActivity::fromValue(const common::Value& value) {
    MotionActivity activity;
    activity.stationary = flag(value, "stationary");
    activity.walking = flag(value, "walking");
    activity.running = flag(value, "running");
    activity.automotive = flag(value, "automotive");
    activity.unknown = flag(value, "unknown");
    if (const common::Value* date = value.find("startDate")) activity.startDate = date->asDate().value_or(common::Date{});
    if (const common::Value* confidence = value.find("confidence")) activity.confidence = confidence->asInt64().value_or(0);
    return activity;
}

// Shared with the notification handler, which may still be queued when the manager stops.
struct MotionActivityManager::Updates {
    // Held while the handler runs, so stopping waits a run out; recursive so a handler may stop.
    std::recursive_mutex mutex;
    bool stopped = false;
    std::uint64_t delivered = 0;
    Handler handler;
    std::unique_ptr<device::NotifierObservation> observation;

    // On the handler's queue: every update past the last one delivered.
    void deliverNew() {
        std::lock_guard lock(mutex);
        const std::uint64_t last = lastSequence();
        for (; !stopped && delivered < last; ++delivered) {
            auto value = common::plist::readFile(updatesDir() / (std::to_string(delivered + 1) + ".plist"));
            if (value) handler(MotionActivity::fromValue(*value));
        }
    }
};

MotionActivityManager::MotionActivityManager(device::Device& device) : device_(device) {}

MotionActivityManager::~MotionActivityManager() { stopActivityUpdates(); }

bool MotionActivityManager::isActivityAvailable() {
    auto state = common::plist::readFile(availabilityFile());
    return !state || flag(*state, "Available");
}

common::Result<void> MotionActivityManager::startActivityUpdates(Queue queue, Handler handler) {
    stopActivityUpdates();
    auto updates = std::make_shared<Updates>();
    updates->handler = std::move(handler);
    updates->delivered = lastSequence();
    auto observation = TRY(device_.notifier().observe(std::string(kActivityNotification), queue,
                                                      [weak = std::weak_ptr<Updates>(updates)] {
                                                          if (auto updates = weak.lock()) updates->deliverNew();
                                                      }));
    updates->observation = std::move(observation);
    // Posted between reading the last sequence and observing: picked up now.
    queue.async([updates] { updates->deliverNew(); });
    updates_ = std::move(updates);
    return {};
}

void MotionActivityManager::stopActivityUpdates() {
    if (!updates_) return;
    std::unique_ptr<device::NotifierObservation> observation;
    {
        std::lock_guard lock(updates_->mutex);
        updates_->stopped = true;
        observation = std::move(updates_->observation);
    }
    observation.reset();
    updates_.reset();
}

common::Result<void> MotionSimulator::setActivityAvailable(bool available) {
    std::filesystem::create_directories(stateDir());
    TRY_ASSIGN(auto bytes, common::plist::write(common::Value(common::Dictionary{{"Available", available}}),
                                                common::plist::Format::Xml));
    return common::fs::writeFileAtomically(availabilityFile(), bytes, 0644);
}

common::Result<void> MotionSimulator::postActivity(const MotionActivity& activity, device::Device& device) {
    std::filesystem::create_directories(updatesDir());
    TRY_ASSIGN(auto bytes, common::plist::write(activity.toValue(), common::plist::Format::Binary));
    TRY(common::fs::writeFileAtomically(updatesDir() / (std::to_string(lastSequence() + 1) + ".plist"), bytes, 0644));
    device.notifier().post(kActivityNotification);
    return {};
}

}  // namespace platform::motion
