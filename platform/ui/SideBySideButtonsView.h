#pragma once
// Two buttons side by side along the bottom of a screen: the secondary on the leading side,
// the primary on the trailing side, each with a title, an action and an enabled state.

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/View.h"

namespace platform::ui {

class Button;

class SideBySideButtonsView : public View {
    WRIST_RUNTIME_CLASS(SideBySideButtonsView, View)
public:
    SideBySideButtonsView();

    void setPrimaryButtonTitle(std::string title);
    void setSecondaryButtonTitle(std::string title);
    void setPrimaryButtonAction(std::function<void()> action) { primaryAction_ = std::move(action); }
    void setSecondaryButtonAction(std::function<void()> action) { secondaryAction_ = std::move(action); }
    void setPrimaryButtonEnabled(bool enabled);
    void setSecondaryButtonEnabled(bool enabled);
    bool isPrimaryButtonEnabled() const;
    bool isSecondaryButtonEnabled() const;
    int style() const { return style_; }
    void setStyle(int style) { style_ = style; }
    Button& primaryButton() const { return *primary_; }
    Button& secondaryButton() const { return *secondary_; }

    // The buttons' height (by screen), whatever the offered height.
    Size sizeThatFits(Size size) const override;
    void layoutSubviews() override;

private:
    std::shared_ptr<Button> primary_, secondary_;
    std::function<void()> primaryAction_, secondaryAction_;
    int style_ = 0;
};

}  // namespace platform::ui
