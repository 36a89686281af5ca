#pragma once
// The language hand-over's screens: the confirmation, in the chosen language, that the wearer
// wants that language (accept and reject), shown in its own navigation controller; and the
// "setting language" screen shown while the app restarts for it. The decisions themselves are
// the setup controller's (LanguageHandOver.cpp). Main thread.

#include <memory>
#include <string>

#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {
class Button;
class Label;
}  // namespace platform::ui

namespace tiklowelko {

class OYLanguageChangeController;

class OYLanguageChoiceConfirmationViewController : public platform::ui::ViewController {
    WRIST_RUNTIME_CLASS(OYLanguageChoiceConfirmationViewController, platform::ui::ViewController)
public:
    explicit OYLanguageChoiceConfirmationViewController(std::string language = {});
    void setChangeDelegate(std::shared_ptr<OYLanguageChangeController> delegate) { changeDelegate_ = std::move(delegate); }
    void viewDidLoad() override;
    void viewWillLayoutSubviews() override;
    void accept();
    void reject();

    const std::string& language() const { return language_; }
    const std::shared_ptr<platform::ui::Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<platform::ui::Button>& acceptButton() const { return acceptButton_; }
    const std::shared_ptr<platform::ui::Button>& rejectButton() const { return rejectButton_; }

private:
    std::shared_ptr<OYLanguageChangeController> changeDelegate_;
    std::string language_;
    std::shared_ptr<platform::ui::Button> acceptButton_;
    std::shared_ptr<platform::ui::Button> rejectButton_;
    std::shared_ptr<platform::ui::Label> titleLabel_;
};

class OYLanguageChangeController : public platform::ui::NavigationController {
    WRIST_RUNTIME_CLASS(OYLanguageChangeController, platform::ui::NavigationController)
public:
    OYLanguageChangeController();
    static std::shared_ptr<OYLanguageChangeController> withLanguage(const std::string& language);
    const std::shared_ptr<OYLanguageChoiceConfirmationViewController>& choiceController() const { return choiceController_; }
    // Dismissed, then the setup controller goes on with the language.
    void acceptLanguageChange();
    // Dismissed only: the wearer chooses again.
    void rejectLanguageChange();

private:
    std::shared_ptr<OYLanguageChoiceConfirmationViewController> choiceController_;
};

class OYSettingLanguageViewController : public platform::ui::ViewController {
    WRIST_RUNTIME_CLASS(OYSettingLanguageViewController, platform::ui::ViewController)
public:
    explicit OYSettingLanguageViewController(std::string language = {});
    void viewDidLoad() override;
    // Presented over `navigation`; once up, the setup controller restarts the app.
    void presentChangingAlertOn(platform::ui::NavigationController& navigation);
    const std::shared_ptr<platform::ui::Label>& titleLabel() const { return titleLabel_; }

private:
    std::string language_;
    std::shared_ptr<platform::ui::Label> titleLabel_;
};

// Whether `language` is written right to left.
bool OYLanguageIsRightToLeft(const std::string& language);

}  // namespace tiklowelko
