#pragma once
// The base of the screens that show one centred text (and optionally one button under it), and
// the makers of the centred, read-only text views many screens use. Main thread.

#include <memory>
#include <optional>
#include <string>

#include "apps/tiklowelko/flow/WelkoController.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {
class Button;
class Control;
class Label;
class TextView;
}  // namespace platform::ui

namespace tiklowelko {

class OYCenteredTextViewController : public platform::ui::ViewController, public WelkoController {
    WRIST_RUNTIME_CLASS(OYCenteredTextViewController, platform::ui::ViewController)
public:
    OYCenteredTextViewController();

    void setDelegate(std::weak_ptr<WelkoControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::weak_ptr<WelkoControllerDelegate>& delegate() const { return delegate_; }
    void setWelkoDelegate(const std::shared_ptr<WelkoControllerDelegate>& delegate) override { delegate_ = delegate; }

    void viewDidLoad() override;
    void viewWillLayoutSubviews() override { updateLayout(); }

    // Subclasses give the text; the base has none (and says so).
    virtual std::optional<std::string> titleString();
    // None: no button.
    virtual std::optional<std::string> buttonTitle() { return std::nullopt; }
    virtual void buttonPressed(platform::ui::Control& /*sender*/) {}
    virtual double textSidePadding() { return 0; }
    // The title centred on the whole screen, the button 10 points under it.
    virtual void updateLayout();

    const std::shared_ptr<platform::ui::Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<platform::ui::Label>& subtitleLabel() const { return subtitleLabel_; }
    const std::shared_ptr<platform::ui::Button>& button() const { return button_; }

protected:
    std::shared_ptr<platform::ui::Label> subtitleLabel_;

private:
    std::weak_ptr<WelkoControllerDelegate> delegate_;
    std::shared_ptr<platform::ui::Label> titleLabel_;
    std::shared_ptr<platform::ui::Button> button_;
    bool buttonTargetAdded_ = false;
};

// White, centred, read-only text on a clear background; none without a text (or title).
std::shared_ptr<platform::ui::TextView> newOYCenteredTextLabel(const std::optional<std::string>& text, double fontSize,
                                                               double lineHeightMultiple, platform::ui::EdgeInsets insets);
// The title in semibold on its own line, then the text.
std::shared_ptr<platform::ui::TextView> newOYCenteredTextLabel(const std::optional<std::string>& title,
                                                               const std::optional<std::string>& text, double fontSize,
                                                               double lineHeightMultiple, double paragraphSpacing,
                                                               platform::ui::EdgeInsets insets);
// The same at the variant's text size, line height 1, paragraph spacing 1.2, insets 2, 4, 0, 4.
std::shared_ptr<platform::ui::TextView> newOYCenteredTextLabel(const std::optional<std::string>& title,
                                                               const std::optional<std::string>& text);

}  // namespace tiklowelko
