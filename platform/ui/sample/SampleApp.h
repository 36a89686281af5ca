#pragma once
// The UI toolkit's sample app ("com.tamsor.platform.uisample"), started by the shell: a screen
// with buttons under an overlay that takes no touches, a 30-row table, an alert sheet, a movie
// with a four-frame pixel-buffer layer, and the shell's services behind buttons (dismissal,
// language restart, power-off). It records what it sees (SampleLog.h).

#include <memory>
#include <vector>

#include "platform/notify/NotificationCenter.h"
#include "platform/runtime/Runtime.h"
#include "platform/shell/ShellServices.h"
#include "platform/ui/Alerts.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"

namespace platform::ui {
class Label;
class Window;
}  // namespace platform::ui

namespace sample {

platform::ui::Label* eventsLabel();

class SampleDelegate : public platform::runtime::Object,
                       public platform::ui::ApplicationDelegate,
                       public platform::ui::NavigationControllerDelegate,
                       public platform::ui::AlertSheetControllerDelegate {
    WRIST_RUNTIME_ROOT_CLASS(SampleDelegate)
public:
    void applicationDidFinishLaunching(platform::ui::Application& app) override;
    void applicationWillResignActive(platform::ui::Application& app) override;
    void applicationDidEnterBackground(platform::ui::Application& app) override;
    void applicationWillEnterForeground(platform::ui::Application& app) override;
    void applicationDidBecomeActive(platform::ui::Application& app) override;
    bool runTest(platform::ui::Application& app, const std::string& name, const common::Value& options) override;
    void navigationControllerWillShow(platform::ui::NavigationController&, platform::ui::ViewController&, bool) override;
    void navigationControllerDidShow(platform::ui::NavigationController&, platform::ui::ViewController&, bool) override;
    void actionSheetControllerDidDismissWithAction(platform::ui::AlertSheetController&, platform::ui::IndexPath) override;

    static SampleDelegate* current();
    void presentAlert();
    platform::ui::Window& window() { return *window_; }

private:
    std::shared_ptr<platform::ui::Window> window_;
    std::shared_ptr<platform::ui::NavigationController> navigation_;
    std::shared_ptr<platform::ui::Label> events_;
    std::shared_ptr<platform::shell::ButtonListener> crown_;
    std::shared_ptr<platform::shell::Assertion> backlight_;
    platform::ui::BackgroundTaskIdentifier task_ = platform::ui::kInvalidBackgroundTask;
    double willShowAt_ = 0;
    std::vector<platform::NotificationCenter::Observation> observations_;
};

}  // namespace sample
