/*
 * Places sections of rows down a scroll view and keeps cells only for rows that touch the visible
 * bounds. reloadData pools the current cells, recomputeGeometry asks the data source and delegate
 * for counts, heights and supplementary views and stores every frame, and layoutSubviews then
 * compares those frames with the bounds to fetch or pool cells. A scroll changes the bounds and
 * asks for layout, which brings the same pass round again. Selection is held as an index path in
 * the table, so it outlasts the cell that shows it.
 */
#include "platform/ui/TableView.h"

#include <algorithm>

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/MainThreadChecks.h"

namespace platform::ui {

namespace {
std::optional<Color> gSeparatorBottomShadowColor;
// The header height of a grouped section when the delegate supplies neither a header view nor a
// height.
constexpr double kGroupedHeaderHeight = 18;
}  // namespace

TableViewCell::TableViewCell(CellStyle, std::string reuseIdentifier)
    : View(Rect{0, 0, 0, 44}), reuseIdentifier_(std::move(reuseIdentifier)) {
    contentView_ = make<View>();
    textLabel_ = make<Label>();
    imageView_ = make<ImageView>();
    contentView_->addSubview(imageView_);
    contentView_->addSubview(textLabel_);
    addSubview(contentView_);
}

void TableViewCell::setSelected(bool selected, bool) {
    checkMainThread("cell selection");
    selected_ = selected;
}

void TableViewCell::layoutSubviews() {
    const Rect b = bounds();
    contentView_->setFrame(b);
    const Size image = imageView_->image() ? imageView_->sizeThatFits({}) : Size{};
    imageView_->setFrame({8, (b.height() - image.height) / 2, image.width, image.height});
    // Text starts after the image and an 8 point gap: a 20 point wide image in a 156 wide cell
    // puts it at 36 with a width of 156 - 36 - 8 = 112. Without an image it starts at 8.
    const double x = image.width > 0 ? 8 + image.width + 8 : 8;
    const Size text = textLabel_->sizeThatFits({std::max(0.0, b.width() - x - 8), 0});
    textLabel_->setFrame({x, (b.height() - text.height) / 2, std::max(0.0, b.width() - x - 8), text.height});
    if (selectedBackground_) selectedBackground_->setFrame(b);
}

std::string TableViewCell::describedText() const { return textLabel_->text(); }

TableHeaderFooterView::TableHeaderFooterView(std::string reuseIdentifier)
    : View(Rect{}), reuseIdentifier_(std::move(reuseIdentifier)) {
    textLabel_ = make<Label>();
    textLabel_->setFont(Font::system(13));
    textLabel_->setTextColor(Color::lightGray());
    addSubview(textLabel_);
}

void TableHeaderFooterView::setText(std::string text) {
    textLabel_->setText(std::move(text));
    setNeedsLayout();
}

Size TableHeaderFooterView::sizeThatFits(Size size) const {
    const Size text = textLabel_->sizeThatFits({size.width, 0});
    // Text with no height gives no header at all, without the 6 points of padding; a 16 point line
    // gives 22.
    return {size.width, text.height > 0 ? text.height + 6 : 0};
}

void TableHeaderFooterView::layoutSubviews() {
    const Rect b = bounds();
    textLabel_->setFrame({4, 0, std::max(0.0, b.width() - 8), b.height()});
}

std::string TableHeaderFooterView::describedText() const { return textLabel_->text(); }

TableView::TableView(Rect frame, TableViewStyle style) : ScrollView(frame), style_(style) {}

// Keeps the delegate twice: the base class sends it scroll events, and the typed pointer serves
// the table's own questions. The base setter is not virtual, so call this one on a TableView, or
// the table pointer stays as it was.
void TableView::setDelegate(std::weak_ptr<TableViewDelegate> delegate) {
    ScrollView::setDelegate(delegate);
    tableDelegate_ = std::move(delegate);
}

void TableView::registerCellClass(const std::string& reuseIdentifier, CellFactory factory) {
    cellFactories_[reuseIdentifier] = std::move(factory);
}

// Takes the most recently pooled cell and calls prepareForReuse before handing it over. The caller
// gets it without a superview and unselected, but its text and images are still those of the last
// row unless prepareForReuse clears them.
std::shared_ptr<TableViewCell> TableView::dequeueReusableCell(const std::string& reuseIdentifier) {
    auto& pool = reusePool_[reuseIdentifier];
    if (!pool.empty()) {
        auto cell = std::move(pool.back());
        pool.pop_back();
        ++reused_;
        cell->prepareForReuse();
        return cell;
    }
    auto factory = cellFactories_.find(reuseIdentifier);
    return factory == cellFactories_.end() ? nullptr : factory->second(reuseIdentifier);
}

std::shared_ptr<TableViewCell> TableView::dequeueReusableCell(const std::string& reuseIdentifier, IndexPath) {
    return dequeueReusableCell(reuseIdentifier);
}

std::shared_ptr<TableHeaderFooterView> TableView::dequeueReusableHeaderFooterView(const std::string& reuseIdentifier) {
    auto it = std::find_if(headerPool_.begin(), headerPool_.end(),
                           [&](const auto& v) { return v->reuseIdentifier() == reuseIdentifier; });
    // No factory exists for these views, so on null the caller makes its own.
    if (it == headerPool_.end()) return nullptr;
    auto view = *it;
    headerPool_.erase(it);
    return view;
}

void TableView::enqueue(const std::shared_ptr<TableViewCell>& cell) {
    cell->removeFromSuperview();
    cell->setSelected(false);
    // A cell without an identifier could not be asked for again, so it is let go instead of
    // pooled.
    if (!cell->reuseIdentifier().empty()) reusePool_[cell->reuseIdentifier()].push_back(cell);
}

double TableView::heightForRow(IndexPath indexPath) {
    if (auto d = tableDelegate_.lock())
        if (auto h = d->tableViewHeightForRow(*this, indexPath)) return *h;
    return rowHeight_;
}

// Rebuilds every stored frame from the top with a running y. A grouped section with two 44 point
// rows and no delegate has its header at 0, rows at 18 and 62, and an empty footer at 106, which
// is also the content height. It leaves cells alone, so a layout pass must follow to move them.
void TableView::recomputeGeometry() {
    auto source = dataSource_.lock();
    auto delegate = tableDelegate_.lock();
    rowCounts_.clear();
    rowFrames_.clear();
    headerFrames_.clear();
    footerFrames_.clear();
    // Old header and footer views go to the pool before the delegate is asked for new ones, so it
    // can dequeue the same views again. Views of other types are just released.
    for (auto& v : supplementary_) {
        v->removeFromSuperview();
        if (auto hf = std::dynamic_pointer_cast<TableHeaderFooterView>(v)) headerPool_.push_back(hf);
    }
    supplementary_.clear();
    const double width = bounds().width();
    double y = 0;
    const std::size_t sections = source ? source->numberOfSectionsInTableView(*this) : 0;
    for (std::size_t s = 0; s < sections; ++s) {
        std::shared_ptr<View> header = delegate ? delegate->tableViewViewForHeaderInSection(*this, s) : nullptr;
        double headerHeight = style_ == TableViewStyle::Grouped ? kGroupedHeaderHeight : 0;
        if (header) headerHeight = header->sizeThatFits({width, 0}).height;
        // The delegate's height wins over the view's fitted height, which wins over the style's
        // default. Footers follow the same order with 0 as the default.
        if (delegate)
            if (auto h = delegate->tableViewHeightForHeaderInSection(*this, s)) headerHeight = *h;
        headerFrames_.push_back({0, y, width, headerHeight});
        if (header) {
            header->setFrame(headerFrames_.back());
            supplementary_.push_back(header);
            addSubview(header);
        }
        y += headerHeight;
        const std::size_t rows = source->tableViewNumberOfRowsInSection(*this, s);
        rowCounts_.push_back(rows);
        // Added for empty sections as well, to keep the section index valid in rowFrames_.
        rowFrames_.emplace_back();
        for (std::size_t r = 0; r < rows; ++r) {
            const double h = heightForRow({s, r});
            rowFrames_.back().push_back({0, y, width, h});
            y += h;
        }
        std::shared_ptr<View> footer = delegate ? delegate->tableViewViewForFooterInSection(*this, s) : nullptr;
        double footerHeight = footer ? footer->sizeThatFits({width, 0}).height : 0;
        if (delegate)
            if (auto h = delegate->tableViewHeightForFooterInSection(*this, s)) footerHeight = *h;
        footerFrames_.push_back({0, y, width, footerHeight});
        if (footer) {
            footer->setFrame(footerFrames_.back());
            supplementary_.push_back(footer);
            addSubview(footer);
        }
        y += footerHeight;
    }
    setContentSize({width, y});
}

void TableView::reloadData() {
    checkMainThread("table reload");
    // Loops over a copy, so that nothing enqueue sets off can disturb the iteration; the copy also
    // holds the cells meanwhile.
    for (auto& [path, cell] : std::map<IndexPath, std::shared_ptr<TableViewCell>>(visible_)) enqueue(cell);
    visible_.clear();
    // Must be set before the layout below: layoutSubviews calls reloadData while it is false, and
    // the two would call each other without end.
    loaded_ = true;
    recomputeGeometry();
    // Selection is kept by position, not content: row 3 stays selected after a reload if the
    // section still has a fourth row, whatever it now shows.
    if (selected_ && (selected_->section >= rowCounts_.size() || selected_->row >= rowCounts_[selected_->section]))
        selected_.reset();
    setNeedsLayout();
    // Lays out at once, so visibleCells and cellForRow are up to date when reloadData returns.
    layoutSubviews();
}

void TableView::layoutSubviews() {
    if (!loaded_) {
        reloadData();
        return;
    }
    auto source = dataSource_.lock();
    if (!source) return;
    if (!rowFrames_.empty() && !rowFrames_.front().empty() && rowFrames_.front().front().width() != bounds().width()) {
        // The width changed: every row's frame follows.
        recomputeGeometry();
    }
    const Rect visibleRect = bounds();
    // Visits every row of the table, not just those in view, so each scroll step costs time in
    // proportion to the total row count.
    for (std::size_t s = 0; s < rowFrames_.size(); ++s)
        for (std::size_t r = 0; r < rowFrames_[s].size(); ++r) {
            const IndexPath path{s, r};
            const Rect frame = rowFrames_[s][r];
            // A row of zero height still counts as shown when its origin lies in the visible rect,
            // so it gets a cell too.
            const bool shows = frame.intersects(visibleRect) || (frame.height() == 0 && visibleRect.contains(frame.origin));
            auto it = visible_.find(path);
            if (!shows) {
                if (it != visible_.end()) {
                    // The argument refers to the map's own entry, so pooling has to come before
                    // the erase.
                    enqueue(it->second);
                    visible_.erase(it);
                }
                continue;
            }
            if (it == visible_.end()) {
                auto cell = source->tableViewCellForRow(*this, path);
                // A row whose cell comes back null stays blank and is asked for again on the next
                // layout.
                if (!cell) continue;
                // Pooled cells were deselected on their way in, so the table's selection is
                // applied afresh here.
                cell->setSelected(selected_ && *selected_ == path);
                addSubview(cell);
                it = visible_.emplace(path, std::move(cell)).first;
            }
            // Set on each pass, because new geometry may have moved rows whose cells were kept.
            it->second->setFrame(frame);
        }
}

// Null for a row that is out of view or not laid out yet, even when the index path is valid.
std::shared_ptr<TableViewCell> TableView::cellForRow(IndexPath indexPath) const {
    auto it = visible_.find(indexPath);
    return it == visible_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<TableViewCell>> TableView::visibleCells() const {
    std::vector<std::shared_ptr<TableViewCell>> cells;
    for (const auto& [path, cell] : visible_) cells.push_back(cell);
    return cells;
}

// Works for rows out of view too; an index path out of range gives an empty rect.
Rect TableView::rectForRow(IndexPath indexPath) const {
    if (indexPath.section >= rowFrames_.size() || indexPath.row >= rowFrames_[indexPath.section].size()) return {};
    return rowFrames_[indexPath.section][indexPath.row];
}

// The old cell is cleared before the new one is set, so reselecting the same row ends selected. A
// row out of view gets its state when its cell is created, and the delegate is not told.
void TableView::selectRow(IndexPath indexPath, bool animated) {
    checkMainThread("row selection");
    if (selected_)
        if (auto old = cellForRow(*selected_)) old->setSelected(false, animated);
    selected_ = indexPath;
    if (auto cell = cellForRow(indexPath)) cell->setSelected(true, animated);
}

void TableView::deselectRow(IndexPath indexPath, bool animated) {
    checkMainThread("row selection");
    // Deselecting some other row leaves the table's selection as it is.
    if (selected_ && *selected_ == indexPath) selected_.reset();
    if (auto cell = cellForRow(indexPath)) cell->setSelected(false, animated);
}

void TableView::selectRowFromUser(IndexPath indexPath) {
    if (indexPath.section >= rowCounts_.size() || indexPath.row >= rowCounts_[indexPath.section]) return;
    // The delegate may drop the last reference to the table while handling the tap. Selection
    // comes first, so the delegate already finds this row in indexPathForSelectedRow.
    auto keep = shared();
    selectRow(indexPath, false);
    if (auto d = tableDelegate_.lock()) d->tableViewDidSelectRow(*this, indexPath);
}

void TableView::setAppearanceSeparatorBottomShadowColor(Color color) { gSeparatorBottomShadowColor = color; }
std::optional<Color> TableView::appearanceSeparatorBottomShadowColor() { return gSeparatorBottomShadowColor; }

}  // namespace platform::ui
