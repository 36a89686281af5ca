/*
 * Builds the sample's window, navigation stack and events label at launch, then records what the
 * app is told as short strings: state changes, notifications, navigation, crown presses and alert
 * choices. The delegate publishes itself and the label through file-level pointers during launch,
 * so current() and eventsLabel() return null before that. State kept from one callback to the next
 * pairs resigning with becoming active, and willShow with didShow.
 */
#include "platform/ui/sample/SampleApp.h"

#include <cstdio>

#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/ThreadSupport.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Window.h"
#include "platform/ui/sample/SampleLog.h"
#include "platform/ui/sample/SampleScreens.h"

namespace sample {

namespace ui = platform::ui;

namespace {
// Borrowed pointers: the delegate must outlive the users of the first, and its events_ member
// keeps the label alive.
SampleDelegate* gDelegate = nullptr;
ui::Label* gEvents = nullptr;

std::string className(const platform::runtime::Object& object) {
    return object.objectClass() ? object.objectClass()->name() : "Object";
}
}  // namespace

ui::Label* eventsLabel() { return gEvents; }
SampleDelegate* SampleDelegate::current() { return gDelegate; }

void SampleDelegate::applicationDidFinishLaunching(ui::Application& app) {
    gDelegate = this;
    app.setStatusBarHidden(true);
    window_ = ui::make<ui::Window>();
    window_->setBackgroundColor(ui::Color::black());
    navigation_ = ui::make<ui::NavigationController>(ui::make<SampleFirst>());
    // shared_from_this works only because a shared_ptr already owns the delegate by now; the same
    // call in a constructor would fail.
    navigation_->setDelegate(std::static_pointer_cast<SampleDelegate>(shared_from_this()));
    window_->setRootViewController(navigation_);
    // On top of everything, taking no touches: what the sample saw.
    events_ = ui::make<ui::Label>(ui::Rect{0, 0, window_->bounds().width(), 12});
    events_->setKeyword("events");
    events_->setFont(ui::Font::system(8));
    events_->setTextColor(ui::Color::lightGray());
    window_->addSubview(events_);
    gEvents = events_.get();
    window_->makeKeyAndVisible();

    for (const char* name : {ui::kApplicationWillResignActiveNotification, ui::kApplicationDidEnterBackgroundNotification,
                             ui::kApplicationWillEnterForegroundNotification, ui::kApplicationDidBecomeActiveNotification}) {
        // Cuts the common prefix, leaving for example "did-become-active". A name shorter than the
        // prefix would make substr throw.
        const std::string shortName = std::string(name).substr(std::string("com.tamsor.ui.application.").size());
        observations_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
            name, nullptr, std::nullopt, [shortName](const platform::Notification&) { record("n:" + shortName); }));
    }
    crown_ = platform::shell::startListeningForButtonEvents(1, 2, [] {
        // The thread is checked here, before the hop to the main queue. Inside the queued block
        // the answer would be YES for every press.
        const bool onMain = platform::detail::isMainThread();
        platform::Queue::main().async([onMain] { record(std::string("crown-press main=") + (onMain ? "YES" : "NO")); });
    });
    backlight_ = platform::shell::Assertion::backlight("Sample is showing", platform::shell::kMainDisplayBacklight, true,
                                                       true, 2, [] { record("backlight-expired"); });
    // Recorded last, yet the end-to-end test expects it as the first event, so nothing above may
    // record during launch.
    record("launch");
}

void SampleDelegate::applicationWillResignActive(ui::Application& app) {
    record("resign");
    // Begins a task only when none is held, so a second resign cannot overwrite an identifier that
    // still has to be ended.
    if (task_ == ui::kInvalidBackgroundTask) task_ = app.beginBackgroundTask("SampleTask", nullptr);
}

void SampleDelegate::applicationDidEnterBackground(ui::Application&) { record("background"); }
void SampleDelegate::applicationWillEnterForeground(ui::Application&) { record("foreground"); }

void SampleDelegate::applicationDidBecomeActive(ui::Application& app) {
    record("active");
    if (task_ != ui::kInvalidBackgroundTask) {
        app.endBackgroundTask(task_);
        // Cleared so that the next resign can begin a new task and a repeated activation does not
        // end this one twice.
        task_ = ui::kInvalidBackgroundTask;
    }
}

// False tells the caller that the name is not known here. For the known one, true is returned at
// once and the end is reported 100 ms later from the main queue.
bool SampleDelegate::runTest(ui::Application& app, const std::string& name, const common::Value&) {
    if (name != "SampleScroll") return false;
    app.startedTest(name);
    platform::Queue::main().after(std::chrono::milliseconds(100), [name] {
        ui::Application::shared().finishedTest(name);
        record("test-finished:" + name);
    });
    return true;
}

void SampleDelegate::navigationControllerWillShow(ui::NavigationController&, ui::ViewController& shown, bool) {
    willShowAt_ = ui::currentMediaTime();
    record("willShow:" + className(shown));
}

void SampleDelegate::navigationControllerDidShow(ui::NavigationController&, ui::ViewController& shown, bool) {
    char delay[32];
    // The seconds since willShow with two decimals: from 10.00 to 10.36 gives
    // "didShow:SampleSecond+0.36".
    std::snprintf(delay, sizeof delay, "%.2f", ui::currentMediaTime() - willShowAt_);
    record("didShow:" + className(shown) + "+" + delay);
}

void SampleDelegate::presentAlert() {
    // The order of the items matters: choosing "Try again", the second one, is later recorded as
    // "dismissed:1".
    auto sheet = ui::AlertSheetController::alertSheetControllerWithActions(
        {ui::AlertSheetItem::action("Reset", ui::AlertSheetItem::Destructive, [] { record("handler:Reset"); }),
         ui::AlertSheetItem::action("Try again", ui::AlertSheetItem::Default, [] { record("handler:Try again"); })},
        "Trouble connecting", 0);
    sheet->setDelegate(std::static_pointer_cast<SampleDelegate>(shared_from_this()));
    navigation_->presentViewController(sheet, true);
}

void SampleDelegate::actionSheetControllerDidDismissWithAction(ui::AlertSheetController&, ui::IndexPath path) {
    record("dismissed:" + std::to_string(path.row));
}

}  // namespace sample
