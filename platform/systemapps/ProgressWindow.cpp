#include "platform/systemapps/ProgressWindow.h"

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"

namespace platform::systemapps {

std::filesystem::path ProgressWindow::stateFile() { return common::fs::platformStateDir() / "systemapps" / "progress-window.plist"; }

common::Value ProgressWindow::recordedState() {
    auto value = common::plist::readFile(stateFile());
    if (!value || !value->dictionary()) return common::Value(common::Dictionary{});
    return std::move(*value);
}

ProgressWindow::ProgressWindow(common::Dictionary state) : state_(std::move(state)) {
    const common::Value previous = recordedState();
    state_["TimesShown"] = common::Value::int64(previous.int64At("TimesShown").value_or(0));
    state_["Exists"] = true;
    state_["Visible"] = false;
    state_["Progress"] = 0.0;
    record();
}

std::unique_ptr<ProgressWindow> ProgressWindow::create(int options, int contextLevel, int appearance) {
    return std::unique_ptr<ProgressWindow>(new ProgressWindow({{"Options", common::Value::int64(options)},
                                                               {"Level", common::Value::int64(contextLevel)},
                                                               {"Appearance", common::Value::int64(appearance)}}));
}

std::unique_ptr<ProgressWindow> ProgressWindow::createForTest(bool progressBarVisible, int level, bool forceInverted) {
    return std::unique_ptr<ProgressWindow>(new ProgressWindow({{"ProgressBarVisible", progressBarVisible},
                                                               {"Level", common::Value::int64(level)},
                                                               {"ForceInverted", forceInverted}}));
}

ProgressWindow::~ProgressWindow() {
    state_["Exists"] = false;
    state_["Visible"] = false;
    record();
}

void ProgressWindow::setVisible(bool visible) {
    if (visible && !state_["Visible"].asBool().value_or(false))
        state_["TimesShown"] = common::Value::int64(state_["TimesShown"].asInt64().value_or(0) + 1);
    state_["Visible"] = visible;
    record();
}

void ProgressWindow::setProgressValue(float progress) {
    state_["Progress"] = static_cast<double>(progress);
    record();
}

void ProgressWindow::record() {
    auto bytes = common::plist::write(common::Value(state_), common::plist::Format::Xml);
    if (!bytes) return;
    std::error_code ec;
    std::filesystem::create_directories(stateFile().parent_path(), ec);
    (void)common::fs::writeFileAtomically(stateFile(), *bytes, 0644);
}

}  // namespace platform::systemapps
