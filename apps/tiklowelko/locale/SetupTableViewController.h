#pragma once
// The crown-scrolled list screen that the language and region screens derive from: a white
// container holding one grouped table (moved 45 points down on the large screens), the crown
// handed to the table while the screen is shown, a drag anywhere scrolling it, and section
// header and footer views titled by the subclass. Main thread.

#include <memory>

#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {
class ImageView;
}

namespace tiklowelko {

class WelkoTableViewController : public platform::ui::ViewController,
                                 public platform::ui::TableViewDataSource,
                                 public platform::ui::TableViewDelegate {
    WRIST_RUNTIME_CLASS(WelkoTableViewController, platform::ui::ViewController)
public:
    WelkoTableViewController() = default;

    const std::shared_ptr<platform::ui::TableView>& tableView() const { return tableView_; }
    const std::shared_ptr<platform::ui::View>& containerView() const { return containerView_; }

    void loadView() override;
    void viewDidLayoutSubviews() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    platform::ui::ScrollView* contentScrollView() const override { return tableView_.get(); }

    // Called once while the view is built, before the table has its data source and delegate.
    virtual void configureTableView(platform::ui::TableView& /*table*/) {}

    std::size_t numberOfSectionsInTableView(platform::ui::TableView&) override { return 0; }
    std::size_t tableViewNumberOfRowsInSection(platform::ui::TableView&, std::size_t) override { return 0; }
    std::shared_ptr<platform::ui::TableViewCell> tableViewCellForRow(platform::ui::TableView&, platform::ui::IndexPath) override {
        return nullptr;
    }
    bool tableViewShouldDrawTopSeparatorForSection(platform::ui::TableView&, std::size_t section) override { return section != 0; }
    int tableViewSwipeControlsForRow(platform::ui::TableView&, platform::ui::IndexPath) override { return 0; }
    std::shared_ptr<platform::ui::View> tableViewViewForHeaderInSection(platform::ui::TableView& table, std::size_t section) override;
    std::shared_ptr<platform::ui::View> tableViewViewForFooterInSection(platform::ui::TableView& table, std::size_t section) override;

    // The black strip over the top 28 points of the list while the screen is shown.
    const std::shared_ptr<platform::ui::ImageView>& maskView() const { return maskView_; }

protected:
    // Puts the strip (as wide as the navigation bar) just above the table; again replaces it.
    void addTopMask();
    void removeTopMask();

private:
    std::shared_ptr<platform::ui::TableHeaderFooterView> headerFooterView(platform::ui::TableView& table, std::string title,
                                                                        bool header);

    std::shared_ptr<platform::ui::View> containerView_;
    std::shared_ptr<platform::ui::TableView> tableView_;
    std::shared_ptr<platform::ui::ImageView> maskView_;
};

}  // namespace tiklowelko
