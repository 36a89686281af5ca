// The list screen base: its table's place per screen variant, the crown while shown, and the
// section header and footer views.
#include "apps/tiklowelko/locale/SetupTableViewController.h"

#include <gmock/gmock.h>

#include "apps/tiklowelko/support/SetupAppTestSupport.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Label.h"
#include "platform/ui/Window.h"

namespace tiklowelko {
namespace {

namespace ui = platform::ui;

// Two sections of 30 rows; a title over the second and under the first.
class TitledList : public WelkoTableViewController {
public:
    std::size_t numberOfSectionsInTableView(ui::TableView&) override { return 2; }
    std::size_t tableViewNumberOfRowsInSection(ui::TableView&, std::size_t) override { return 30; }
    // A plain cell is enough, since these tests look at the table and its headers and not at the
    // rows.
    std::shared_ptr<ui::TableViewCell> tableViewCellForRow(ui::TableView&, ui::IndexPath) override {
        return ui::make<ui::TableViewCell>();
    }
    std::optional<std::string> tableViewTitleForHeaderInSection(ui::TableView&, std::size_t section) override {
        return section == 1 ? std::optional<std::string>("MORE") : std::nullopt;
    }
    // The second section answers an empty string where the header method answers no value, so both
    // ways of having no title are covered.
    std::optional<std::string> tableViewTitleForFooterInSection(ui::TableView&, std::size_t section) override {
        return section == 0 ? "END" : "";
    }
    void configureTableView(ui::TableView& table) override {
        configured = true;
        // This list reports two sections, so any count but zero here would mean that the data
        // source was already attached.
        hadDataSourceWhenConfigured = table.numberOfSections() != 0;
    }
    bool configured = false;
    bool hadDataSourceWhenConfigured = false;
};

class SetupTableViewControllerTest : public testing::SetupAppTest {
protected:
    template <class T>
    std::shared_ptr<T> show() {
        auto controller = ui::make<T>();
        window_ = ui::make<ui::Window>();
        window_->setRootViewController(controller);
        window_->makeKeyAndVisible();
        window_->layoutIfNeeded();
        drain();
        return controller;
    }
    std::shared_ptr<ui::Window> window_;
};

TEST_F(SetupTableViewControllerTest, TheTableFillsTheScreenOrStarts45PointsLowerOnTheLargeOnes) {
    for (unsigned variant : {0u, 1u, 2u, 3u}) {
        // The variant is chosen before the list is made, because both loadView() and the layout
        // pass depend on it.
        useVariant(variant);
        auto list = show<TitledList>();
        const ui::Rect container = list->containerView()->bounds();
        const ui::Rect table = list->tableView()->frame();
        const double top = variant >= 2 ? 45 : 0;
        // The table gives up at the bottom nothing of what it loses at the top: on variants 2 and
        // 3 it starts at 45 and is 45 shorter than the container, and on 0 and 1 the two match.
        EXPECT_EQ(table, (ui::Rect{0, top, container.width(), container.height() - top})) << variant;
        // Compares two truth values, so the test fails both when a large screen lacks the setting
        // and when a small one has it.
        EXPECT_EQ(list->tableView()->contentInsetAdjustmentBehavior() == 2, variant >= 2) << variant;
        EXPECT_EQ(list->tableView()->style(), ui::TableViewStyle::Grouped);
        EXPECT_EQ(list->tableView()->separatorStyle(), 0);
        EXPECT_EQ(list->containerView()->backgroundColor(), ui::Color::whiteColor());
    }
}

TEST_F(SetupTableViewControllerTest, TheTableHasTheCrownWhileTheScreenIsShownAndAnyDragScrollsIt) {
    auto list = show<TitledList>();
    EXPECT_TRUE(list->configured);
    EXPECT_FALSE(list->hadDataSourceWhenConfigured);
    EXPECT_EQ(list->contentScrollView(), list->tableView().get());
    const auto& recognizers = list->containerView()->gestureRecognizers();
    // Held as the base type, so that std::find can compare it with the container's recognizers.
    const std::shared_ptr<ui::GestureRecognizer> pan = list->tableView()->panGestureRecognizer();
    EXPECT_NE(std::find(recognizers.begin(), recognizers.end(), pan), recognizers.end());
    list->viewDidAppear(false);
    EXPECT_TRUE(list->tableView()->isFirstResponder());
    // At least one flash and not exactly one, because showing the window may already have made the
    // screen appear before the direct call above.
    EXPECT_GE(list->tableView()->crownIndicatorFlashes(), 1);  // sixty rows scroll
    list->viewWillDisappear(false);
    EXPECT_FALSE(list->tableView()->isFirstResponder());
}

TEST_F(SetupTableViewControllerTest, HeadersAreTitledOrEmptyAndFootersOnlyWithATitle) {
    auto list = show<TitledList>();
    ui::TableView& table = *list->tableView();
    auto first = std::dynamic_pointer_cast<ui::TableHeaderFooterView>(list->tableViewViewForHeaderInSection(table, 0));
    // The views are asked for straight from the controller, so the result doesn't depend on which
    // sections the table has on screen.
    auto second = std::dynamic_pointer_cast<ui::TableHeaderFooterView>(list->tableViewViewForHeaderInSection(table, 1));
    ASSERT_TRUE(first && second);
    // Section 0 has no title, yet a header view comes back with empty text.
    EXPECT_EQ(first->textLabel().text(), "");
    EXPECT_EQ(second->textLabel().text(), "MORE");
    EXPECT_TRUE(second->isSectionHeader());
    EXPECT_EQ(second->tableView(), &table);
    auto footer = std::dynamic_pointer_cast<ui::TableHeaderFooterView>(list->tableViewViewForFooterInSection(table, 0));
    ASSERT_TRUE(footer);
    EXPECT_FALSE(footer->isSectionHeader());
    EXPECT_EQ(footer->textLabel().text(), "END");
    // The title here is an empty string, and that alone is enough for no footer view to be made.
    EXPECT_EQ(list->tableViewViewForFooterInSection(table, 1), nullptr);
    EXPECT_FALSE(list->tableViewShouldDrawTopSeparatorForSection(table, 0));
    EXPECT_TRUE(list->tableViewShouldDrawTopSeparatorForSection(table, 1));

    // The base class on its own: no sections and no titles. Asked for section 0 all the same, it
    // returns an empty header and no footer, so neither method checks the section against the
    // table.
    auto plain = show<WelkoTableViewController>();
    EXPECT_EQ(plain->tableView()->numberOfSections(), 0u);
    auto header = std::dynamic_pointer_cast<ui::TableHeaderFooterView>(
        plain->tableViewViewForHeaderInSection(*plain->tableView(), 0));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->textLabel().text(), "");
    EXPECT_EQ(plain->tableViewViewForFooterInSection(*plain->tableView(), 0), nullptr);
}

}  // namespace
}  // namespace tiklowelko
