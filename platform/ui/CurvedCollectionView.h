#pragma once
// The crown-scrolled curved list: items stacked in sections, each laid out at the size its
// delegate gives, and handed layout attributes whose signed `easing` runs from 0 at the centre of
// the visible area to +1 at its bottom edge and -1 at its top (clamped), so cells can shrink and
// fade towards the edges. Cells are reused by identifier like table cells.

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/ui/IndexPath.h"
#include "platform/ui/ScrollView.h"

namespace platform::ui {

class CurvedCollectionView;

struct CollectionLayoutAttributes {
    IndexPath indexPath;
    Rect frame;
    double easing = 0;
    Rect bounds() const { return {{0, 0}, frame.size}; }
};

class CollectionViewCell : public View {
    WRIST_RUNTIME_CLASS(CollectionViewCell, View)
public:
    explicit CollectionViewCell(Rect frame = {});
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    View& contentView() const { return *contentView_; }
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected) { selected_ = selected; }
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted) { highlighted_ = highlighted; }
    virtual void prepareForReuse() {}
    // The layout's attributes for this cell (frame already applied); the default does nothing.
    virtual void applyLayoutAttributes(const CollectionLayoutAttributes&) {}
    void layoutSubviews() override;
    std::optional<bool> describedSelection() const override { return selected_; }

private:
    friend class CurvedCollectionView;
    std::string reuseIdentifier_;
    std::shared_ptr<View> contentView_;
    bool selected_ = false, highlighted_ = false;
};

class CurvedCollectionViewDataSource {
public:
    virtual ~CurvedCollectionViewDataSource() = default;
    virtual std::size_t numberOfSectionsInCollectionView(CurvedCollectionView&) { return 1; }
    virtual std::size_t collectionViewNumberOfItemsInSection(CurvedCollectionView&, std::size_t section) = 0;
    virtual std::shared_ptr<CollectionViewCell> collectionViewCellForItem(CurvedCollectionView&, IndexPath) = 0;
};

class CurvedCollectionViewDelegate : public ScrollViewDelegate {
public:
    virtual Size collectionViewSizeForItem(CurvedCollectionView&, IndexPath) = 0;
    virtual std::size_t collectionViewPreferredCellCountForSection(CurvedCollectionView&, std::size_t) { return 1; }
    virtual int collectionViewSnappingBehaviorForSection(CurvedCollectionView&, std::size_t) { return 0; }
    virtual bool collectionViewShouldHighlightItem(CurvedCollectionView&, IndexPath) { return true; }
    virtual void collectionViewDidHighlightItem(CurvedCollectionView&, IndexPath) {}
    virtual void collectionViewDidSelectItem(CurvedCollectionView&, IndexPath) {}
};

class CurvedCollectionView : public ScrollView {
    WRIST_RUNTIME_CLASS(CurvedCollectionView, ScrollView)
public:
    explicit CurvedCollectionView(Rect frame = {});

    void setDataSource(std::weak_ptr<CurvedCollectionViewDataSource> source) { dataSource_ = std::move(source); }
    void setDelegate(std::weak_ptr<CurvedCollectionViewDelegate> delegate);
    using CellFactory = std::function<std::shared_ptr<CollectionViewCell>()>;
    void registerCellClass(const std::string& reuseIdentifier, CellFactory factory);
    std::shared_ptr<CollectionViewCell> dequeueReusableCell(const std::string& reuseIdentifier, IndexPath indexPath);

    void reloadData();
    // Runs `updates`, reloads, then `completion(true)` on a later main-queue turn.
    void performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion = {});
    std::size_t numberOfSections() const { return frames_.size(); }
    std::size_t numberOfItems(std::size_t section) const { return section < frames_.size() ? frames_[section].size() : 0; }
    std::shared_ptr<CollectionViewCell> cellForItem(IndexPath indexPath) const;
    std::vector<CollectionLayoutAttributes> visibleLayoutAttributes() const;
    void deselectItem(IndexPath indexPath, bool animated);
    // A wearer's tap on an item: highlight (if the delegate allows), then selection.
    void selectItemFromUser(IndexPath indexPath);

    // The crown's detents, recorded.
    void setSuppressDetents(bool suppress) { suppressDetents_ = suppress; }
    bool suppressesDetents() const { return suppressDetents_; }
    static constexpr double kItemSpacing = 4;

    void layoutSubviews() override;

private:
    double easingFor(const Rect& frame) const;

    std::weak_ptr<CurvedCollectionViewDataSource> dataSource_;
    std::weak_ptr<CurvedCollectionViewDelegate> collectionDelegate_;
    std::map<std::string, CellFactory> factories_;
    std::map<std::string, std::vector<std::shared_ptr<CollectionViewCell>>> pool_;
    std::map<IndexPath, std::shared_ptr<CollectionViewCell>> visible_;
    std::vector<std::vector<Rect>> frames_;
    bool loaded_ = false, suppressDetents_ = false;
};

}  // namespace platform::ui
