#pragma once
// The guided tour's step pages: the step base the paged exercise hosts, the sub-exercise base
// that builds a page (a looping sprite-sheet picture above an explanation whose key words are
// bold white) and plays or pauses its animation as the page becomes or stops being the key
// page, and the eight gestures, which differ in artwork, texts and the input that replays the
// animation. Pages never judge the wearer's input. Main thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/notify/NotificationCenter.h"
#include "platform/ui/CrownInputSequencer.h"
#include "platform/ui/Text.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {
class Label;
}

namespace tiklowelko {

class OYImageAnimationView;
class OYExerciseStepViewController;

// What a page's host is to its pages (the paged exercise).
class OYExercisFlowDelegate {
public:
    virtual ~OYExercisFlowDelegate() = default;
    virtual void didCompleteSubExercise(OYExerciseStepViewController& page) = 0;
    virtual void didCompleteExercise() = 0;
};

class OYExerciseStepViewController : public platform::ui::ViewController {
    WRIST_RUNTIME_CLASS(OYExerciseStepViewController, platform::ui::ViewController)
public:
    void setFlowDelegate(std::weak_ptr<OYExercisFlowDelegate> delegate) { flowDelegate_ = std::move(delegate); }
    std::shared_ptr<OYExercisFlowDelegate> flowDelegate() const { return flowDelegate_.lock(); }
    // The page became, or is not, the visible page of its exercise; the latter may repeat.
    virtual void didBecomeKeyPageController() {}
    virtual void didResignAsKeyPageController() {}

private:
    std::weak_ptr<OYExercisFlowDelegate> flowDelegate_;
};

class OYSubExerciseViewController : public OYExerciseStepViewController {
    WRIST_RUNTIME_CLASS(OYSubExerciseViewController, OYExerciseStepViewController)
public:
    // What a gesture supplies; the base answers nothing (and 0, logged, for the counts).
    virtual std::optional<std::string> detailText() const { return std::nullopt; }
    virtual std::optional<std::string> boldDetailText() const { return std::nullopt; }
    virtual std::optional<std::string> secondBoldDetailText() const { return std::nullopt; }
    virtual std::optional<std::string> animationMapName() const { return std::nullopt; }
    virtual std::optional<std::string> animationStemString() const { return std::nullopt; }
    virtual bool wantsRTLImage() const { return false; }
    virtual std::int32_t mapColumnCount() const;
    virtual std::int32_t animationFrameCount() const;
    virtual double animationDuration() const;

    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void didBecomeKeyPageController() override;
    void didResignAsKeyPageController() override;
    void playAnimation();
    void pauseAnimation();

    // "invertUI" of "com.tamsor.tiklo".
    static bool isCrownOnLeft();
    // The sprite sheet's name for this page: map name, "-RTL", "-Left"/"-Right", size suffix.
    std::optional<std::string> animationImageName();
    // The explanation in light gray, the bold parts (first occurrence each) semibold white;
    // none for an empty text.
    std::optional<platform::ui::AttributedString> attributedDetailString() const;

    const std::shared_ptr<platform::ui::Label>& detailLabel() const { return detailLabel_; }
    const std::shared_ptr<OYImageAnimationView>& animationView() const { return animationView_; }

private:
    std::shared_ptr<platform::ui::Label> detailLabel_;
    std::shared_ptr<OYImageAnimationView> animationView_;
};

// The artwork, frame counts (per screen variant) and texts of one gesture.
struct OYSubExerciseArtwork {
    const char* mapName;
    bool mirrored;
    std::int32_t frames[4];
    double duration;
    const char* detailKey;
    const char* boldKey;
    const char* secondBoldKey;  // may be null
};

// A gesture page described by its artwork entry.
class OYDescribedSubExerciseViewController : public OYSubExerciseViewController {
    WRIST_RUNTIME_CLASS(OYDescribedSubExerciseViewController, OYSubExerciseViewController)
public:
    OYDescribedSubExerciseViewController() : OYDescribedSubExerciseViewController(nullptr) {}
    std::optional<std::string> detailText() const override;
    std::optional<std::string> boldDetailText() const override;
    std::optional<std::string> secondBoldDetailText() const override;
    std::optional<std::string> animationMapName() const override;
    bool wantsRTLImage() const override;
    std::int32_t mapColumnCount() const override;
    std::int32_t animationFrameCount() const override;
    double animationDuration() const override;

protected:
    explicit OYDescribedSubExerciseViewController(const OYSubExerciseArtwork* artwork) : artwork_(artwork) {}

private:
    const OYSubExerciseArtwork* artwork_;
};

// A page that replays its animation on each of one notification while it is key.
class OYNotifiedSubExerciseViewController : public OYDescribedSubExerciseViewController {
    WRIST_RUNTIME_CLASS(OYNotifiedSubExerciseViewController, OYDescribedSubExerciseViewController)
public:
    OYNotifiedSubExerciseViewController() : OYNotifiedSubExerciseViewController(nullptr, "") {}
    void didBecomeKeyPageController() override;
    void didResignAsKeyPageController() override;

protected:
    OYNotifiedSubExerciseViewController(const OYSubExerciseArtwork* artwork, const char* notification)
        : OYDescribedSubExerciseViewController(artwork), notification_(notification) {}

private:
    const char* notification_;
    platform::NotificationCenter::Observation observation_;
};

class OYSwipeSubExerciseViewController final : public OYDescribedSubExerciseViewController {
    WRIST_RUNTIME_CLASS(OYSwipeSubExerciseViewController, OYDescribedSubExerciseViewController)
public:
    OYSwipeSubExerciseViewController();
};

// Suppresses the window's firm-press action while key (only in an OYWindow itself).
class OYForcePressSubExerciseViewController final : public OYDescribedSubExerciseViewController {
    WRIST_RUNTIME_CLASS(OYForcePressSubExerciseViewController, OYDescribedSubExerciseViewController)
public:
    OYForcePressSubExerciseViewController();
    void didBecomeKeyPageController() override;
    void didResignAsKeyPageController() override;
    void tappedController() { playAnimation(); }
};

class OYCrownClickSubExerciseViewController final : public OYNotifiedSubExerciseViewController {
    WRIST_RUNTIME_CLASS(OYCrownClickSubExerciseViewController, OYNotifiedSubExerciseViewController)
public:
    OYCrownClickSubExerciseViewController();
};

// Lets a crown hold reach the system while key.
class OYCrownHoldSubExerciseViewController final : public OYDescribedSubExerciseViewController {
    WRIST_RUNTIME_CLASS(OYCrownHoldSubExerciseViewController, OYDescribedSubExerciseViewController)
public:
    OYCrownHoldSubExerciseViewController();
    void didBecomeKeyPageController() override;
    void didResignAsKeyPageController() override;
};

// Tracks the crown while key; an average velocity beyond 3.5 either way replays.
class OYCrownScrollSubExerciseViewController final : public OYDescribedSubExerciseViewController,
                                                     public platform::ui::CrownInputSequencerDelegate {
    WRIST_RUNTIME_CLASS(OYCrownScrollSubExerciseViewController, OYDescribedSubExerciseViewController)
public:
    static constexpr double kReplayVelocity = 3.5;
    OYCrownScrollSubExerciseViewController();
    void didBecomeKeyPageController() override;
    void didResignAsKeyPageController() override;
    bool canBecomeFirstResponder() const override { return true; }
    bool crownRotated(const platform::ui::CrownEvent& event) override;
    void crownInputSequencerAverageCrownVelocityDidChange(platform::ui::CrownInputSequencer& sequencer) override;
    const std::shared_ptr<platform::ui::CrownInputSequencer>& crownInputSequencer() const { return crownInputSequencer_; }

private:
    std::shared_ptr<platform::ui::CrownInputSequencer> crownInputSequencer_;
};

class OYButtonClickSubExerciseViewController final : public OYNotifiedSubExerciseViewController {
    WRIST_RUNTIME_CLASS(OYButtonClickSubExerciseViewController, OYNotifiedSubExerciseViewController)
public:
    OYButtonClickSubExerciseViewController();
};

class OYButtonDoubleClickSubExerciseViewController final : public OYNotifiedSubExerciseViewController {
    WRIST_RUNTIME_CLASS(OYButtonDoubleClickSubExerciseViewController, OYNotifiedSubExerciseViewController)
public:
    OYButtonDoubleClickSubExerciseViewController();
};

// Keeps a side-button hold from the system while key.
class OYButtonHoldSubExerciseViewController final : public OYDescribedSubExerciseViewController {
    WRIST_RUNTIME_CLASS(OYButtonHoldSubExerciseViewController, OYDescribedSubExerciseViewController)
public:
    OYButtonHoldSubExerciseViewController();
    void didBecomeKeyPageController() override;
    void didResignAsKeyPageController() override;
};

}  // namespace tiklowelko
