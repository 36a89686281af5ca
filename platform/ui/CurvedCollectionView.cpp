/*
 * Stacks items in a scrolling column and holds cells only for those in view. reloadData() asks the
 * data source and delegate for counts and sizes and records the item frames; layoutSubviews()
 * compares these with the visible bounds, asks the source for cells that come into view and moves
 * those that leave into a pool. The source can take pooled cells back through
 * dequeueReusableCell(), so cells circulate between visible_ and pool_ under their reuse
 * identifier.
 */
#include "platform/ui/CurvedCollectionView.h"

#include <algorithm>

#include "platform/dispatch/Dispatch.h"
#include "platform/ui/MainThreadChecks.h"

namespace platform::ui {

CollectionViewCell::CollectionViewCell(Rect frame) : View(frame) {
    contentView_ = make<View>(Rect{{0, 0}, frame.size});
    addSubview(contentView_);
}

void CollectionViewCell::layoutSubviews() { contentView_->setFrame(bounds()); }

CurvedCollectionView::CurvedCollectionView(Rect frame) : ScrollView(frame) {}

void CurvedCollectionView::setDelegate(std::weak_ptr<CurvedCollectionViewDelegate> delegate) {
    // The base class gets its own copy for scroll callbacks, while collectionDelegate_ keeps the
    // type with the item methods. The copy has to come before the move, which empties `delegate`.
    ScrollView::setDelegate(delegate);
    collectionDelegate_ = std::move(delegate);
}

void CurvedCollectionView::registerCellClass(const std::string& reuseIdentifier, CellFactory factory) {
    factories_[reuseIdentifier] = std::move(factory);
}

// A pooled cell is preferred and told to prepare itself. A new one is stamped with the identifier,
// which decides the pool it later returns to. The result is null when the pool is empty and no
// factory is registered.
std::shared_ptr<CollectionViewCell> CurvedCollectionView::dequeueReusableCell(const std::string& reuseIdentifier, IndexPath) {
    auto& pool = pool_[reuseIdentifier];
    if (!pool.empty()) {
        auto cell = std::move(pool.back());
        pool.pop_back();
        cell->prepareForReuse();
        return cell;
    }
    auto factory = factories_.find(reuseIdentifier);
    if (factory == factories_.end()) return nullptr;
    auto cell = factory->second();
    if (cell) cell->reuseIdentifier_ = reuseIdentifier;
    return cell;
}

void CurvedCollectionView::reloadData() {
    checkMainThread("collection reload");
    // Visible cells return to the pool with selection and highlight cleared, so a reload does not
    // carry either over to the item that takes the cell next.
    for (auto& [path, cell] : visible_) {
        cell->removeFromSuperview();
        cell->setSelected(false);
        cell->setHighlighted(false);
        pool_[cell->reuseIdentifier()].push_back(cell);
    }
    visible_.clear();
    frames_.clear();
    // This must be set before the layoutSubviews() call below, which would otherwise call
    // reloadData() again without end.
    loaded_ = true;
    auto source = dataSource_.lock();
    auto delegate = collectionDelegate_.lock();
    double y = 0;
    const std::size_t sections = source ? source->numberOfSectionsInCollectionView(*this) : 0;
    for (std::size_t s = 0; s < sections; ++s) {
        frames_.emplace_back();
        const std::size_t items = source->collectionViewNumberOfItemsInSection(*this, s);
        for (std::size_t i = 0; i < items; ++i) {
            // Without a delegate, items are as wide as the view and 44 high.
            const Size size = delegate ? delegate->collectionViewSizeForItem(*this, {s, i}) : Size{bounds().width(), 44};
            frames_.back().push_back({0, y, size.width, size.height});
            y += size.height + kItemSpacing;
        }
    }
    // The loop adds spacing after the last item too, so it is taken off here: two items 44 high
    // sit at 0 and 48, y ends at 96 and the content is 92 high. With no items, -4 is raised to 0.
    setContentSize({bounds().width(), std::max(0.0, y - kItemSpacing)});
    setNeedsLayout();
    layoutSubviews();
}

// The whole list is reloaded whatever `updates` changed, so counts and sizes are asked for again
// after it has run.
void CurvedCollectionView::performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion) {
    if (updates) updates();
    reloadData();
    if (completion) Queue::main().async([completion = std::move(completion)] { completion(true); });
}

// Measures from the middle of the visible bounds in units of half their height. With bounds from y
// = 100 to 300, an item centred on 250 gives (250 - 200) / 100 = 0.5. A view without height gives
// 0 instead of dividing by zero.
double CurvedCollectionView::easingFor(const Rect& frame) const {
    const Rect b = bounds();
    const double half = b.height() / 2;
    if (half <= 0) return 0;
    return std::clamp((frame.midY() - b.midY()) / half, -1.0, 1.0);
}

void CurvedCollectionView::layoutSubviews() {
    // The first layout loads the data; reloadData() then calls back here with loaded_ set, so the
    // work below is already done on return.
    if (!loaded_) {
        reloadData();
        return;
    }
    auto source = dataSource_.lock();
    if (!source) return;
    const Rect visibleRect = bounds();
    for (std::size_t s = 0; s < frames_.size(); ++s)
        for (std::size_t i = 0; i < frames_[s].size(); ++i) {
            const IndexPath path{s, i};
            const Rect frame = frames_[s][i];
            auto it = visible_.find(path);
            if (!frame.intersects(visibleRect)) {
                if (it != visible_.end()) {
                    it->second->removeFromSuperview();
                    pool_[it->second->reuseIdentifier()].push_back(it->second);
                    visible_.erase(it);
                }
                continue;
            }
            if (it == visible_.end()) {
                auto cell = source->collectionViewCellForItem(*this, path);
                // An item whose source returns null leaves a gap and is asked for again at the
                // next layout.
                if (!cell) continue;
                addSubview(cell);
                it = visible_.emplace(path, std::move(cell)).first;
            }
            // Cells already in view are updated on each pass too, since scrolling changes their
            // easing even when their frame stays the same.
            it->second->setFrame(frame);
            it->second->applyLayoutAttributes({path, frame, easingFor(frame)});
        }
}

std::shared_ptr<CollectionViewCell> CurvedCollectionView::cellForItem(IndexPath indexPath) const {
    auto it = visible_.find(indexPath);
    return it == visible_.end() ? nullptr : it->second;
}

std::vector<CollectionLayoutAttributes> CurvedCollectionView::visibleLayoutAttributes() const {
    std::vector<CollectionLayoutAttributes> out;
    // Indexing frames_ by these paths relies on reloadData() clearing visible_ and frames_
    // together.
    for (const auto& [path, cell] : visible_) out.push_back({path, frames_[path.section][path.row], easingFor(frames_[path.section][path.row])});
    return out;
}

// Only a cell in view is changed; for other items this does nothing.
void CurvedCollectionView::deselectItem(IndexPath indexPath, bool) {
    if (auto cell = cellForItem(indexPath)) cell->setSelected(false);
}

// Paths outside the last loaded frames are ignored. `keep` holds the view through the delegate
// calls, and a delegate that refuses the highlight still gets the selection.
void CurvedCollectionView::selectItemFromUser(IndexPath indexPath) {
    if (indexPath.section >= frames_.size() || indexPath.row >= frames_[indexPath.section].size()) return;
    auto keep = shared();
    auto delegate = collectionDelegate_.lock();
    if (!delegate) return;
    if (delegate->collectionViewShouldHighlightItem(*this, indexPath)) delegate->collectionViewDidHighlightItem(*this, indexPath);
    delegate->collectionViewDidSelectItem(*this, indexPath);
}

}  // namespace platform::ui
