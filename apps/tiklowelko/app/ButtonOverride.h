#pragma once
// The hardware buttons during setup: the app takes over the crown's and the side button's
// presses through the shell and turns each into an app notification (default centre, main
// queue, no object); and the crown's side, which the phone sets, as the shell's device
// orientation. Main thread.

#include <array>
#include <cstdint>
#include <memory>

namespace platform::shell {
class ButtonListener;
}

namespace tiklowelko {

inline constexpr const char* OYCrownButtonTappedEventNotification = "OYCrownButtonTappedEventNotification";
inline constexpr const char* OYCrownButtonDoubleTappedEventNotification = "OYCrownButtonDoubleTappedEventNotification";
inline constexpr const char* OYCrownButtonHeldEventNotification = "OYCrownButtonHeldEventNotification";
inline constexpr const char* OYSideButtonTappedEventNotification = "OYSideButtonTappedEventNotification";
inline constexpr const char* OYSideButtonButtonDoubleTappedEventNotification = "OYSideButtonButtonDoubleTappedEventNotification";
inline constexpr const char* OYSideButtonButtonHeldEventNotification = "OYSideButtonButtonHeldEventNotification";

// Event types, one bit each: crown press, double press, hold; side button press, double press,
// hold. The app delegate takes kAllButSideButtonHeld at launch.
inline constexpr std::uint32_t kCrownTapped = 1, kCrownDoubleTapped = 2, kCrownHeld = 4, kSideButtonTapped = 8,
                               kSideButtonDoubleTapped = 16, kSideButtonHeld = 32;
inline constexpr std::uint32_t kAllButSideButtonHeld = 0x1f;

class OYButtonEventOverrideController {
public:
    static constexpr std::size_t kEventTypes = 6;
    static OYButtonEventOverrideController& sharedController();

    // Each masked event not yet overridden is; the others are left alone.
    void beginOverridingEventTypes(std::uint32_t mask);
    void stopOverridingEventTypes(std::uint32_t mask);
    // The shell's token for event type bit `bit` (0-5); null while not overridden.
    const std::shared_ptr<platform::shell::ButtonListener>& token(std::size_t bit) const { return tokens_.at(bit); }

private:
    std::array<std::shared_ptr<platform::shell::ButtonListener>, kEventTypes> tokens_;
};

class OYSetupOrientationController {
public:
    static OYSetupOrientationController& sharedOrientationController();
    // The shell's device orientation, inverted when the crown is on the left, animated.
    void setCrownOrientationRight(bool right);
    // Back to not inverted, without animation (the setup's reset).
    void clearOrientation();
    // Portrait only.
    std::uint64_t interfaceOrientationMask() const { return 2; }

    bool isListeningForOrientationChanges() const { return listeningForOrientationChanges_; }
    void setListeningForOrientationChanges(bool value) { listeningForOrientationChanges_ = value; }
    bool orientationLocked() const { return orientationLocked_; }
    void setOrientationLocked(bool value) { orientationLocked_ = value; }
    std::int64_t interfaceOrientation() const { return interfaceOrientation_; }
    void setInterfaceOrientation(std::int64_t value) { interfaceOrientation_ = value; }
    void setInterfaceOrientationMask(std::uint64_t value) { interfaceOrientationMaskSet_ = value; }

private:
    bool listeningForOrientationChanges_ = false;
    bool orientationLocked_ = false;
    std::int64_t interfaceOrientation_ = 0;
    std::uint64_t interfaceOrientationMaskSet_ = 0;  // stored only: the getter answers portrait
};

}  // namespace tiklowelko
