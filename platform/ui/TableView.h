/*
 * Declares the table, its cells and header views, and the two interfaces that feed it. The table
 * holds its data source and delegate weakly and pulls from them: counts, heights and supplementary
 * views when geometry is rebuilt, cells when a row comes into view. Cells pass between the visible
 * map and a pool keyed by identifier, and the table drives their selected state. Index paths are
 * positions in the last loaded geometry, so changed data needs a reloadData before they match
 * again.
 */
#pragma once
// Tables: sections of rows in a scroll view, cells from the data source, reused once they leave
// the screen (reloadData puts every visible cell back first, so the next cells come from the
// reuse pool). Row selection tells the delegate; section header and footer views come from
// the delegate and are reused by identifier too.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Color.h"
#include "platform/ui/IndexPath.h"
#include "platform/ui/ScrollView.h"

namespace platform::ui {

class ImageView;
class Label;
class TableView;

// In this table the style decides only the default header height: 18 points for Grouped, none for
// Plain.
enum class TableViewStyle { Plain = 0, Grouped = 1 };
enum class CellStyle { Default = 0, Value1 = 1, Value2 = 2, Subtitle = 3 };

// One row's view: an image and a text label inside a content view that fills the cell. The
// identifier is fixed at construction and names the pool the cell returns to.
class TableViewCell : public View {
    WRIST_RUNTIME_CLASS(TableViewCell, View)
public:
    explicit TableViewCell(CellStyle style = CellStyle::Default, std::string reuseIdentifier = {});

    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    View& contentView() const { return *contentView_; }
    Label& textLabel() const { return *textLabel_; }
    ImageView& imageView() const { return *imageView_; }
    const std::shared_ptr<View>& selectedBackgroundView() const { return selectedBackground_; }
    // May be null; the view takes the cell's bounds on the next layout.
    void setSelectedBackgroundView(std::shared_ptr<View> view) { selectedBackground_ = std::move(view); }
    int separatorStyle() const { return separatorStyle_; }
    void setSeparatorStyle(int style) { separatorStyle_ = style; }
    bool isSelected() const { return selected_; }
    // Called by the table when a cell is fetched, pooled, selected or deselected, so an override
    // must cope with repeated calls of the same value.
    virtual void setSelected(bool selected, bool animated = false);
    // Runs as a cell leaves the pool, not as it enters, and never for one fresh from a factory.
    // Override it to clear content of the previous row.
    virtual void prepareForReuse() {}

    void layoutSubviews() override;
    std::string describedText() const override;
    std::optional<bool> describedSelection() const override { return selected_; }

private:
    std::string reuseIdentifier_;
    std::shared_ptr<View> contentView_;
    std::shared_ptr<Label> textLabel_;
    std::shared_ptr<ImageView> imageView_;
    std::shared_ptr<View> selectedBackground_;
    int separatorStyle_ = 1;
    bool selected_ = false;
};

// A one-label section header or footer whose fitted height follows its text.
class TableHeaderFooterView : public View {
    WRIST_RUNTIME_CLASS(TableHeaderFooterView, View)
public:
    explicit TableHeaderFooterView(std::string reuseIdentifier = {});
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    Label& textLabel() const { return *textLabel_; }
    void setText(std::string text);
    bool isSectionHeader() const { return sectionHeader_; }
    void setSectionHeader(bool header) { sectionHeader_ = header; }
    // Not owned: whoever sets it must clear it before the table goes away.
    void setTableView(TableView* table) { table_ = table; }
    TableView* tableView() const { return table_; }
    Size sizeThatFits(Size size) const override;
    void layoutSubviews() override;
    std::string describedText() const override;

private:
    std::string reuseIdentifier_;
    std::shared_ptr<Label> textLabel_;
    bool sectionHeader_ = true;
    TableView* table_ = nullptr;
};

inline constexpr const char* kTableHeaderFooterViewIdentifier = "TableHeaderFooterViewIdentifier";

// Supplies counts and cells. The table asks for the section count once per geometry rebuild, then
// each section's row count, and later requests cells only for index paths inside those counts.
class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual std::size_t numberOfSectionsInTableView(TableView&) { return 1; }
    virtual std::size_t tableViewNumberOfRowsInSection(TableView&, std::size_t section) = 0;
    // Usually answered with a dequeued cell that has been filled in. The table adds it as a
    // subview and sets its frame and selection afterwards.
    virtual std::shared_ptr<TableViewCell> tableViewCellForRow(TableView&, IndexPath) = 0;
    // None: the data source does not answer (no title).
    virtual std::optional<std::string> tableViewTitleForHeaderInSection(TableView&, std::size_t) { return std::nullopt; }
    virtual std::optional<std::string> tableViewTitleForFooterInSection(TableView&, std::size_t) { return std::nullopt; }
};

// Extends the scroll delegate, so one object hears both scrolling and table events. Heights and
// views are asked for again on each geometry rebuild, which a width change can also cause.
class TableViewDelegate : public ScrollViewDelegate {
public:
    // None: the table's row height.
    virtual std::optional<double> tableViewHeightForRow(TableView&, IndexPath) { return std::nullopt; }
    // None: the header view's fitted height, or the style's default without a view.
    virtual std::optional<double> tableViewHeightForHeaderInSection(TableView&, std::size_t) { return std::nullopt; }
    // None: the footer view's fitted height, or 0 without a view.
    virtual std::optional<double> tableViewHeightForFooterInSection(TableView&, std::size_t) { return std::nullopt; }
    virtual std::shared_ptr<View> tableViewViewForHeaderInSection(TableView&, std::size_t) { return nullptr; }
    virtual std::shared_ptr<View> tableViewViewForFooterInSection(TableView&, std::size_t) { return nullptr; }
    virtual void tableViewDidSelectRow(TableView&, IndexPath) {}
    virtual bool tableViewShouldDrawTopSeparatorForSection(TableView&, std::size_t) { return true; }
    virtual int tableViewSwipeControlsForRow(TableView&, IndexPath) { return 0; }
};

class TableView : public ScrollView {
    WRIST_RUNTIME_CLASS(TableView, ScrollView)
public:
    explicit TableView(Rect frame = {}, TableViewStyle style = TableViewStyle::Plain);

    TableViewStyle style() const { return style_; }
    // Does not reload. Before the first layout that is enough, as the layout loads the table
    // itself; afterwards call reloadData.
    void setDataSource(std::weak_ptr<TableViewDataSource> source) { dataSource_ = std::move(source); }
    void setDelegate(std::weak_ptr<TableViewDelegate> delegate);

    using CellFactory = std::function<std::shared_ptr<TableViewCell>(const std::string& reuseIdentifier)>;
    // Registering an identifier again replaces its factory, but cells already pooled under it are
    // still handed out first.
    void registerCellClass(const std::string& reuseIdentifier, CellFactory factory);
    bool hasRegisteredCell(const std::string& reuseIdentifier) const { return cellFactories_.count(reuseIdentifier) != 0; }
    // A cell from the reuse pool, else a new one from the registered factory (null without one).
    std::shared_ptr<TableViewCell> dequeueReusableCell(const std::string& reuseIdentifier, IndexPath indexPath);
    std::shared_ptr<TableViewCell> dequeueReusableCell(const std::string& reuseIdentifier);
    std::shared_ptr<TableHeaderFooterView> dequeueReusableHeaderFooterView(const std::string& reuseIdentifier);
    // How many cells the pool handed out again (for tests of reuse).
    std::size_t reusedCellCount() const { return reused_; }

    void reloadData();
    std::size_t numberOfSections() const { return rowCounts_.size(); }
    // 0 for a section out of range, and for each section until the first load.
    std::size_t numberOfRows(std::size_t section) const { return section < rowCounts_.size() ? rowCounts_[section] : 0; }
    std::shared_ptr<TableViewCell> cellForRow(IndexPath indexPath) const;
    std::vector<std::shared_ptr<TableViewCell>> visibleCells() const;
    Rect rectForRow(IndexPath indexPath) const;

    void selectRow(IndexPath indexPath, bool animated);
    void deselectRow(IndexPath indexPath, bool animated);
    std::optional<IndexPath> indexPathForSelectedRow() const { return selected_; }
    // What a wearer's tap on a row does: selects it and tells the delegate.
    void selectRowFromUser(IndexPath indexPath);

    double rowHeight() const { return rowHeight_; }
    // Takes effect when geometry is next rebuilt; frames already stored keep the old height.
    void setRowHeight(double height) { rowHeight_ = height; }
    double estimatedRowHeight() const { return estimatedRowHeight_; }
    void setEstimatedRowHeight(double height) { estimatedRowHeight_ = height; }
    int separatorStyle() const { return separatorStyle_; }
    void setSeparatorStyle(int style) { separatorStyle_ = style; }
    void setHeaderAndFooterViewsFloat(bool floats) { headersFloat_ = floats; }
    void setBackgroundView(std::shared_ptr<View> view) { backgroundView_ = std::move(view); }

    // The appearance default of every table (a bottom separator shadow colour).
    static void setAppearanceSeparatorBottomShadowColor(Color color);
    static std::optional<Color> appearanceSeparatorBottomShadowColor();

    void layoutSubviews() override;

private:
    struct Placed {
        Rect frame;
        std::shared_ptr<View> view;
    };
    double heightForRow(IndexPath indexPath);
    void recomputeGeometry();
    void enqueue(const std::shared_ptr<TableViewCell>& cell);

    TableViewStyle style_;
    std::weak_ptr<TableViewDataSource> dataSource_;
    std::weak_ptr<TableViewDelegate> tableDelegate_;
    std::map<std::string, CellFactory> cellFactories_;
    // Cells out of view by identifier, each list used from its back.
    std::map<std::string, std::vector<std::shared_ptr<TableViewCell>>> reusePool_;
    std::vector<std::shared_ptr<TableHeaderFooterView>> headerPool_;
    // The cells now placed in the table. A cell is either here or in the pool, so taking it from
    // one must go with putting it in the other.
    std::map<IndexPath, std::shared_ptr<TableViewCell>> visible_;
    // The header and footer views in place, kept so the next rebuild can remove and pool them.
    std::vector<std::shared_ptr<View>> supplementary_;
    // rowCounts_, rowFrames_ and the header and footer frames share the section index and are
    // rebuilt together; change one only along with the others.
    std::vector<std::size_t> rowCounts_;
    std::vector<std::vector<Rect>> rowFrames_;
    std::vector<Rect> headerFrames_, footerFrames_;
    // May name a row without a cell; reloadData clears it when the row no longer exists.
    std::optional<IndexPath> selected_;
    double rowHeight_ = 44, estimatedRowHeight_ = 0;
    int separatorStyle_ = 1;
    bool headersFloat_ = true;
    // False until the first reloadData, which the first layout triggers if nobody has called it.
    bool loaded_ = false;
    std::size_t reused_ = 0;
    std::shared_ptr<View> backgroundView_;
};

}  // namespace platform::ui
