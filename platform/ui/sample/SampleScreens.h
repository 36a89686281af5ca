#pragma once
// The sample's screens.

#include <memory>
#include <vector>

#include "platform/dispatch/Timer.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

namespace platform::pixelbuffer {
class PixelBuffer;
}
namespace platform::media {
class Player;
}
namespace platform::ui {
class Button;
class Layer;
}  // namespace platform::ui

namespace sample {

// Buttons under an overlay with interaction off; "hide" hides "next".
class SampleFirst : public platform::ui::ViewController {
    WRIST_RUNTIME_CLASS(SampleFirst, platform::ui::ViewController)
public:
    void loadView() override;

private:
    std::shared_ptr<platform::ui::Button> next_;
};

// Thirty rows; selection and reloads are recorded.
class SampleSecond : public platform::ui::ViewController,
                     public platform::ui::TableViewDataSource,
                     public platform::ui::TableViewDelegate {
    WRIST_RUNTIME_CLASS(SampleSecond, platform::ui::ViewController)
public:
    void loadView() override;
    std::size_t tableViewNumberOfRowsInSection(platform::ui::TableView&, std::size_t) override { return 30; }
    std::shared_ptr<platform::ui::TableViewCell> tableViewCellForRow(platform::ui::TableView&, platform::ui::IndexPath) override;
    void tableViewDidSelectRow(platform::ui::TableView&, platform::ui::IndexPath) override;

private:
    std::shared_ptr<platform::ui::TableView> table_;
};

// The loop movie with a pixel-buffer layer of four frames over it, one every 0.1 s.
class SampleMovie : public platform::ui::ViewController {
    WRIST_RUNTIME_CLASS(SampleMovie, platform::ui::ViewController)
public:
    void loadView() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    std::shared_ptr<platform::media::Player> player_;
    std::shared_ptr<platform::ui::Layer> frames_;
    std::vector<std::shared_ptr<platform::pixelbuffer::PixelBuffer>> buffers_;
    std::size_t index_ = 0;
    platform::Timer timer_;
};

}  // namespace sample
