/*
 * Declares a view controller that splits its work into two parts that can be driven apart: a queue
 * of animation steps with a pause flag, and a list of display languages with an index into it.
 * Layout requests are passed to one refresh method. Callers outside get read-only views of the
 * state, while the queue, the observations and the push registration stay private. The flow
 * reaches the screen through the WelkoController interface, which supplies the delegate and asks
 * about going back.
 */
#pragma once
// The first pairing screen: a looping picture story (the wrist device slides into place, the
// phone slides in beside it and fades out) above an instruction line that shows the wearer's
// probable languages in turn, one per loop. The phone's setup push (the registry's system
// notification) leads on to the pairing screen half a second later; the info button leads to the
// language screen instead. Main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/tiklowelko/flow/WelkoController.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/notify/Notify.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {
// Names alone are enough here because the members hold these types through shared_ptr; a source
// that calls into them has to include the full headers.
class Button;
class ImageView;
class Label;
class Layer;
}  // namespace platform::ui

namespace tiklowelko {

class OYBringDevicesNearViewController : public platform::ui::ViewController, public WelkoController {
    WRIST_RUNTIME_CLASS(OYBringDevicesNearViewController, platform::ui::ViewController)
public:
    OYBringDevicesNearViewController();
    ~OYBringDevicesNearViewController() override;
    static void registerScreen();

    // The pointer is kept strongly, so the screen keeps its delegate alive until another one is
    // set or the screen is destroyed.
    void setWelkoDelegate(const std::shared_ptr<WelkoControllerDelegate>& delegate) override { delegate_ = delegate; }
    bool controllerAllowsNavigatingBack() const override { return allowsNavigatingBack_; }

    void viewDidLoad() override;
    // Each layout pass goes straight to refreshLayout() and does not call the base class version.
    void viewWillLayoutSubviews() override { refreshLayout(); }
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    void pushToMagicCodeScreen();
    void continueToLegacyFlow();
    void guessedLanguagesChanged();
    std::vector<std::string> localizedInstructionStrings() const;
    void refreshLanguageText();
    void incrementLanguageIndex();
    void introduceRidar();
    void introduceCompanion();
    void cycleCompanionLanguage();
    void pauseAnimations();
    void resumeAnimations();
    void updateDisplayLanguages();
    void refreshLayout();
    platform::ui::Size maxInstructionsSizeForAllLanguages();

    // Returns a reference to the member itself, so a caller that keeps it sees later changes and
    // must not use it after the controller is gone.
    const std::vector<std::string>& displayLanguages() const { return displayLanguages_; }
    int languageIndex() const { return languageIndex_; }
    bool paused() const { return paused_; }
    bool hasIntroducedRidar() const { return hasIntroducedRidar_; }
    std::size_t queuedAnimationSteps() const { return animationQueue_.size(); }
    const std::shared_ptr<platform::ui::Label>& localizedInstructions() const { return localizedInstructions_; }
    const std::shared_ptr<platform::ui::Button>& infoButton() const { return infoButton_; }
    const std::shared_ptr<platform::ui::ImageView>& ridarImage() const { return ridarImage_; }
    const std::shared_ptr<platform::ui::ImageView>& companionImage() const { return companionImage_; }
    const std::shared_ptr<platform::ui::View>& containerView() const { return containerView_; }

private:
    using Step = std::function<void()>;
    void stepDone(Step next);
    platform::ui::Size candidateSize(const std::string& language, platform::ui::Size size);
    std::string instruction(const std::string& language) const;
    void observeApp(bool observe);

    std::shared_ptr<WelkoControllerDelegate> delegate_;
    std::shared_ptr<platform::ui::View> containerView_;
    std::shared_ptr<platform::ui::ImageView> ridarImage_;
    std::shared_ptr<platform::ui::ImageView> companionImage_;
    std::shared_ptr<platform::ui::Label> localizedInstructions_;
    std::shared_ptr<platform::ui::Button> infoButton_;
    int languageIndex_ = 0;
    std::vector<std::string> guessedLanguages_;
    std::vector<std::string> displayLanguages_;
    bool hasIntroducedRidar_ = false;
    bool paused_ = false;
    // Starts false and has no public setter, so going back is refused unless the class's own code
    // turns it on.
    bool allowsNavigatingBack_ = false;
    // A queued step owns whatever its closure captured; one that captured a strong pointer to this
    // controller would keep it alive until the step leaves the queue.
    std::vector<Step> animationQueue_;
    platform::NotificationCenter::Observation guessObservation_;
    std::vector<platform::NotificationCenter::Observation> appObservations_;
    // Empty means that no registration is held.
    std::optional<platform::notify::Registration> setupPush_;
};

}  // namespace tiklowelko
