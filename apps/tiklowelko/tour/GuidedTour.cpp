#include "apps/tiklowelko/tour/GuidedTour.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "apps/tiklowelko/support/ScreenMetrics.h"
#include "apps/tiklowelko/support/SetupUtilities.h"
#include "apps/tiklowelko/tour/GuidedTourCells.h"
#include "platform/dispatch/DispatchTime.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Screen.h"

namespace tiklowelko {

namespace ui = platform::ui;

namespace {

constexpr std::uint32_t kTouchUpInside = 64;
constexpr double kDoneFadeIn = 0.35;
constexpr double kDoneFadeOut = 0.2;

// A pre-warmed exercise and how its root view looked before it was shrunk off screen.
struct Prewarmed {
    std::shared_ptr<OYPagedExerciseViewController> exercise;
    double alpha;
    std::optional<ui::Color> background;
    bool clips;
    ui::Rect frame;
};

// The process's pre-warming: done once; the array lives until the list's first drag.
struct Prewarming {
    bool done = false;
    std::optional<std::vector<Prewarmed>> array;
};
Prewarming& prewarming() {
    static Prewarming state;
    return state;
}

void restore(const Prewarmed& warm) {
    ui::View& view = warm.exercise->view();
    view.removeFromSuperview();
    view.setAlpha(warm.alpha);
    view.setBackgroundColor(warm.background);
    view.setClipsToBounds(warm.clips);
    view.setFrame(warm.frame);
}

// Detaches and restores an exercise pre-warmed off screen, so it is shown opaque and full size.
void takeOutOfPrewarming(const OYPagedExerciseViewController& exercise) {
    auto& array = prewarming().array;
    if (!array) return;
    auto it = std::find_if(array->begin(), array->end(), [&](const Prewarmed& w) { return w.exercise.get() == &exercise; });
    if (it == array->end()) return;
    restore(*it);
    array->erase(it);
}

std::vector<std::shared_ptr<OYGuidedTourExerciseCellData>>& cellDataArray() {
    static std::vector<std::shared_ptr<OYGuidedTourExerciseCellData>> rows;
    return rows;
}

}  // namespace

// Exercise rows.

std::shared_ptr<OYGuidedTourExerciseCellData> OYGuidedTourExerciseCellData::newExerciseCellDataWithImageNamed(
    std::string imageName, std::string localizedName) {
    auto data = std::make_shared<OYGuidedTourExerciseCellData>();
    data->imageName = std::move(imageName);
    data->localizedName = std::move(localizedName);
    return data;
}

const std::vector<std::shared_ptr<OYGuidedTourExerciseCellData>>& OYGuidedTourDataSoure::exerciseCellData() const {
    // Main thread only, so the first call's check is its once-guard.
    auto& rows = cellDataArray();
    if (rows.empty()) {
        rows = {OYGuidedTourExerciseCellData::newExerciseCellDataWithImageNamed("TouchExercise", OYLocalizedString("TOUCH_ROW_TITLE")),
                OYGuidedTourExerciseCellData::newExerciseCellDataWithImageNamed("CrownExercise", OYLocalizedString("CROWN_ROW_TITLE")),
                OYGuidedTourExerciseCellData::newExerciseCellDataWithImageNamed("ButtonExercise", OYLocalizedString("BUTTON_ROW_TITLE"))};
    }
    return rows;
}

std::vector<std::string> OYGuidedTourDataSoure::exerciseControllerClasses() const {
    return {OYTouchExerciseViewController::runtimeClass().name(), OYCrownExerciseViewController::runtimeClass().name(),
            OYButtonExerciseViewController::runtimeClass().name()};
}

// The curved list.

std::shared_ptr<OYGuidedTourCurvedListViewController> OYGuidedTourCurvedListViewController::create() {
    auto list = ui::make<OYGuidedTourCurvedListViewController>();
    list->collectionView_->setDelegate(list);
    list->collectionView_->setDataSource(list);
    std::weak_ptr<OYGuidedTourCurvedListViewController> weak = list;
    auto on = [weak](void (OYGuidedTourCurvedListViewController::*handler)()) {
        return [weak, handler](const platform::Notification&) {
            if (auto self = weak.lock()) ((*self).*handler)();
        };
    };
    auto& center = platform::NotificationCenter::defaultCenter();
    list->observations_.push_back(center.addObserver(ui::kApplicationDidEnterBackgroundNotification, nullptr, platform::Queue::main(),
                                                     on(&OYGuidedTourCurvedListViewController::didEnterBackground)));
    list->observations_.push_back(center.addObserver(ui::kApplicationWillEnterForegroundNotification, nullptr, platform::Queue::main(),
                                                     on(&OYGuidedTourCurvedListViewController::willEnterForeground)));
    return list;
}

OYGuidedTourCurvedListViewController::OYGuidedTourCurvedListViewController()
    : collectionView_(ui::make<ui::CurvedCollectionView>()) {
    collectionView_->setSuppressDetents(true);
    collectionView_->registerCellClass(kGuidedTourHeaderCellID, [] { return ui::make<OYGuidedTourCollectionViewHeaderCell>(); });
    collectionView_->registerCellClass(kGuidedTourCellID, [] { return ui::make<OYGuidedTourCollectionViewCell>(); });
    if (!OYScreenVariantAbove1()) exercisePageControllersMapping_.emplace();
    isCrownOnLeft_ = OYSubExerciseViewController::isCrownOnLeft();
    registerExerciseClasses();
}

std::shared_ptr<OYGuidedTourCurvedListViewController> OYGuidedTourCurvedListViewController::self() {
    return std::static_pointer_cast<OYGuidedTourCurvedListViewController>(shared());
}

void OYGuidedTourCurvedListViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    view().addSubview(collectionView_);
    collectionView_->becomeFirstResponder();
}

void OYGuidedTourCurvedListViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    collectionView_->becomeFirstResponder();
}

void OYGuidedTourCurvedListViewController::viewDidLayoutSubviews() {
    collectionView_->setFrame(view().bounds());
    resetCollectionViewOffset();
}

void OYGuidedTourCurvedListViewController::resetCollectionViewOffset() { collectionView_->setContentOffset({0, -50}, false); }

std::shared_ptr<OYPagedExerciseViewController> OYGuidedTourCurvedListViewController::makeExercise(const std::string& className) {
    auto exercise = std::dynamic_pointer_cast<OYPagedExerciseViewController>(platform::runtime::Registry::shared().create(className));
    if (exercise) exercise->setExerciseDelegate(self());
    return exercise;
}

void OYGuidedTourCurvedListViewController::cache(const std::string& className, std::shared_ptr<OYPagedExerciseViewController> exercise) {
    if (exercisePageControllersMapping_ && exercise) (*exercisePageControllersMapping_)[className] = std::move(exercise);
}

std::shared_ptr<OYPagedExerciseViewController> OYGuidedTourCurvedListViewController::cached(const std::string& className) const {
    if (!exercisePageControllersMapping_) return nullptr;
    auto it = exercisePageControllersMapping_->find(className);
    return it == exercisePageControllersMapping_->end() ? nullptr : it->second;
}

void OYGuidedTourCurvedListViewController::setGuidedTourDelegate(std::weak_ptr<OYGuidedTourDelegate> delegate) {
    guidedTourDelegate_ = std::move(delegate);
    auto tour = guidedTourDelegate();
    if (!tour) {
        if (exercisePageControllersMapping_) exercisePageControllersMapping_->clear();
        return;
    }
    std::weak_ptr<OYGuidedTourCurvedListViewController> weak = self();
    const auto classes = tour->tourDataSource().exerciseControllerClasses();
    platform::Queue::global(platform::QualityOfService::UserInitiated).async([weak, classes] {
        for (const auto& name : classes) {
            auto list = weak.lock();
            if (!list) return;
            auto exercise = list->makeExercise(name);
            platform::Queue::main().async([weak, name, exercise] {
                if (auto list = weak.lock()) list->cache(name, exercise);
            });
        }
    });
}

std::size_t OYGuidedTourCurvedListViewController::collectionViewNumberOfItemsInSection(ui::CurvedCollectionView&, std::size_t section) {
    if (section != 1) return 1;
    auto tour = guidedTourDelegate();
    return tour ? tour->tourDataSource().exerciseCellData().size() : 0;
}

std::string OYGuidedTourCurvedListViewController::rowArtworkName(const std::string& imageName) {
    switch (OYScreenVariant()) {
        case 0: return imageName + "-compact";
        case 1: return imageName + "-regular";
        default: return imageName + "-k7t2";
    }
}

std::shared_ptr<ui::CollectionViewCell> OYGuidedTourCurvedListViewController::collectionViewCellForItem(ui::CurvedCollectionView& view,
                                                                                                        ui::IndexPath indexPath) {
    if (indexPath.section == 0) {
        auto header = std::static_pointer_cast<OYGuidedTourCollectionViewHeaderCell>(view.dequeueReusableCell(kGuidedTourHeaderCellID, indexPath));
        headerCell_ = header;
        return header;
    }
    auto cell = std::static_pointer_cast<OYGuidedTourCollectionViewCell>(view.dequeueReusableCell(kGuidedTourCellID, indexPath));
    auto tour = guidedTourDelegate();
    if (!tour) return cell;
    const auto& data = *tour->tourDataSource().exerciseCellData().at(indexPath.row);
    cell->textLabel()->setText(data.localizedName);
    cell->imageView()->setImage(ui::Image::named(rowArtworkName(data.imageName)));
    if (isCrownOnLeft_) cell->imageView()->layer()->setTransform(ui::Transform3D::rotation(std::numbers::pi, 0, 0, 1));
    cell->setIsComplete(data.state == 1);
    cell->setNeedsLayout();
    return cell;
}

ui::Size OYGuidedTourCurvedListViewController::collectionViewSizeForItem(ui::CurvedCollectionView&, ui::IndexPath indexPath) {
    const double width = view().frame().size.width;
    if (indexPath.section == 0) return {width, OYGuidedTourCollectionViewHeaderCell::heightForProgress(progress_)};
    auto tour = guidedTourDelegate();
    if (!tour) return {width, 0};
    const auto& data = *tour->tourDataSource().exerciseCellData().at(indexPath.row);
    const auto image = ui::Image::named(rowArtworkName(data.imageName));
    return {width, OYGuidedTourCollectionViewCell::heightForCellWithWidth(width, image.get(), data.localizedName)};
}

void OYGuidedTourCurvedListViewController::collectionViewDidHighlightItem(ui::CurvedCollectionView& view, ui::IndexPath indexPath) {
    if (indexPath.section != 1) return;
    if (auto cell = view.dequeueReusableCell(kGuidedTourCellID, indexPath)) cell->setSelected(true);
}

void OYGuidedTourCurvedListViewController::showDoneButton() {
    ui::View& context = ui::Application::shared().statusBar().appContextView();
    if (!doneButton_) {
        doneButton_ = ui::Button::withType(ui::ButtonType::System);
        doneButton_->setTintColor(OYWhiteKeyColor());
        doneButton_->setTitle(OYLocalizedString("DONE"));
        std::weak_ptr<OYGuidedTourCurvedListViewController> weak = self();
        doneButton_->addTarget([weak](ui::Control& sender) {
            if (auto list = weak.lock()) list->shouldDismissExerciseFlow(&sender);
        }, kTouchUpInside);
        doneButton_->sizeToFit();
        const double width = doneButton_->sizeThatFits({0, 0}).width;
        const double margin = OYScreenMetric(0, 0, 10, 10);
        const double x = context.shouldReverseLayoutDirection() ? context.frame().size.width - (width + margin) : margin;
        doneButton_->setFrame({x, 0, width, context.frame().size.height});
    }
    doneButton_->setAlpha(0);
    context.addSubview(doneButton_);
    auto button = doneButton_;
    ui::View::animate(kDoneFadeIn, [button] { button->setAlpha(1); });
}

void OYGuidedTourCurvedListViewController::collectionViewDidSelectItem(ui::CurvedCollectionView& view, ui::IndexPath indexPath) {
    view.deselectItem(indexPath, true);
    auto tour = guidedTourDelegate();
    if (!tour) return;
    const auto classes = tour->tourDataSource().exerciseControllerClasses();
    if (indexPath.row >= classes.size()) return;
    const std::string& name = classes[indexPath.row];
    auto exercise = cached(name);
    if (!exercise) {
        exercise = makeExercise(name);
        cache(name, exercise);
        OYSetupLog("Cache Miss: %{public}@", name);
    }
    if (!exercise) return;
    showDoneButton();
    takeOutOfPrewarming(*exercise);
    tour->tourNavigationController()->presentViewController(exercise, true, [] {});
}

void OYGuidedTourCurvedListViewController::shouldDismissExerciseFlow(platform::runtime::Object* sender) {
    OYSetupLog("shouldDismissExerciseFlow: (sender: %{public}@)", sender ? sender->description() : std::string("(null)"));
    auto tour = guidedTourDelegate();
    ui::ViewController* navigation = tour ? tour->tourNavigationController() : nullptr;
    ui::ViewController* presented = navigation ? navigation->presentedViewController() : nullptr;
    auto* exercise = dynamic_cast<OYPagedExerciseViewController*>(presented);
    if (!exercise) {
        OYSetupLog("Guided Tour had the wrong presented controller type! (%{public}@)",
                   presented ? presented->description() : std::string("(null)"));
        return;
    }
    if (auto button = doneButton_) {
        ui::View::animate(kDoneFadeOut, [button] { button->setAlpha(0); }, [button](bool) {
            button->removeFromSuperview();
            button->setAlpha(1);
        });
    }
    std::weak_ptr<ui::ViewController> weakExercise = exercise->shared();
    navigation->dismissViewControllerAnimated(true, [weakExercise] {
        if (auto closed = std::static_pointer_cast<OYPagedExerciseViewController>(weakExercise.lock())) closed->prepareForReuse();
    });
}

void OYGuidedTourCurvedListViewController::didCompleteExercise(OYPagedExerciseViewController& exercise) {
    auto tour = guidedTourDelegate();
    if (!tour) return;
    const auto classes = tour->tourDataSource().exerciseControllerClasses();
    const auto it = std::find(classes.begin(), classes.end(), exercise.objectClass()->name());
    if (it == classes.end()) {
        OYSetupLog("didCompleteExercise: %{public}@ not found in data model!!", exercise.description());
        return;
    }
    tour->tourDataSource().exerciseCellData().at(static_cast<std::size_t>(it - classes.begin()))->state = 1;
    collectionView_->reloadData();
}

void OYGuidedTourCurvedListViewController::setProgress(float progress) {
    if (auto header = headerCell()) header->setProgress(progress);
    progress_ = progress;
    if (progress < 1) return;
    collectionView_->performBatchUpdates([] {});
    auto tour = guidedTourDelegate();
    ui::ViewController* navigation = tour ? tour->tourNavigationController() : nullptr;
    if (navigation && navigation->presentedViewController()) showSyncCompleteAlert();
}

void OYGuidedTourCurvedListViewController::showSyncCompleteAlert() {
    OYSetupLog("showSyncCompleteAlert");
    std::vector<ui::AlertSheetItem> actions{
        ui::AlertSheetItem::action(OYLocalizedString("START_BUTTON"), 0, [] { OYSetupLog("User Selected Start"); }),
        ui::AlertSheetItem::action(OYLocalizedString("DISMISS_BUTTON"), 0, [] { OYSetupLog("User Selected Dismiss"); })};
    syncCompleteController_ = ui::AlertSheetController::alertSheetControllerWithActions(std::move(actions), OYLocalizedString("RIDAR_READY_TITLE"), 0);
    syncCompleteController_->setDelegate(self());
    auto tour = guidedTourDelegate();
    ui::ViewController* navigation = tour ? tour->tourNavigationController() : nullptr;
    if (ui::ViewController* exercise = navigation ? navigation->presentedViewController() : nullptr)
        exercise->presentViewController(syncCompleteController_, true);
}

void OYGuidedTourCurvedListViewController::actionSheetControllerDidDismissWithAction(ui::AlertSheetController&, ui::IndexPath indexPath) {
    OYSetupLog("actionSheetController:didDismissWithActionAtIndexPath: %{public}@", static_cast<std::int64_t>(indexPath.row));
    if (indexPath.row == 0) {
        if (auto tour = guidedTourDelegate()) tour->guidedTourDidRequestDismissal();
    }
    syncCompleteController_.reset();
}

void OYGuidedTourCurvedListViewController::prewarmExercises() {
    auto& state = prewarming();
    if (state.done) return;
    state.done = true;
    state.array.emplace();
    auto tour = guidedTourDelegate();
    if (!tour) return;
    for (const auto& name : tour->tourDataSource().exerciseControllerClasses()) {
        auto exercise = cached(name);
        OYSetupLog("(PW) className: %{public}@ %{public}@", name,
                   static_cast<std::int64_t>(platform::Deadline::now(platform::Clock::Uptime).nanos));
        if (!exercise) {
            exercise = makeExercise(name);
            cache(name, exercise);
            OYSetupLog("(PW) Cache Miss");
        }
        if (!exercise) continue;
        ui::View& view = exercise->view();
        state.array->push_back({exercise, view.alpha(), view.backgroundColor(), view.clipsToBounds(), view.frame()});
        view.setAlpha(0.1);
        view.setClipsToBounds(true);
        view.setFrame({0, 0, 1, 1});
        view.setBackgroundColor(ui::Color::rgb(1, 0, 0));
        tour->tourNavigationController()->view().addSubview(exercise->viewReference());
    }
}

void OYGuidedTourCurvedListViewController::scrollViewWillBeginDragging(ui::ScrollView&) {
    auto& array = prewarming().array;
    if (array) {
        for (const auto& warm : *array) restore(warm);
        array.reset();
    }
    platform::NotificationCenter::defaultCenter().post(kGuidedTourWillBeginDraggingNotification);
}

void OYGuidedTourCurvedListViewController::scrollViewDidEndDragging(ui::ScrollView&, bool) {
    platform::NotificationCenter::defaultCenter().post(kGuidedTourDidEndDraggingNotification);
}

void OYGuidedTourCurvedListViewController::didEnterBackground() {
    auto tour = guidedTourDelegate();
    ui::ViewController* navigation = tour ? tour->tourNavigationController() : nullptr;
    if (navigation && navigation->presentedViewController()) return;
    // The earlier timer is stopped, not only dropped, so two never race to scroll the list.
    resetWristRestTimer();
    std::weak_ptr<OYGuidedTourCurvedListViewController> weak = self();
    wristRestTimer_ = platform::Timer::start(platform::Queue::main(), std::chrono::seconds(static_cast<int>(kWristRestSeconds)),
                                             platform::Repeat::Once, [weak] {
                                                 if (auto list = weak.lock()) {
                                                     list->resetWristRestTimer();
                                                     list->resetCollectionViewOffset();
                                                 }
                                             });
}

void OYGuidedTourCurvedListViewController::willEnterForeground() { resetWristRestTimer(); }

void OYGuidedTourCurvedListViewController::resetWristRestTimer() {
    if (wristRestTimer_) wristRestTimer_.cancel();
    wristRestTimer_ = {};
}

// The tour's navigation controller.

std::shared_ptr<OYGuidedTourViewController> OYGuidedTourViewController::create() {
    auto tour = ui::make<OYGuidedTourViewController>();
    tour->exerciseCollectionView_->setGuidedTourDelegate(tour);
    return tour;
}

OYGuidedTourViewController::OYGuidedTourViewController() : OYGuidedTourViewController(OYGuidedTourCurvedListViewController::create()) {}

OYGuidedTourViewController::OYGuidedTourViewController(std::shared_ptr<OYGuidedTourCurvedListViewController> list)
    : NavigationController(list), exerciseCollectionView_(std::move(list)) {}

void OYGuidedTourViewController::viewDidLoad() {
    NavigationController::viewDidLoad();
    view().setBackgroundColor(ui::Color::black());
    auto& application = ui::Application::shared();
    application.setStatusBarHidden(false, 0.0);
    application.setStatusBarTimeHidden(false, false, [] {});
    application.setStatusBarIndicatorsHidden(true, false, [] {});
    application.setStatusBarKeyViewController(this);
}

void OYGuidedTourViewController::guidedTourDidRequestDismissal() {
    if (auto delegate = tourDelegate()) delegate->didCompleteTour();
}

namespace testing {
void resetGuidedTourForTesting() {
    prewarming() = {};
    cellDataArray().clear();
}
}  // namespace testing

}  // namespace tiklowelko
