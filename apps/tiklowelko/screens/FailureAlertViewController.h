#pragma once
// A full-screen alert for a failed setup step: a title, an explanation, and a cancel and a retry
// button side by side that report the wearer's choice (index 0 cancel, 1 retry) to the
// delegate's optional "failureAlertViewController:didSelectButtonAtIndex:".

#include <memory>
#include <string>

#include "platform/runtime/Runtime.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {
class Label;
class SideBySideButtonsView;
}  // namespace platform::ui

namespace tiklowelko {

class OYFailureAlertViewController;

// The delegate's optional method, by its selector; adoptFailureAlertDelegate<T>() adds it to
// T's runtime class so the alert finds it.
inline constexpr const char* kFailureAlertDidSelectSelector = "failureAlertViewController:didSelectButtonAtIndex:";
template <class T>
void adoptFailureAlertDelegate() {
    platform::runtime::Registry::shared().findMutable(T::runtimeClass().name())->addMethod(
        kFailureAlertDidSelectSelector, [](platform::runtime::Object& self, const common::Array& arguments) {
            auto alert = std::dynamic_pointer_cast<OYFailureAlertViewController>(platform::runtime::objectIn(arguments.at(0)));
            if (alert) static_cast<T&>(self).failureAlertViewController(*alert, arguments.at(1).asInt64().value_or(0));
            return common::Value();
        });
}

class OYFailureAlertViewController : public platform::ui::ViewController {
    WRIST_RUNTIME_CLASS(OYFailureAlertViewController, platform::ui::ViewController)
public:
    OYFailureAlertViewController(std::string title, std::string text, std::string retryButtonText,
                                 std::string cancelButtonText);

    void viewDidLoad() override;
    void tappedRetry(std::int64_t index);

    std::weak_ptr<platform::runtime::Object> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<platform::runtime::Object> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<platform::ui::SideBySideButtonsView>& buttonsView() const { return buttonsView_; }
    void setButtonsView(std::shared_ptr<platform::ui::SideBySideButtonsView> view) { buttonsView_ = std::move(view); }
    platform::ui::Label& titleLabel() const { return *titleLabel_; }
    platform::ui::Label& textLabel() const { return *textLabel_; }

private:
    std::shared_ptr<platform::ui::Label> titleLabel_, textLabel_;
    std::weak_ptr<platform::runtime::Object> delegate_;
    std::shared_ptr<platform::ui::SideBySideButtonsView> buttonsView_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Both buttons of the view at once (the side-by-side view's setup addition).
void setButtonsEnabled(platform::ui::SideBySideButtonsView& view, bool enabled);

}  // namespace tiklowelko
