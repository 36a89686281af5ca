#pragma once
// The setup app's chrome: its window, whose firm-press menu offers to restart the setup (and
// which shows black to blur sources); the navigation bar the setup's navigation uses; the back
// control the setup controller puts on screens; and the text size the setup leaves for the
// wearer when it completes. Main thread.

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"

namespace platform::ui {
class Image;
class ImageView;
class Label;
}  // namespace platform::ui

namespace tiklowelko {

// Told when the wearer confirms the restart from the firm-press menu.
class OYActionControllerDelegate {
public:
    virtual ~OYActionControllerDelegate() = default;
    virtual void actionControllerDidConfirm() = 0;
};

class OYWindow : public platform::ui::Window {
    WRIST_RUNTIME_CLASS(OYWindow, platform::ui::Window)
public:
    using Window::Window;

    bool shouldSuppressPEKAction() const { return shouldSuppressPEKAction_; }
    void setShouldSuppressPEKAction(bool suppress) { shouldSuppressPEKAction_ = suppress; }
    void setActionDelegate(std::weak_ptr<OYActionControllerDelegate> delegate) { actionDelegate_ = std::move(delegate); }

    bool canProvideActionController() const override { return !shouldSuppressPEKAction_; }
    // "RESTART_SETUP" with "RESET_OKAY" and "RESET_CANCEL" (the one on screen while it shows);
    // none while suppressed.
    std::shared_ptr<platform::ui::ActionController> actionController() override;
    void resetConfirm();
    void resetCancel() {}

    // What blur sources see: the window's size, all black.
    std::shared_ptr<const platform::ui::Image> snapshotImage() const;
    bool postsDidMoveToWindowNotification() const { return false; }

private:
    bool shouldSuppressPEKAction_ = false;
    std::weak_ptr<OYActionControllerDelegate> actionDelegate_;
    std::weak_ptr<platform::ui::ActionController> shownActionController_;
};

class OYUINavigationBar : public platform::ui::NavigationBar {
    WRIST_RUNTIME_CLASS(OYUINavigationBar, platform::ui::NavigationBar)
public:
    bool wantsAdaptiveBackdrop() const override { return false; }
    bool suppressesBackIndicator() const override { return true; }
    double contentMargin() const override { return 0; }
    double textButtonMargin() const override { return 0; }
    double imageButtonMargin() const override { return 1.0; }
};

// A chevron, and on screen variants 0 and 1 the localized "BACK" beside it.
class OYUINavBackButtonView : public platform::ui::View {
    WRIST_RUNTIME_CLASS(OYUINavBackButtonView, platform::ui::View)
public:
    explicit OYUINavBackButtonView(platform::ui::Rect frame = {});
    const std::shared_ptr<platform::ui::ImageView>& backImage() const { return backImage_; }
    // None on screen variants 2 and 3.
    const std::shared_ptr<platform::ui::Label>& backLabel() const { return backLabel_; }
    void layoutSubviews() override;

private:
    std::shared_ptr<platform::ui::ImageView> backImage_;
    std::shared_ptr<platform::ui::Label> backLabel_;
};

// The text size for the screen variant: Small, Large, Large, ExtraLarge (Large, logged, for any
// other variant).
std::string OYContentSizeCategory();
// Writes the text size once per device (an existing value stays), posts its notification and
// has it synced to the phone; Thai as the first localization gets ExtraLarge.
void OYFixupTextSize();

}  // namespace tiklowelko
