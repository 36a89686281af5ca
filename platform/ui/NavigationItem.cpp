/*
 * Builds bar button items and replaces the ones a navigation item holds. Each factory starts from
 * a default item and fills in the parts it is given, so a reader tells the kind of item by which
 * field is set. The setters store the new items before they call notify(), so a change handler
 * that reads them back sees the new state.
 */
#include "platform/ui/NavigationItem.h"

namespace platform::ui {

std::shared_ptr<BarButtonItem> BarButtonItem::withCustomView(std::shared_ptr<View> view) {
    auto item = std::make_shared<BarButtonItem>();
    item->customView_ = std::move(view);
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withImage(std::shared_ptr<const Image> image, Style, Action action) {
    auto item = std::make_shared<BarButtonItem>();
    item->image_ = std::move(image);
    item->action_ = std::move(action);
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withTitle(std::string title, Style, Action action) {
    auto item = std::make_shared<BarButtonItem>();
    item->title_ = std::move(title);
    item->action_ = std::move(action);
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withSystemItem(SystemItem system, Action action) {
    auto item = std::make_shared<BarButtonItem>();
    item->systemItem_ = system;
    item->action_ = std::move(action);
    return item;
}

void NavigationItem::setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item) {
    left_ = std::move(item);
    notify();
}

void NavigationItem::setRightBarButtonItem(std::shared_ptr<BarButtonItem> item) {
    right_.clear();
    // A null item leaves the list empty rather than holding a null entry, so rightBarButtonItem()
    // then returns null through its empty check.
    if (item) right_.push_back(std::move(item));
    notify();
}

void NavigationItem::setRightBarButtonItems(std::vector<std::shared_ptr<BarButtonItem>> items) {
    right_ = std::move(items);
    notify();
}

}  // namespace platform::ui
