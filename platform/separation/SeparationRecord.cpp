/*
 * Keeps two kinds of store behind plain functions: the scripted switches sit in one shared-state
 * plist, while events and interruptions are appended to two feeds. Reading falls back to switches
 * that are off, or to an empty list, when the store gives nothing; writing hands the store's
 * result back to the caller. Picking the records of one event reads the whole feed and filters it.
 */
#include "platform/separation/SeparationRecord.h"

#include <unistd.h>

#include "platform/sharedstate/SharedStateFile.h"
#include "platform/simfeed/Feed.h"

namespace platform::separation {

namespace {

const sharedstate::SharedStateFile& controlsFile() {
    static const sharedstate::SharedStateFile file("separation", "controls.plist");
    return file;
}

// A missing key and a value that is not a bool both read as false, so a partly filled plist leaves
// the other switches off.
bool flag(const common::Dictionary& state, const char* key) {
    auto found = state.find(key);
    return found != state.end() && found->second.asBool().value_or(false);
}

}  // namespace

Controls Controls::current() {
    Controls controls;
    auto state = controlsFile().read();
    if (!state) return controls;
    controls.audioSessionCategoryFails = flag(*state, "AudioSessionCategoryFails");
    controls.playerFailsToPlayToEnd = flag(*state, "PlayerFailsToPlayToEnd");
    controls.torchAbsent = flag(*state, "TorchAbsent");
    controls.torchLockFails = flag(*state, "TorchLockFails");
    controls.holdFindMe = flag(*state, "HoldFindMe");
    return controls;
}

common::Result<void> Controls::apply() const {
    // All five switches are written together, so applying a default Controls clears whatever was
    // scripted before. Other keys in the state are left alone.
    return controlsFile().update([this](common::Dictionary& state) -> common::Result<void> {
        state["AudioSessionCategoryFails"] = common::Value(audioSessionCategoryFails);
        state["PlayerFailsToPlayToEnd"] = common::Value(playerFailsToPlayToEnd);
        state["TorchAbsent"] = common::Value(torchAbsent);
        state["TorchLockFails"] = common::Value(torchLockFails);
        state["HoldFindMe"] = common::Value(holdFindMe);
        return {};
    });
}

common::Result<void> record(std::string_view event, common::Dictionary details) {
    // Set after the caller's details, so an "Event" or "Pid" key among those is overwritten.
    details[std::string(kEventKey)] = common::Value(std::string(event));
    details[std::string(kPidKey)] = common::Value(static_cast<std::int64_t>(::getpid()));
    return simfeed::append(kRecordFeed, common::Value(std::move(details)));
}

std::vector<common::Dictionary> records() {
    std::vector<common::Dictionary> out;
    auto all = simfeed::records(kRecordFeed);
    if (!all) return out;
    // Feed values that are not dictionaries are skipped.
    for (const auto& value : *all)
        if (const auto* dictionary = value.dictionary()) out.push_back(*dictionary);
    return out;
}

std::vector<common::Dictionary> recordsOf(std::string_view event) {
    std::vector<common::Dictionary> out;
    for (auto& entry : records()) {
        auto found = entry.find(std::string(kEventKey));
        if (found != entry.end() && found->second.stringOr("") == event) out.push_back(std::move(entry));
    }
    return out;
}

common::Result<void> interruptPlayers() {
    return simfeed::append(kInterruptionFeed, common::Value(common::Dictionary{{"Interrupt", common::Value(true)}}));
}

}  // namespace platform::separation
