#include "platform/clockface/DebugSwitches.h"

#include "common/prefs/Preferences.h"
#include "platform/clockface/ClockFaceNames.h"
#include "platform/locale/CurrentLocale.h"

namespace platform::clockface {

namespace {

std::optional<common::Value> faceSetting(std::string_view key) {
    auto faces = common::prefs::Preferences::forDomain(kFacePreferencesDomain);
    return faces ? faces->copyValue(key) : std::nullopt;
}

bool faceSwitch(std::string_view key) {
    auto value = faceSetting(key);
    return value && value->asBool().value_or(false);
}

}  // namespace

bool isRunningSnapshotTestingTool() { return faceSwitch("DebugSnapshotTestingTool"); }
bool isSnapshottingDisabled() { return faceSwitch("DebugDisableSnapshotting"); }
bool regeneratesAllSnapshots() { return faceSwitch("DebugRegenerateAllSnapshots"); }
bool writesSnapshotsToDiskAsPNGs() { return faceSwitch("DebugWriteSnapshotsToDiskAsPNGs"); }

void loadLocaleOverride() {
    auto value = faceSetting("DebugLocaleOverride");
    if (value && value->string() && !value->string()->empty()) locale::setProcessLocaleOverride(*value->string());
}

}  // namespace platform::clockface
