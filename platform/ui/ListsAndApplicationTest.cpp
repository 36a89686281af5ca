// Tables, the curved list and the application's states.
#include <gmock/gmock.h>

#include "platform/notify/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/CurvedCollectionView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "platform/ui/UiTestSupport.h"
#include "platform/ui/Window.h"

namespace platform::ui {
namespace {

using ::testing::ElementsAre;

// Serves 30 rows whatever the section and records each selected path in order, so a test can
// compare the whole list at once.
class Rows : public TableViewDataSource, public TableViewDelegate {
public:
    std::size_t tableViewNumberOfRowsInSection(TableView&, std::size_t) override { return 30; }
    std::shared_ptr<TableViewCell> tableViewCellForRow(TableView& table, IndexPath path) override {
        auto cell = table.dequeueReusableCell("row", path);
        // The text is set on every call because a reused cell may still hold the text of the row
        // it showed before.
        cell->textLabel().setText("Row " + std::to_string(path.row));
        return cell;
    }
    void tableViewDidSelectRow(TableView&, IndexPath path) override { selected.push_back(path); }
    std::vector<IndexPath> selected;
};

using ListsTest = testing::UiTest;

TEST_F(ListsTest, TablesShowTheVisibleRowsReuseCellsAndReportSelection) {
    auto window = make<Window>();
    auto table = make<TableView>(window->bounds(), TableViewStyle::Plain);
    auto rows = std::make_shared<Rows>();
    // Registered before the first layout, since the data source dequeues by this same "row"
    // identifier.
    table->registerCellClass("row", [](const std::string& id) { return make<TableViewCell>(CellStyle::Default, id); });
    table->setDataSource(rows);
    table->setDelegate(rows);
    window->addSubview(table);
    window->layoutIfNeeded();
    EXPECT_EQ(table->contentSize().height, 30 * 44);
    // 195 / 44 is about 4.4, so four rows fit whole and a fifth shows in part.
    EXPECT_EQ(table->visibleCells().size(), 5u);  // 195 points of 44-point rows
    // Dragging up by 400 raises the offset by 400, within the 1320 - 195 = 1125 points there are
    // to scroll. Row 12 spans 528 to 572, inside the visible 400 to 595, so it must have a cell.
    window->drag({50, 100}, {0, -400});
    window->layoutIfNeeded();
    EXPECT_EQ(table->contentOffset().y, 400);
    ASSERT_NE(table->cellForRow({0, 12}), nullptr);
    EXPECT_EQ(table->cellForRow({0, 12})->textLabel().text(), "Row 12");
    table->selectRowFromUser({0, 12});
    EXPECT_THAT(rows->selected, ElementsAre(IndexPath{0, 12}));
    EXPECT_TRUE(table->cellForRow({0, 12})->isSelected());
    // Every visible cell must come back through reuse on a reload, so the count rises by at least
    // that many; the test compares with an earlier reading because the scrolling may have reused
    // cells already.
    const std::size_t before = table->reusedCellCount();
    table->reloadData();
    EXPECT_GE(table->reusedCellCount(), before + table->visibleCells().size());
}

class Items : public CurvedCollectionViewDataSource, public CurvedCollectionViewDelegate {
public:
    std::size_t collectionViewNumberOfItemsInSection(CurvedCollectionView&, std::size_t) override { return 6; }
    std::shared_ptr<CollectionViewCell> collectionViewCellForItem(CurvedCollectionView& view, IndexPath path) override {
        return view.dequeueReusableCell("item", path);
    }
    // Items are 40 points high, and the positions expected below put them 44 points apart: item 2
    // starts at 88 and item 4 at 176.
    Size collectionViewSizeForItem(CurvedCollectionView& view, IndexPath) override { return {view.bounds().width(), 40}; }
    void collectionViewDidSelectItem(CurvedCollectionView&, IndexPath path) override { selected.push_back(path.row); }
    std::vector<std::size_t> selected;
};

TEST_F(ListsTest, CurvedListEasesBySignedDistanceFromTheCentre) {
    auto window = make<Window>();
    auto list = make<CurvedCollectionView>(Rect{0, 0, 156, 200});
    auto items = std::make_shared<Items>();
    list->registerCellClass("item", [] { return make<CollectionViewCell>(); });
    list->setDataSource(items);
    list->setDelegate(items);
    window->addSubview(list);
    window->layoutIfNeeded();
    std::map<std::size_t, double> easing;
    // Easing is the distance from the middle of the list to the middle of the item, divided by
    // half the list's height. Item 0 has its middle at 20 in a list of 200, which gives -0.8.
    for (const auto& a : list->visibleLayoutAttributes()) easing[a.indexPath.row] = a.easing;
    EXPECT_NEAR(easing.at(0), (20 - 100) / 100.0, 1e-9);   // above the centre: negative
    EXPECT_NEAR(easing.at(2), (108 - 100) / 100.0, 1e-9);  // item 2 spans 88..128
    EXPECT_NEAR(easing.at(4), 0.96, 1e-9);                 // 176..216, near the bottom edge
    list->setContentOffset({0, 25});  // item 0 (0..40) has its middle above the top edge
    window->layoutIfNeeded();
    // Writes over the earlier readings by row; a row that is no longer visible would keep its old
    // value, so only item 0, still partly in view, is checked.
    for (const auto& a : list->visibleLayoutAttributes()) easing[a.indexPath.row] = a.easing;
    // Item 0's middle is now at 20 - 25 = -5, and (-5 - 100) / 100 = -1.05, which is held at -1.
    EXPECT_NEAR(easing.at(0), -1.0, 1e-9);  // clamped once past the edge
    list->selectItemFromUser({0, 3});
    EXPECT_THAT(items->selected, ElementsAre(3u));
}

// Logs each callback under a short name in one list, so the test checks the order as well as the
// calls.
class Lifecycle : public ApplicationDelegate {
public:
    void applicationDidFinishLaunching(Application&) override { calls.push_back("launch"); }
    void applicationWillResignActive(Application&) override { calls.push_back("resign"); }
    void applicationDidEnterBackground(Application&) override { calls.push_back("background"); }
    void applicationWillEnterForeground(Application&) override { calls.push_back("foreground"); }
    void applicationDidBecomeActive(Application&) override { calls.push_back("active"); }
    std::vector<std::string> calls;
};

TEST_F(ListsTest, ApplicationStatesTellTheDelegateThenPostInOrder) {
    auto app = std::make_shared<Application>();
    auto delegate = std::make_shared<Lifecycle>();
    app->setDelegate(delegate);
    std::vector<std::string> posted;
    auto observation = NotificationCenter::defaultCenter().addObserver("", nullptr, std::nullopt, [&](const Notification& n) {
        // rfind from position 0 matches only at the start of the name. The prefix is 26 characters
        // long, so substr(26) leaves the last part, such as "did-become-active".
        if (n.name.rfind("com.tamsor.ui.application.", 0) == 0) posted.push_back(n.name.substr(26));
    });
    app->finishLaunching();
    app->setShellState(ShellState::Active);
    app->setShellState(ShellState::Background);
    EXPECT_EQ(app->applicationState(), ApplicationState::Background);
    app->setShellState(ShellState::Locked);
    EXPECT_TRUE(app->isSuspendedUnderLock());
    app->setShellState(ShellState::EventsOnly);
    EXPECT_TRUE(app->isSuspendedEventsOnly());
    app->setShellState(ShellState::Active);
    // The Locked and EventsOnly steps together add just one foreground and background pair, with
    // no active or resign between them. The last step then passes through foreground before
    // active.
    EXPECT_THAT(delegate->calls, ElementsAre("launch", "active", "resign", "background", "foreground", "background",
                                             "foreground", "active"));
    // Same order as the delegate's calls, except that launching has no entry here.
    EXPECT_THAT(posted, ElementsAre("did-become-active", "will-resign-active", "did-enter-background",
                                    "will-enter-foreground", "did-enter-background", "will-enter-foreground",
                                    "did-become-active"));
    // A task is listed from its begin until its end, and the identifier returned is what ends it.
    const auto task = app->beginBackgroundTask("Flow", nullptr);
    EXPECT_NE(task, kInvalidBackgroundTask);
    EXPECT_EQ(app->backgroundTasks().size(), 1u);
    app->endBackgroundTask(task);
    EXPECT_TRUE(app->backgroundTasks().empty());
}

}  // namespace
}  // namespace platform::ui
