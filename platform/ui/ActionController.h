#pragma once
// The firm-press menu: a header view over a group of action items (an image and a title each).
// The window that offers it presents it on a firm press; choosing an item dismisses the menu and
// runs the item's action.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Alerts.h"

namespace platform::ui {

class Image;
class View;

struct ActionItem {
    std::shared_ptr<const Image> image;
    std::string title;
    std::function<void()> action;
    int type = 0;
    static ActionItem actionItemWithImage(std::shared_ptr<const Image> image, std::string title, std::function<void()> action) {
        return {std::move(image), std::move(title), std::move(action), 0};
    }
};

struct ActionGroup {
    std::vector<ActionItem> items;
    int style = 0;
};

class ActionController final : public Alert {
    WRIST_RUNTIME_CLASS(ActionController, Alert)
public:
    explicit ActionController(ActionGroup group);
    const ActionGroup& actionGroup() const { return group_; }
    void setHeaderView(std::shared_ptr<View> header) { header_ = std::move(header); }
    const std::shared_ptr<View>& headerView() const { return header_; }
    // Presents the menu over the key window; nothing when it is showing already.
    void present();
    bool isVisible() const { return presentingViewController() != nullptr; }
    std::vector<std::string> choiceTitles() const override;
    common::Result<void> choose(std::size_t index) override;
    void loadView() override;
    void viewWillLayoutSubviews() override;

private:
    ActionGroup group_;
    std::shared_ptr<View> header_;
};

}  // namespace platform::ui
