#pragma once
// Controls: views with an enabled, selected and highlighted state and target actions by event.

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {

namespace ControlEvent {
inline constexpr std::uint32_t TouchDown = 1u << 0;
inline constexpr std::uint32_t TouchUpInside = 1u << 6;  // 64
inline constexpr std::uint32_t ValueChanged = 1u << 12;
}  // namespace ControlEvent

namespace ControlState {
inline constexpr std::uint32_t Normal = 0;
inline constexpr std::uint32_t Highlighted = 1u << 0;
inline constexpr std::uint32_t Disabled = 1u << 1;
inline constexpr std::uint32_t Selected = 1u << 2;
}  // namespace ControlState

class Control : public View {
    WRIST_RUNTIME_CLASS(Control, View)
public:
    using Action = std::function<void(Control& sender)>;
    using View::View;

    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool enabled);
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted);
    std::uint32_t state() const;

    void addTarget(Action action, std::uint32_t events);
    void removeAllTargets() { targets_.clear(); }
    std::size_t targetCount() const { return targets_.size(); }
    void sendActions(std::uint32_t events);
    // A tap on the control (the window's event dispatch calls it): touch down, then up inside.
    void handleTap();

    std::optional<bool> describedSelection() const override { return selected_; }

private:
    struct Target {
        Action action;
        std::uint32_t events;
    };
    std::vector<Target> targets_;
    bool enabled_ = true, selected_ = false, highlighted_ = false;
};

}  // namespace platform::ui
