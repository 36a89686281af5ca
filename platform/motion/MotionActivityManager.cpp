#include "platform/motion/MotionActivityManager.h"

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"

namespace platform::motion {

namespace {

constexpr std::string_view kActivityFeed = "motion.activity";

std::filesystem::path availabilityFile() { return common::fs::platformStateDir() / "motion" / "state.plist"; }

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

MotionActivityManager::~MotionActivityManager() { stopActivityUpdates(); }

bool MotionActivityManager::isActivityAvailable() {
    auto state = common::plist::readFile(availabilityFile());
    return !state || flag(*state, "Available");
}

common::Result<void> MotionActivityManager::startActivityUpdates(Queue queue, Handler handler) {
    stopActivityUpdates();
    updates_ = TRY(simfeed::FeedWatcher::watch(kActivityFeed, std::move(queue), [handler = std::move(handler)](const common::Value& record) {
        handler(MotionActivity::fromValue(record));
    }));
    return {};
}

void MotionActivityManager::stopActivityUpdates() {
    updates_.cancel();
    updates_ = {};
}

common::Result<void> MotionSimulator::setActivityAvailable(bool available) {
    std::filesystem::create_directories(availabilityFile().parent_path());
    TRY_ASSIGN(auto bytes, common::plist::write(common::Value(common::Dictionary{{"Available", available}}),
                                                common::plist::Format::Xml));
    return common::fs::writeFileAtomically(availabilityFile(), bytes, 0644);
}

common::Result<void> MotionSimulator::postActivity(const MotionActivity& activity) {
    return simfeed::append(kActivityFeed, activity.toValue());
}

}  // namespace platform::motion
