#pragma once
// The home-screen shell's services as an app calls them: assertions (backlight with a time-out
// block, minimum brightness, system-alert suppression with allowed services), hardware-button
// listening, the device orientation, dismissal with a snapshot, restart for a language change
// and powering off. In an app the shell launched they go to wrist-shelld (which lists them);
// elsewhere (unit tests) they are recorded in the process, and testing hooks press buttons.
//
// Button codes: 1 crown, 2 side button; gestures: 0 long press (crown), 2 single press,
// 3 double press, 6 long press (side button). A handler runs on the shell client's own queue,
// never the main one. Thread-safe.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::shell {

inline constexpr double kMinimumBrightnessNits = 200;
inline constexpr int kMainDisplayBacklight = 1;

class Assertion {
public:
    ~Assertion();
    Assertion(const Assertion&) = delete;
    Assertion& operator=(const Assertion&) = delete;
    std::uint64_t identifier() const { return id_; }

    // The screen stays on (and gestures wake nothing) until released or `timeoutSeconds` passed,
    // when the shell drops it and `timeoutBlock` runs on the main queue.
    static std::shared_ptr<Assertion> backlight(const std::string& reason, int display, bool preventsScreenOff,
                                                bool preventsGestures, double timeoutSeconds,
                                                std::function<void()> timeoutBlock);
    static std::shared_ptr<Assertion> minimumBrightness(double nits, int display);
    // System alerts stay away while held, except those of `allowedServices`.
    static std::shared_ptr<Assertion> alertSuppression(std::vector<std::string> allowedServices);

    explicit Assertion(std::uint64_t id) : id_(id) {}

private:
    std::uint64_t id_;
};

class ButtonListener {
public:
    ~ButtonListener();
    ButtonListener(const ButtonListener&) = delete;
    ButtonListener& operator=(const ButtonListener&) = delete;
    std::uint64_t token() const { return token_; }
    explicit ButtonListener(std::uint64_t token) : token_(token) {}

private:
    std::uint64_t token_;
};

// The platform's MRQSStartListeningForButtonEventsWithHandler; null when the shell refuses.
std::shared_ptr<ButtonListener> startListeningForButtonEvents(int button, int gesture, std::function<void()> handler);
void stopListeningForButtonEvents(const std::shared_ptr<ButtonListener>& listener);

class DeviceOrientation {
public:
    static DeviceOrientation& shared();
    void setInverted(bool inverted, bool animated);
    bool isInverted() const { return inverted_; }

private:
    bool inverted_ = false;
};

// Dismisses the setup app with `png` as its last picture.
void dismissSetupWithImageData(common::Bytes png);
void restartForLanguageChange();
// Powers the device off (the simulator records the request).
void shutDown();

namespace testing {
// In-process only: presses a button; false when nobody listens (the press reaches the system).
bool pressButtonForTesting(int button, int gesture);
// In-process only: what was asked of the shell, in the form wrist-shell list shows.
common::Value shellStateForTesting();
void resetForTesting();
}  // namespace testing

}  // namespace platform::shell
