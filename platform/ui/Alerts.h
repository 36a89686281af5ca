#pragma once
// The wrist device's alerts, each a controller presented full screen: the plain alert (title,
// message, one dismiss button), the alert sheet (a message over a list of actions), the sheet
// with two buttons side by side, and the firm-press menu (ActionController.h). The wearer (or
// the UI driver) chooses once: the choice runs its handler, dismisses the alert and tells the
// delegate; a second choice is an error.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "platform/ui/IndexPath.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {

class Label;
class SideBySideButtonsView;

// What every alert offers the driver.
class Alert : public ViewController {
    WRIST_RUNTIME_CLASS(Alert, ViewController)
public:
    virtual std::string alertTitle() const { return {}; }
    virtual std::string alertMessage() const { return {}; }
    virtual std::vector<std::string> choiceTitles() const = 0;
    // Runs choice `index`; an error for an index out of range or a second choice.
    virtual common::Result<void> choose(std::size_t index) = 0;

protected:
    common::Result<void> checkChoice(std::size_t index);
    bool chosen_ = false;
};

class AlertController;
class AlertControllerDelegate {
public:
    virtual ~AlertControllerDelegate() = default;
    virtual void alertControllerDidDismiss(AlertController&) {}
};

class AlertController final : public Alert {
    WRIST_RUNTIME_CLASS(AlertController, Alert)
public:
    AlertController(std::string title, std::string message, std::string dismissTitle);
    void setDelegate(std::weak_ptr<AlertControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    std::string alertTitle() const override { return title_; }
    std::string alertMessage() const override { return message_; }
    std::vector<std::string> choiceTitles() const override { return {dismissTitle_}; }
    common::Result<void> choose(std::size_t index) override;
    void loadView() override;

private:
    std::string title_, message_, dismissTitle_;
    std::weak_ptr<AlertControllerDelegate> delegate_;
};

struct AlertSheetItem {
    enum Style { Default = 0, Destructive = 1 };
    std::string title;
    int style = Default;
    std::function<void()> handler;
    static AlertSheetItem action(std::string title, int style, std::function<void()> handler) {
        return {std::move(title), style, std::move(handler)};
    }
};

class AlertSheetController;
class AlertSheetControllerDelegate {
public:
    virtual ~AlertSheetControllerDelegate() = default;
    // After the sheet has been dismissed, with the chosen action's index path (section 0).
    virtual void actionSheetControllerDidDismissWithAction(AlertSheetController&, IndexPath) {}
};

class AlertSheetController final : public Alert {
    WRIST_RUNTIME_CLASS(AlertSheetController, Alert)
public:
    AlertSheetController(std::vector<AlertSheetItem> actions, std::string message, int style);
    static std::shared_ptr<AlertSheetController> alertSheetControllerWithActions(std::vector<AlertSheetItem> actions,
                                                                                 std::string message, int style) {
        return std::make_shared<AlertSheetController>(std::move(actions), std::move(message), style);
    }
    void setDelegate(std::weak_ptr<AlertSheetControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::vector<AlertSheetItem>& actions() const { return actions_; }
    int style() const { return style_; }
    std::string alertMessage() const override { return message_; }
    std::vector<std::string> choiceTitles() const override;
    common::Result<void> choose(std::size_t index) override;
    void loadView() override;

private:
    std::vector<AlertSheetItem> actions_;
    std::string message_;
    int style_;
    std::weak_ptr<AlertSheetControllerDelegate> delegate_;
};

// A title and message over a side-by-side buttons view; the buttons' own actions decide what a
// choice does (they dismiss the alert themselves). Choice 0 is the secondary button, 1 the primary.
class SideBySideButtonsAlertSheetController final : public Alert {
    WRIST_RUNTIME_CLASS(SideBySideButtonsAlertSheetController, Alert)
public:
    SideBySideButtonsAlertSheetController(std::string title, std::string message,
                                          std::shared_ptr<SideBySideButtonsView> buttons);
    static std::shared_ptr<SideBySideButtonsAlertSheetController> sideBySideButtonsAlertWithTitle(
        std::string title, std::string message, std::shared_ptr<SideBySideButtonsView> buttons) {
        return std::make_shared<SideBySideButtonsAlertSheetController>(std::move(title), std::move(message), std::move(buttons));
    }
    std::string alertTitle() const override { return title_; }
    std::string alertMessage() const override { return message_; }
    std::vector<std::string> choiceTitles() const override;
    common::Result<void> choose(std::size_t index) override;
    void loadView() override;
    void viewWillLayoutSubviews() override;

private:
    std::string title_, message_;
    std::shared_ptr<SideBySideButtonsView> buttons_;
    std::shared_ptr<Label> titleLabel_, messageLabel_;
};

}  // namespace platform::ui
