#pragma once
// The full-screen progress window a long system task puts up: visibility and a bar from 0 to 1.
// On this device it is recorded state, "<platform state>/systemapps/progress-window.plist", which the
// wearer's side (and tests) read: {"Exists", "Visible", "Progress", "TimesShown", "Options",
// "Level", "ForceInverted", "ProgressBarVisible"}. One window at a time. Not thread-safe: the
// owner keeps it on one queue.

#include <filesystem>
#include <memory>

#include "common/value/Value.h"

namespace platform::systemapps {

class ProgressWindow {
public:
    // The window of a running task: presentation options, the framework's context level and
    // an appearance.
    static std::unique_ptr<ProgressWindow> create(int options, int contextLevel, int appearance);
    // The window of a look test.
    static std::unique_ptr<ProgressWindow> createForTest(bool progressBarVisible, int level, bool forceInverted);
    ~ProgressWindow();
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;

    void setVisible(bool visible);
    void setProgressValue(float progress);

    static std::filesystem::path stateFile();
    // The recorded state; an empty dictionary when no window was ever made.
    static common::Value recordedState();

private:
    explicit ProgressWindow(common::Dictionary state);
    void record();
    common::Dictionary state_;
};

}  // namespace platform::systemapps
