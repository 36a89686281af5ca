// The shell's passcode entry view: what each mode accepts, the steps a subclass sees in order,
// the device's passcode set off the main queue, and the entry gone from the view once handed on.
#include "platform/shell/ui/PasscodeViewController.h"

#include <atomic>

#include <gmock/gmock.h>

#include "platform/device/DeviceTestSupport.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/ui/Button.h"

namespace platform::shell {
namespace {

using ::testing::ElementsAre;

// Records the steps it sees, as an app's subclass and delegate would.
class RecordingPasscodeView : public MUISPasscodeViewController {
public:
    using MUISPasscodeViewController::MUISPasscodeViewController;
    // Each override records its step before calling the base, so steps shows the order of the
    // calls.
    void setChangingPasscode(const std::optional<std::string>& passcode) override {
        steps.push_back("changing " + passcode.value_or("(none)"));
        MUISPasscodeViewController::setChangingPasscode(passcode);
    }
    bool validatePasscode(const std::string& passcode, std::string* error) override {
        steps.push_back("validate");
        return MUISPasscodeViewController::validatePasscode(passcode, error);
    }
    std::vector<std::string> steps;
};

// The completion arrives on the view's queue while the test waits on another thread, hence the
// atomics. The signal comes last, so both results are set once wait returns. onMain starts true,
// so a completion that never ran cannot pass for one off the main queue.
class RecordingDelegate : public MUISSetupAsyncPasscodeCreationViewControllerDelegate {
public:
    void beginAsynchronouslyCreatingPasscode() override { began = true; }
    void passcodeViewControllerAynchronouslyCreatingPasscodeDidComplete(MUISPasscodeViewController&, bool ok) override {
        onMain = Queue::main().isCurrent();
        success = ok;
        done.signal();
    }
    bool began = false;
    std::atomic<bool> onMain{true}, success{false};
    Semaphore done{0};
};

class PasscodeViewControllerTest : public device::testing::InProcessDeviceTest {
protected:
    // The view holds its delegate weakly, so the fixture's delegate_ is what keeps it alive.
    // view() is called for its effect: viewDidLoad has to build the keys before a test presses
    // them.
    std::shared_ptr<RecordingPasscodeView> makeView(bool complex) {
        auto view = ui::make<RecordingPasscodeView>(MUISPasscodeViewController::kModeSetPasscode, complex);
        view->setAsynchronousDelegate(delegate_);
        (void)view->view();
        return view;
    }
    bool passcodeSet() { return device().lockState()->passcodeSet; }
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
};

TEST_F(PasscodeViewControllerTest, EachModeTakesOnlyItsOwnKindOfPasscode) {
    struct Case {
        bool complex;
        std::string typed;
        bool accepted;
    };
    for (const Case& c : {Case{false, "123", false}, Case{false, "1234", true}, Case{false, "123456", true}, Case{false, "12a4", true},
                          Case{true, "abc", false}, Case{true, "abcd", true}, Case{true, "pass word 17", true}}) {
        SCOPED_TRACE(c.typed);
        auto view = makeView(c.complex);
        std::string error;
        // Called directly, past the typing filter and without submitting, so no passcode is set on
        // the device in this loop.
        const bool valid = view->validatePasscode(c.typed, &error);
        // A simple pad takes digits only: the letter is never typed.
        if (c.typed == "12a4") {
            view->typeCharacter('1');
            view->typeCharacter('2');
            view->typeCharacter('a');
            // The "a" was dropped, leaving "12".
            EXPECT_EQ(view->enteredLength(), 2u);
            continue;
        }
        EXPECT_EQ(valid, c.accepted) << error;
        EXPECT_EQ(error.empty(), c.accepted);
    }
    // A simple entry stops at six digits.
    auto view = makeView(false);
    // The "7" and "8" arrive when the entry already holds six digits and are ignored.
    for (char c : std::string("12345678")) view->typeCharacter(c);
    EXPECT_EQ(view->enteredLength(), 6u);
}

TEST_F(PasscodeViewControllerTest, AValidEntrySetsTheDevicesPasscodeOffTheMainQueue) {
    auto view = makeView(false);
    // Typed on the pad's keys, as the wearer does.
    for (char c : std::string("123456")) {
        for (const auto& key : view->keys())
            if (key->keyword() == std::string("key-") + c) key->sendActions(ui::ControlEvent::TouchUpInside);
    }
    EXPECT_EQ(view->enteredLength(), 6u);
    for (const auto& key : view->keys())
        if (key->keyword() == "ok") key->sendActions(ui::ControlEvent::TouchUpInside);
    // submit empties the entry before it returns, so this holds without waiting for the device.
    EXPECT_EQ(view->enteredLength(), 0u);
    // Both steps run within the key press on this thread, which makes steps readable before the
    // wait.
    EXPECT_THAT(view->steps, ElementsAre("validate", "changing 123456"));
    EXPECT_TRUE(delegate_->began);
    delegate_->done.wait();
    EXPECT_TRUE(delegate_->success);
    EXPECT_FALSE(delegate_->onMain);
    EXPECT_TRUE(passcodeSet());
    // Unlocking with the typed digits shows that this very passcode was stored, not merely that
    // some passcode is set.
    EXPECT_TRUE(device().unlock(std::string("123456")));
}

TEST_F(PasscodeViewControllerTest, ARefusedEntrySaysWhyAndGoesNoFurther) {
    auto view = makeView(false);
    // Two digits are below the minimum of four, so passcodeEntered returns before the hook, the
    // delegate and the queue. Nothing was queued, so there is no completion to wait for.
    view->enterText("12");
    EXPECT_THAT(view->steps, ElementsAre("validate"));
    EXPECT_NE(view->message().find("4 to 6 digits"), std::string::npos);
    EXPECT_FALSE(delegate_->began);
    EXPECT_FALSE(passcodeSet());
}

// The new entry is valid for a complex pad, so validation passes and the refusal comes from the
// device, which already has a passcode that the view does not supply. The delegate is told of
// failures too, otherwise the wait would never end. The old passcode must still unlock afterwards.
TEST_F(PasscodeViewControllerTest, SettingOverAPasscodeItDoesNotKnowFails) {
    ASSERT_TRUE(device().setPasscode("1111"));
    auto view = makeView(true);
    view->enterText("abcd1");
    delegate_->done.wait();
    EXPECT_FALSE(delegate_->success);
    EXPECT_TRUE(device().unlock(std::string("1111")));
}

}  // namespace
}  // namespace platform::shell
