#pragma once
// The shell's passcode entry view, as apps host it: a key pad (digits, delete, OK) under a row
// of dots. Mode 1 sets a new passcode: a simple one is 4 to 6 digits, a complex one 4 to 16
// characters. A valid entry is handed to setChangingPasscode, the asynchronous delegate hears
// beginAsynchronouslyCreatingPasscode (on the main queue), the device's passcode is set on a
// queue of the view's own, and the delegate hears the outcome there. The entry is wiped from the
// view once handed on; the view never logs or stores it. Main thread, apart from the delegate's
// completion.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {
class Button;
class Label;
}  // namespace platform::ui

namespace platform::shell {

class MUISPasscodeViewController;

class MUISSetupAsyncPasscodeCreationViewControllerDelegate {
public:
    virtual ~MUISSetupAsyncPasscodeCreationViewControllerDelegate() = default;
    virtual void beginAsynchronouslyCreatingPasscode() = 0;
    // On the view's own queue, not the main one (the spelling is the protocol's).
    virtual void passcodeViewControllerAynchronouslyCreatingPasscodeDidComplete(MUISPasscodeViewController& view, bool success) = 0;
};

class MUISPasscodeViewController : public ui::ViewController {
    WRIST_RUNTIME_CLASS(MUISPasscodeViewController, ui::ViewController)
public:
    static constexpr int kModeSetPasscode = 1;

    explicit MUISPasscodeViewController(int mode = kModeSetPasscode, bool complex = false);
    ~MUISPasscodeViewController() override;
    static std::shared_ptr<MUISPasscodeViewController> initWithMode(int mode);
    static std::shared_ptr<MUISPasscodeViewController> initComplexWithMode(int mode);

    int mode() const { return mode_; }
    bool isComplex() const { return complex_; }
    void setAsynchronousDelegate(std::weak_ptr<MUISSetupAsyncPasscodeCreationViewControllerDelegate> delegate) {
        asynchronousDelegate_ = std::move(delegate);
    }
    std::shared_ptr<MUISSetupAsyncPasscodeCreationViewControllerDelegate> asynchronousDelegate() const {
        return asynchronousDelegate_.lock();
    }

    void viewDidLoad() override;
    void viewWillLayoutSubviews() override;

    // Typing: one key at a time (the pad's buttons call these), or a whole entry.
    void typeCharacter(char c);
    void deleteBackward();
    void submit();
    void enterText(const std::string& text);
    std::size_t enteredLength() const { return entry_.size(); }
    // What the view said of the last refused entry ("" once a valid one was taken).
    const std::string& message() const { return message_; }

    // Steps a subclass may override; each calls the next in turn.
    virtual void setChangingPasscode(const std::optional<std::string>& passcode);
    // Whether `passcode` may become the passcode; `error` (may be null) takes why not.
    virtual bool validatePasscode(const std::string& passcode, std::string* error);
    virtual void passcodeEntered(const std::string& entry);

    const std::vector<std::shared_ptr<ui::Button>>& keys() const { return keys_; }

private:
    void wipe(std::string& text);
    void refreshDots();
    void createPasscode(std::string passcode);

    int mode_;
    bool complex_;
    std::weak_ptr<MUISSetupAsyncPasscodeCreationViewControllerDelegate> asynchronousDelegate_;
    std::string entry_;
    std::string message_;
    Queue queue_;
    std::shared_ptr<ui::Label> dots_;
    std::shared_ptr<ui::Label> messageLabel_;
    std::vector<std::shared_ptr<ui::Button>> keys_;
};

}  // namespace platform::shell
