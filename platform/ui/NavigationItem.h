#pragma once
// What a controller shows in the navigation bar: bar button items on the left and right, the
// back button's title and visibility. Both are runtime objects, so other components can read a
// screen's items by name (ViewController's "navigationItem", then "leftBarButtonItem").

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Runtime.h"
#include "platform/ui/Color.h"

namespace platform::ui {

class Image;
class View;

class BarButtonItem : public runtime::Object {
    WRIST_RUNTIME_ROOT_CLASS(BarButtonItem)
public:
    using Action = std::function<void()>;
    enum class Style { Plain = 0, Bordered = 1, Done = 2 };
    enum class SystemItem { FixedSpace = 6, FlexibleSpace = 5 };

    static std::shared_ptr<BarButtonItem> withCustomView(std::shared_ptr<View> view);
    static std::shared_ptr<BarButtonItem> withImage(std::shared_ptr<const Image> image, Style style, Action action);
    static std::shared_ptr<BarButtonItem> withTitle(std::string title, Style style, Action action);
    static std::shared_ptr<BarButtonItem> withSystemItem(SystemItem item, Action action = {});

    const std::shared_ptr<View>& customView() const { return customView_; }
    const std::shared_ptr<const Image>& image() const { return image_; }
    const std::string& title() const { return title_; }
    std::optional<SystemItem> systemItem() const { return systemItem_; }
    double width() const { return width_; }
    void setWidth(double width) { width_ = width; }
    std::optional<Color> tintColor() const { return tint_; }
    void setTintColor(std::optional<Color> tint) { tint_ = tint; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    // The item's action (the bar's button for it calls this).
    void trigger() const {
        if (enabled_ && action_) action_();
    }

private:
    std::shared_ptr<View> customView_;
    std::shared_ptr<const Image> image_;
    std::string title_;
    std::optional<SystemItem> systemItem_;
    double width_ = 0;
    std::optional<Color> tint_;
    bool enabled_ = true;
    Action action_;
};

class NavigationItem : public runtime::Object {
    WRIST_RUNTIME_ROOT_CLASS(NavigationItem)
public:
    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    bool hidesBackButton() const { return hidesBackButton_; }
    void setHidesBackButton(bool hides) { hidesBackButton_ = hides; }
    // The platform's own back button view (hidden when a screen draws its own back control).
    bool isBackButtonViewHidden() const { return backButtonViewHidden_; }
    void setBackButtonViewHidden(bool hidden) { backButtonViewHidden_ = hidden; }
    const std::string& backButtonTitle() const { return backButtonTitle_; }
    void setBackButtonTitle(std::string title) { backButtonTitle_ = std::move(title); }
    const std::shared_ptr<BarButtonItem>& leftBarButtonItem() const { return left_; }
    void setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item);
    const std::vector<std::shared_ptr<BarButtonItem>>& rightBarButtonItems() const { return right_; }
    std::shared_ptr<BarButtonItem> rightBarButtonItem() const { return right_.empty() ? nullptr : right_.front(); }
    void setRightBarButtonItem(std::shared_ptr<BarButtonItem> item);
    void setRightBarButtonItems(std::vector<std::shared_ptr<BarButtonItem>> items);
    // Called when the items change, so the bar showing this item lays out again.
    void setChangeHandler(std::function<void()> handler) { changed_ = std::move(handler); }

private:
    void notify() {
        if (changed_) changed_();
    }
    std::string title_;
    bool hidesBackButton_ = false;
    bool backButtonViewHidden_ = false;
    std::string backButtonTitle_;
    std::shared_ptr<BarButtonItem> left_;
    std::vector<std::shared_ptr<BarButtonItem>> right_;
    std::function<void()> changed_;
};

}  // namespace platform::ui
