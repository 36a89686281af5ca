/*
 * Builds a key pad, collects what is typed on it and, in the mode that sets a passcode, has the
 * device take the result. Keys and enterText both go through typeCharacter, which bounds the
 * entry, and submit, which empties it and passes it to passcodeEntered. That step validates, tells
 * the subclass hook and the delegate, then leaves the slow part to createPasscode on the view's
 * own serial queue. A refused entry stops at validation and leaves its reason in the message
 * label.
 */
#include "platform/shell/ui/PasscodeViewController.h"

#include <algorithm>
#include <cctype>

#include "common/log/Log.h"
#include "platform/device/Device.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"

namespace platform::shell {

namespace {

const common::Log kPasscodeViewLog{"com.tamsor.platform.shell", "passcode"};

constexpr std::size_t kSimpleMinimum = 4, kSimpleMaximum = 6;
constexpr std::size_t kComplexMinimum = 4, kComplexMaximum = 16;
// The order fixes each key's index in keys_, which the layout relies on: "1" to "9" are 0 to 8 and
// "0" is 9.
constexpr const char* kKeys = "1234567890";

}  // namespace

MUISPasscodeViewController::MUISPasscodeViewController(int mode, bool complex)
    : mode_(mode), complex_(complex), queue_(Queue::serial("com.tamsor.platform.shell.passcode")) {}

MUISPasscodeViewController::~MUISPasscodeViewController() { wipe(entry_); }

std::shared_ptr<MUISPasscodeViewController> MUISPasscodeViewController::initWithMode(int mode) {
    return ui::make<MUISPasscodeViewController>(mode, false);
}

std::shared_ptr<MUISPasscodeViewController> MUISPasscodeViewController::initComplexWithMode(int mode) {
    return ui::make<MUISPasscodeViewController>(mode, true);
}

// Writing through a volatile pointer keeps the compiler from dropping the zeroing as dead stores;
// clear alone would only reset the length.
void MUISPasscodeViewController::wipe(std::string& text) {
    volatile char* bytes = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
    text.clear();
}

void MUISPasscodeViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    view().setBackgroundColor(ui::Color::black());
    dots_ = ui::make<ui::Label>();
    dots_->setTextColor(ui::Color::whiteColor());
    dots_->setTextAlignment(ui::TextAlignment::Center);
    messageLabel_ = ui::make<ui::Label>();
    messageLabel_->setTextColor(ui::Color::whiteColor());
    messageLabel_->setTextAlignment(ui::TextAlignment::Center);
    messageLabel_->setNumberOfLines(2);
    view().addSubview(dots_);
    view().addSubview(messageLabel_);
    // The keys are owned by the view, so their actions hold it weakly; a strong pointer would form
    // a cycle and the view would never be freed.
    std::weak_ptr<ui::ViewController> weak = shared();
    auto addKey = [&](std::string title, std::string keyword, std::function<void(MUISPasscodeViewController&)> action) {
        auto key = ui::Button::withType(ui::ButtonType::System);
        key->setTitle(title);
        key->setKeyword(std::move(keyword));
        key->addTarget(
            [weak, action](ui::Control&) {
                if (auto self = std::dynamic_pointer_cast<MUISPasscodeViewController>(weak.lock())) action(*self);
            },
            ui::ControlEvent::TouchUpInside);
        view().addSubview(key);
        keys_.push_back(std::move(key));
    };
    for (const char* c = kKeys; *c; ++c) {
        const char digit = *c;
        addKey(std::string(1, digit), std::string("key-") + digit, [digit](MUISPasscodeViewController& self) { self.typeCharacter(digit); });
    }
    // Delete and OK must be added after the digits, in this order, to land at indexes 10 and 11.
    addKey("<", "delete", [](MUISPasscodeViewController& self) { self.deleteBackward(); });
    addKey("OK", "ok", [](MUISPasscodeViewController& self) { self.submit(); });
    refreshDots();
}

void MUISPasscodeViewController::viewWillLayoutSubviews() {
    ViewController::viewWillLayoutSubviews();
    // Before viewDidLoad there are no labels or keys, and place would index an empty keys_.
    if (!dots_) return;
    const double W = view().bounds().size.width, H = view().bounds().size.height;
    // The dots and the message on top, then three columns of four rows: 1-9, delete, 0, OK.
    const double row = H / 5, column = W / 3;
    dots_->setFrame({0, 0, W, row * 0.6});
    messageLabel_->setFrame({0, row * 0.6, W, row * 0.4});
    auto place = [&](std::size_t key, int x, int y) { keys_[key]->setFrame({column * x, row * y, column, row}); };
    for (int i = 0; i < 9; ++i) place(static_cast<std::size_t>(i), i % 3, 1 + i / 3);
    place(10, 0, 4);
    place(9, 1, 4);
    place(11, 2, 4);
}

void MUISPasscodeViewController::refreshDots() {
    if (dots_) dots_->setText(std::string(entry_.size(), '*'));
    if (messageLabel_) messageLabel_->setText(message_);
}

// Characters that do not fit are dropped silently: a seventh digit on a simple pad, or a letter
// there at any point. The cast is needed because isdigit is undefined for negative char values.
void MUISPasscodeViewController::typeCharacter(char c) {
    const std::size_t maximum = complex_ ? kComplexMaximum : kSimpleMaximum;
    if (entry_.size() >= maximum) return;
    if (!complex_ && !std::isdigit(static_cast<unsigned char>(c))) return;
    entry_.push_back(c);
    refreshDots();
}

void MUISPasscodeViewController::deleteBackward() {
    if (entry_.empty()) return;
    entry_.back() = 0;
    entry_.pop_back();
    refreshDots();
}

// Adds to whatever is already typed, and characters refused by typeCharacter are skipped, so a
// simple pad given "12a45" submits "1245".
void MUISPasscodeViewController::enterText(const std::string& text) {
    for (char c : text) typeCharacter(c);
    submit();
}

// The entry leaves the member before passcodeEntered runs, so overrides see enteredLength() as 0.
// The local copy is wiped afterwards, whether the entry was taken or refused.
void MUISPasscodeViewController::submit() {
    std::string entry = std::move(entry_);
    entry_.clear();
    passcodeEntered(entry);
    wipe(entry);
    refreshDots();
}

bool MUISPasscodeViewController::validatePasscode(const std::string& passcode, std::string* error) {
    const std::size_t minimum = complex_ ? kComplexMinimum : kSimpleMinimum;
    const std::size_t maximum = complex_ ? kComplexMaximum : kSimpleMaximum;
    std::string why;
    // Length is checked first, so "12a" on a simple pad is refused for its length, not for the
    // letter. On success error is left untouched.
    if (passcode.size() < minimum || passcode.size() > maximum)
        why = "The passcode must have " + std::to_string(minimum) + " to " + std::to_string(maximum) + (complex_ ? " characters." : " digits.");
    else if (!complex_ && !std::all_of(passcode.begin(), passcode.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        why = "The passcode must be digits only.";
    if (why.empty()) return true;
    if (error) *error = why;
    return false;
}

void MUISPasscodeViewController::setChangingPasscode(const std::optional<std::string>&) {}

void MUISPasscodeViewController::passcodeEntered(const std::string& entry) {
    if (mode_ != kModeSetPasscode) return;
    std::string why;
    if (!validatePasscode(entry, &why)) {
        message_ = why;
        refreshDots();
        return;
    }
    message_.clear();
    setChangingPasscode(entry);
    // The delegate is told before the work is queued, so the start is heard ahead of the
    // completion.
    if (auto delegate = asynchronousDelegate()) delegate->beginAsynchronouslyCreatingPasscode();
    createPasscode(entry);
}

void MUISPasscodeViewController::createPasscode(std::string passcode) {
    // The block holds the view strongly, so it outlives the work even if its host lets it go. The
    // lambda is mutable so that its own copy of the passcode can be wiped.
    auto self = std::dynamic_pointer_cast<MUISPasscodeViewController>(shared());
    queue_.async([self, passcode = std::move(passcode)]() mutable {
        auto set = device::Device::shared().setPasscode(passcode);
        self->wipe(passcode);
        if (!set) kPasscodeViewLog.error("cannot set the passcode: %{public}@", set.error());
        else kPasscodeViewLog.notice("the passcode was set");
        if (auto delegate = self->asynchronousDelegate())
            delegate->passcodeViewControllerAynchronouslyCreatingPasscodeDidComplete(*self, static_cast<bool>(set));
    });
}

}  // namespace platform::shell
