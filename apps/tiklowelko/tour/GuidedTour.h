#pragma once
// The guided tour shown while the first sync runs: its navigation controller (between the host
// and the list), the exercise rows' data (kept for the process, so completion marks survive a
// reopened tour), and the curved list that opens the exercises modally with a "DONE" button in
// the status bar, marks completed exercises, offers to finish once the sync completes, keeps
// exercise controllers ready, and scrolls back to the top after 30 s of wrist rest. Main thread
// (exercise controllers are made on a background queue, `init` only).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/tiklowelko/tour/PagedExercises.h"
#include "platform/dispatch/Timer.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/Alerts.h"
#include "platform/ui/CurvedCollectionView.h"
#include "platform/ui/NavigationController.h"

namespace platform::ui {
class Button;
class Image;
}  // namespace platform::ui

namespace tiklowelko {

class OYGuidedTourCollectionViewHeaderCell;

inline constexpr const char* kGuidedTourHeaderCellID = "OYGuidedTourCurvedListViewControllerHeaderCellID";
inline constexpr const char* kGuidedTourCellID = "OYGuidedTourCurvedListViewControllerCellID";
inline constexpr const char* kGuidedTourWillBeginDraggingNotification = "GTGUICCurvedCollectionViewWillBeginDragging";
inline constexpr const char* kGuidedTourDidEndDraggingNotification = "GTGUICCurvedCollectionViewDidEndDragging";

class OYGuidedTourExerciseCellData {
public:
    static std::shared_ptr<OYGuidedTourExerciseCellData> newExerciseCellDataWithImageNamed(std::string imageName,
                                                                                            std::string localizedName);
    std::string imageName;
    std::string localizedName;
    std::uint32_t state = 0;  // 1: complete
};

class OYGuidedTourDataSoure {
public:
    // One array for the process, built on first use with the titles localized.
    const std::vector<std::shared_ptr<OYGuidedTourExerciseCellData>>& exerciseCellData() const;
    // A new array on each call: the exercise classes in row order.
    std::vector<std::string> exerciseControllerClasses() const;
};

// The host (the setup-finished screen).
class OYGuidedTourViewControllerDelegate {
public:
    virtual ~OYGuidedTourViewControllerDelegate() = default;
    virtual void didCompleteTour() = 0;
};

// What the list asks of the tour.
class OYGuidedTourDelegate {
public:
    virtual ~OYGuidedTourDelegate() = default;
    virtual OYGuidedTourDataSoure& tourDataSource() = 0;
    // The controller exercises and alerts are presented from.
    virtual platform::ui::ViewController* tourNavigationController() = 0;
    virtual void guidedTourDidRequestDismissal() = 0;
};

class OYGuidedTourCurvedListViewController : public platform::ui::ViewController,
                                             public platform::ui::CurvedCollectionViewDataSource,
                                             public platform::ui::CurvedCollectionViewDelegate,
                                             public OYExerciseDelegate,
                                             public platform::ui::AlertSheetControllerDelegate {
    WRIST_RUNTIME_CLASS(OYGuidedTourCurvedListViewController, platform::ui::ViewController)
public:
    static constexpr double kWristRestSeconds = 30;

    static std::shared_ptr<OYGuidedTourCurvedListViewController> create();
    OYGuidedTourCurvedListViewController();

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void resetCollectionViewOffset();

    // Setting a delegate makes the exercise controllers in the background (cached on variants
    // 0 and 1); clearing it empties the cache.
    void setGuidedTourDelegate(std::weak_ptr<OYGuidedTourDelegate> delegate);
    std::shared_ptr<OYGuidedTourDelegate> guidedTourDelegate() const { return guidedTourDelegate_.lock(); }

    std::size_t numberOfSectionsInCollectionView(platform::ui::CurvedCollectionView&) override { return 2; }
    std::size_t collectionViewNumberOfItemsInSection(platform::ui::CurvedCollectionView&, std::size_t section) override;
    std::shared_ptr<platform::ui::CollectionViewCell> collectionViewCellForItem(platform::ui::CurvedCollectionView&,
                                                                                platform::ui::IndexPath indexPath) override;
    platform::ui::Size collectionViewSizeForItem(platform::ui::CurvedCollectionView&, platform::ui::IndexPath indexPath) override;
    std::size_t collectionViewPreferredCellCountForSection(platform::ui::CurvedCollectionView&, std::size_t) override { return 1; }
    int collectionViewSnappingBehaviorForSection(platform::ui::CurvedCollectionView&, std::size_t section) override {
        return section == 1 ? 1 : 0;
    }
    bool collectionViewShouldHighlightItem(platform::ui::CurvedCollectionView&, platform::ui::IndexPath indexPath) override {
        return indexPath.section != 0;
    }
    void collectionViewDidHighlightItem(platform::ui::CurvedCollectionView&, platform::ui::IndexPath indexPath) override;
    void collectionViewDidSelectItem(platform::ui::CurvedCollectionView&, platform::ui::IndexPath indexPath) override;
    void scrollViewWillBeginDragging(platform::ui::ScrollView&) override;
    void scrollViewDidEndDragging(platform::ui::ScrollView&, bool willDecelerate) override;

    // Builds the exercises' views off screen, once per process.
    void prewarmExercises();
    void shouldDismissExerciseFlow(platform::runtime::Object* sender) override;
    void didCompleteExercise(OYPagedExerciseViewController& exercise) override;
    void setProgress(float progress);
    void showSyncCompleteAlert();
    void actionSheetControllerDidDismissWithAction(platform::ui::AlertSheetController&, platform::ui::IndexPath indexPath) override;
    void didEnterBackground();
    void willEnterForeground();
    void resetWristRestTimer();

    // The picture of a row: its image name with the screen variant's suffix.
    static std::string rowArtworkName(const std::string& imageName);
    bool isCrownOnLeft() const { return isCrownOnLeft_; }
    const std::shared_ptr<platform::ui::CurvedCollectionView>& collectionView() const { return collectionView_; }
    const std::optional<std::map<std::string, std::shared_ptr<OYPagedExerciseViewController>>>& exercisePageControllersMapping() const {
        return exercisePageControllersMapping_;
    }
    std::shared_ptr<OYGuidedTourCollectionViewHeaderCell> headerCell() const { return headerCell_.lock(); }
    float progress() const { return progress_; }
    const std::shared_ptr<platform::ui::Button>& doneButton() const { return doneButton_; }
    const std::shared_ptr<platform::ui::AlertSheetController>& syncCompleteController() const { return syncCompleteController_; }
    bool wristRestTimerRunning() const { return static_cast<bool>(wristRestTimer_); }

private:
    std::shared_ptr<OYGuidedTourCurvedListViewController> self();
    std::shared_ptr<OYPagedExerciseViewController> makeExercise(const std::string& className);
    void cache(const std::string& className, std::shared_ptr<OYPagedExerciseViewController> exercise);
    std::shared_ptr<OYPagedExerciseViewController> cached(const std::string& className) const;
    void showDoneButton();

    bool isCrownOnLeft_ = false;
    std::weak_ptr<OYGuidedTourDelegate> guidedTourDelegate_;
    std::shared_ptr<platform::ui::CurvedCollectionView> collectionView_;
    std::optional<std::map<std::string, std::shared_ptr<OYPagedExerciseViewController>>> exercisePageControllersMapping_;
    std::weak_ptr<OYGuidedTourCollectionViewHeaderCell> headerCell_;
    float progress_ = 0;
    std::shared_ptr<platform::ui::Button> doneButton_;
    std::shared_ptr<platform::ui::AlertSheetController> syncCompleteController_;
    platform::Timer wristRestTimer_;
    std::vector<platform::NotificationCenter::Observation> observations_;
};

class OYGuidedTourViewController : public platform::ui::NavigationController, public OYGuidedTourDelegate {
    WRIST_RUNTIME_CLASS(OYGuidedTourViewController, platform::ui::NavigationController)
public:
    // The tour with its list as root; the list starts making the exercises.
    static std::shared_ptr<OYGuidedTourViewController> create();
    OYGuidedTourViewController();

    void viewDidLoad() override;
    void prewarm() { exerciseCollectionView_->prewarmExercises(); }

    OYGuidedTourDataSoure& tourDataSource() override { return tourDataSource_; }
    platform::ui::ViewController* tourNavigationController() override { return this; }
    void guidedTourDidRequestDismissal() override;
    bool usesTransitionController() const { return false; }

    void setTourDelegate(std::weak_ptr<OYGuidedTourViewControllerDelegate> delegate) { tourDelegate_ = std::move(delegate); }
    std::shared_ptr<OYGuidedTourViewControllerDelegate> tourDelegate() const { return tourDelegate_.lock(); }
    const std::shared_ptr<OYGuidedTourCurvedListViewController>& exerciseCollectionView() const { return exerciseCollectionView_; }

private:
    explicit OYGuidedTourViewController(std::shared_ptr<OYGuidedTourCurvedListViewController> list);

    std::weak_ptr<OYGuidedTourViewControllerDelegate> tourDelegate_;
    std::shared_ptr<OYGuidedTourCurvedListViewController> exerciseCollectionView_;
    OYGuidedTourDataSoure tourDataSource_;
};

namespace testing {
// Forgets the process-wide pre-warming (its once-guard and array) and the rows' completion.
void resetGuidedTourForTesting();
}  // namespace testing

}  // namespace tiklowelko
