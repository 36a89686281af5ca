/*
 * Builds a white container with one grouped table and serves as that table's data source and
 * delegate, so subclasses supply rows and titles by overriding. loadView() creates both views, and
 * each layout pass then sets the table's frame. Appearing and disappearing hand first responder
 * status to the table and take it back. Subclasses decide when to add or remove the mask, which
 * needs the table to be in a view tree to be seen.
 */
#include "apps/tiklowelko/locale/SetupTableViewController.h"

#include "apps/tiklowelko/support/ScreenMetrics.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ImageContext.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/NavigationController.h"

namespace tiklowelko {

namespace ui = platform::ui;

void WelkoTableViewController::loadView() {
    containerView_ = ui::make<ui::View>();
    containerView_->setBackgroundColor(ui::Color::whiteColor());
    setView(containerView_);
    tableView_ = ui::make<ui::TableView>(ui::Rect{}, ui::TableViewStyle::Grouped);
    // Runs before the table has a data source, so a subclass can set it up here but cannot ask it
    // for its rows.
    configureTableView(*tableView_);
    auto self = std::dynamic_pointer_cast<WelkoTableViewController>(shared());
    tableView_->setDataSource(self);
    tableView_->setDelegate(self);
    tableView_->setBackgroundColor(ui::Color::clear());
    tableView_->setBackgroundView(nullptr);
    tableView_->setSeparatorStyle(0);
    // Rows scrolled past the table's edge still draw, for instance in the 45 points above it on
    // the large screens.
    tableView_->setClipsToBounds(false);
    if (OYScreenVariantIs2Or3()) tableView_->setContentInsetAdjustmentBehavior(2);
    // The table's pan recognizer moves to the container, so a drag that starts outside the table's
    // frame scrolls it too.
    containerView_->addGestureRecognizer(tableView_->panGestureRecognizer());
    containerView_->addSubview(tableView_);
}

void WelkoTableViewController::viewDidLayoutSubviews() {
    ui::Rect frame = containerView_->bounds();
    if (OYScreenVariantIs2Or3()) {
        const double top = OYScreenMetric(0, 0, 45, 45);
        // The height shrinks by the same amount as the top moves, so the bottom edge stays put: a
        // container 240 high gives a table from 45 to 240, 195 high.
        frame = {frame.origin.x, top, frame.width(), frame.height() - top};
    }
    tableView_->setFrame(frame);
}

void WelkoTableViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    tableView_->becomeFirstResponder();
    tableView_->flashCrownIndicatorIfScrollable();
}

void WelkoTableViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    tableView_->resignFirstResponder();
}

void WelkoTableViewController::addTopMask() {
    constexpr double kMaskHeight = 28;
    const double width = navigationController() ? navigationController()->navigationBar().bounds().width() : view().bounds().width();
    ui::ImageContext strip({width, kMaskHeight}, false);
    strip.setFillColor(ui::Color::black());
    strip.fillRect({0, 0, width, kMaskHeight});
    // The old mask goes before the index is worked out, so repeated calls leave a single strip.
    removeTopMask();
    maskView_ = ui::make<ui::ImageView>(strip.image());
    maskView_->setFrame({0, 0, width, kMaskHeight});
    // A table outside any view tree leaves the mask created but not placed. Otherwise the mask
    // goes one past the table's index: a table at 0 puts it at 1.
    if (ui::View* holder = tableView_->superview()) {
        const auto& siblings = holder->subviews();
        std::size_t index = 0;
        while (index < siblings.size() && siblings[index] != tableView_) ++index;
        holder->insertSubview(maskView_, index + 1);
    }
}

void WelkoTableViewController::removeTopMask() {
    if (maskView_) maskView_->removeFromSuperview();
    maskView_.reset();
}

std::shared_ptr<ui::TableHeaderFooterView> WelkoTableViewController::headerFooterView(ui::TableView& table, std::string title,
                                                                                    bool header) {
    auto view = table.dequeueReusableHeaderFooterView(ui::kTableHeaderFooterViewIdentifier);
    if (!view) view = ui::make<ui::TableHeaderFooterView>(ui::kTableHeaderFooterViewIdentifier);
    // A reused view may have served as the other kind or for another section, so all three
    // properties are set each time.
    view->setSectionHeader(header);
    view->setTableView(&table);
    view->setText(std::move(title));
    return view;
}

std::shared_ptr<ui::View> WelkoTableViewController::tableViewViewForHeaderInSection(ui::TableView& table, std::size_t section) {
    // A section without a title still gets a header view, with empty text; footers differ and are
    // left out.
    return headerFooterView(table, tableViewTitleForHeaderInSection(table, section).value_or(""), true);
}

std::shared_ptr<ui::View> WelkoTableViewController::tableViewViewForFooterInSection(ui::TableView& table, std::size_t section) {
    std::string title = tableViewTitleForFooterInSection(table, section).value_or("");
    if (title.empty()) return nullptr;
    return headerFooterView(table, std::move(title), false);
}

}  // namespace tiklowelko
