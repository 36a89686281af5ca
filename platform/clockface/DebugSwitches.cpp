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

}  // namespace

bool isRunningSnapshotTestingTool() {
    auto value = faceSetting("DebugSnapshotTestingTool");
    return value && value->asBool().value_or(false);
}

void loadLocaleOverride() {
    auto value = faceSetting("DebugLocaleOverride");
    if (value && value->string() && !value->string()->empty()) locale::setProcessLocaleOverride(*value->string());
}

}  // namespace platform::clockface
