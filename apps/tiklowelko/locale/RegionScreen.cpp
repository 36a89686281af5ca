/*
 * Shows the regions in a two-section table, applies the one tapped, and can stand in for itself
 * with a saved picture across a restart. countryAtIndexPath() is the one mapping from rows to
 * countries, shared by cell contents, row heights and taps. Heights take a detour: a cell measures
 * itself in layoutSubviews() and reports to the controller's cellSizeCache_, which
 * tableViewHeightForRow() then reads. takeScreenshot() leaves a picture and four placement keys,
 * restoreScreenshot() uses the keys up, and switchToRealMode() puts the live table back. A choice
 * leaves the main thread in selectCountry() and ends with a call to the delegate.
 */
#include "apps/tiklowelko/locale/RegionScreen.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "apps/tiklowelko/flow/WelkoController.h"
#include "apps/tiklowelko/locale/SetupPreferences.h"
#include "apps/tiklowelko/support/ScreenMetrics.h"
#include "apps/tiklowelko/support/SetupUtilities.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/fs/Users.h"
#include "common/prefs/Preferences.h"
#include "platform/bundle/Localization.h"
#include "platform/companionsetup/AutomationManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/setupsupport/SetupSupport.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageContext.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Indicators.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Screen.h"

namespace tiklowelko {

namespace ui = platform::ui;
namespace automation = platform::companionsetup;

namespace {


// Empty when the system lists no languages, so callers have to cope with an empty code.
std::string firstPreferredLanguage() {
    const auto languages = platform::bundle::preferredLanguages();
    return languages.empty() ? std::string() : languages.front();
}

// Tag "All" with suffix "X" gives "SetupScreenshotBackupAllX". Writing, reading and clearing all
// build their keys here, so a change of format stays consistent within a run but loses keys saved
// before it.
std::string screenshotKey(const std::string& tag, const char* suffix) { return "SetupScreenshotBackup" + tag + suffix; }

// Turns a failed open into nullopt, so callers can simply skip the defaults when they are
// unavailable.
std::optional<common::prefs::Preferences> appDefaults() {
    auto prefs = common::prefs::Preferences::forDomain(kAppDomain);
    if (!prefs) return std::nullopt;
    return std::move(*prefs);
}

// Clears the four keys in one call. It is best effort: without defaults nothing happens, and a
// failed write is ignored. A new placement key has to be added here as well as in
// takeScreenshot().
void removeScreenshotKeys(const std::string& tag) {
    if (auto defaults = appDefaults())
        (void)defaults->setValues({{screenshotKey(tag, "Present"), common::Value()},
                                   {screenshotKey(tag, "X"), common::Value()},
                                   {screenshotKey(tag, "Y"), common::Value()},
                                   {screenshotKey(tag, "Scroll"), common::Value()}});
}

// A missing or non-numeric value reads as 0, which puts a picture at the origin and the list at
// its top.
double screenshotNumber(const common::prefs::Preferences& defaults, const std::string& key) {
    auto value = defaults.copyValue(key);
    return value ? value->asDouble().value_or(0) : 0;
}

// [1, 4] becomes section 1, row 4. Anything but an array of two parts gives a default index path,
// and a part that is not an unsigned number counts as 0.
ui::IndexPath indexPathIn(const common::Value& value) {
    const common::Array* parts = value.array();
    if (!parts || parts->size() != 2) return {};
    return {static_cast<std::size_t>((*parts)[0].asUInt64().value_or(0)), static_cast<std::size_t>((*parts)[1].asUInt64().value_or(0))};
}

// What other components (the accessibility bundle, the UI automation manager, the flow) reach by
// name. An index path travels as [section, row].
void exposeMembers() {
    // The constructors and registerScreen() all come through here, and the static initialiser
    // makes the registration run once per process, with concurrent first callers waiting for it.
    // Nothing inside may construct a cell or this controller: that would enter the initialiser
    // again while it is still running.
    static const bool exposed = [] {
        namespace runtime = platform::runtime;
        runtime::Class& cell = *runtime::Registry::shared().findMutable(OYLocaleTableViewCell::runtimeClass().name());
        runtime::exposeField<OYLocaleTableViewCell>(cell, "_localeName", [](const OYLocaleTableViewCell& c) { return c.localeName(); });

        runtime::Class& screen = *runtime::Registry::shared().findMutable(WelkoLocaleController::runtimeClass().name());
        screen.adoptProtocol("WelkoController");
        screen.adoptProtocol("OYAutomationDocumentation");
        // Makes a class method that ignores receiver and arguments and answers with its own copy
        // of the value.
        auto constant = [](common::Value value) {
            return [value](const runtime::Class&, const common::Array&) { return value; };
        };
        screen.addClassMethod("controllerNeedsToRun", constant(true));
        screen.addClassMethod("documentationDescription", constant("Locale controller.  Will choose the suggested country for the moment"));
        screen.addClassMethod("bugrelComponent", constant("THIS IS THE BUGREL COMPONENT"));
        // Describes the screen to automation as one default view with a single automatic button
        // that leads to the next view. viewDidAppear() supplies the action for that button under
        // the same key, so the two have to change together.
        screen.addClassMethod("viewsAndActions", [](const runtime::Class&, const common::Array&) {
            return common::Value(common::Dictionary{
                {automation::OYAutomationStringDefaultView,
                 common::Dictionary{{automation::OYAutomationStringButtons,
                                     common::Dictionary{{automation::OYAutomationStringAutomaticButton,
                                                         common::Dictionary{{automation::OYAutomationStringLeadsTo,
                                                                             automation::AutomationManager::viewFromKeyword(
                                                                                 automation::OYAutomationStringNextView, 1.0)}}}}},
                                    {automation::OYAutomationStringTextFields, common::Array{}}}}});
        });
        // Uses the receiver's own name, so the pair matches the "class:view" label that
        // viewDidAppear() builds from runtimeClass().
        screen.addClassMethod("subViews", [](const runtime::Class& receiver, const common::Array&) {
            return common::Value(common::Array{common::Array{receiver.name(), automation::OYAutomationStringDefaultView}});
        });
        runtime::exposeField<WelkoLocaleController>(screen, "language", [](const WelkoLocaleController& c) { return c.language(); });
        runtime::exposeField<WelkoLocaleController>(screen, "_regionHeaderContentView",
                                                    [](const WelkoLocaleController& c) { return c.regionHeaderContentView(); });
        runtime::exposeField<WelkoLocaleController>(screen, "_regionHeaderLabel",
                                                    [](const WelkoLocaleController& c) { return c.regionHeaderLabel(); });
        screen.addMethod("language", [](runtime::Object& self, const common::Array&) {
            // Calls by name can arrive on any object; one of another type gets an empty value
            // instead of a bad cast.
            auto* c = dynamic_cast<WelkoLocaleController*>(&self);
            return c ? common::Value(c->language()) : common::Value();
        });
        screen.addMethod("configureLocaleCell:forIndexPath:", [](runtime::Object& self, const common::Array& arguments) {
            auto* c = dynamic_cast<WelkoLocaleController*>(&self);
            // With other than two arguments, or a first one that is not a locale cell, the pointer
            // is null and the call does nothing.
            auto cellObject = arguments.size() == 2 ? std::dynamic_pointer_cast<OYLocaleTableViewCell>(runtime::objectIn(arguments[0]))
                                                    : nullptr;
            if (c && cellObject) c->configureLocaleCell(*cellObject, indexPathIn(arguments[1]));
            return common::Value();
        });
        screen.addMethod("viewWillAppear:", [](runtime::Object& self, const common::Array& arguments) {
            auto* c = dynamic_cast<WelkoLocaleController*>(&self);
            // A missing argument, or one that is not a true boolean, counts as not animated.
            if (c) c->viewWillAppear(!arguments.empty() && arguments[0].asBool() == true);
            return common::Value();
        });
        return true;
    }();
    (void)exposed;
}

}  // namespace

OYLocaleTableViewCell::OYLocaleTableViewCell(ui::CellStyle style, std::string reuseIdentifier)
    : TableViewCell(style, std::move(reuseIdentifier)) {
    exposeMembers();
}

// Asks for layout even when the name is unchanged, and the shared sizing cell depends on that. A
// new screen may start by measuring the very name the cell already holds; without a fresh layout
// its cache would stay empty and tableViewHeightForRow() would abort.
void OYLocaleTableViewCell::setLocaleName(std::string name) {
    localeName_ = std::move(name);
    setNeedsLayout();
}

// The early return is harmless during configuration, because configureLocaleCell() sets the name
// next and that requests layout anyway.
void OYLocaleTableViewCell::setLanguage(std::optional<std::string> language) {
    if (language == language_) return;
    language_ = std::move(language);
    setNeedsLayout();
}

// Styles, measures and places the name, then reports the row's size to the screen. It relies on
// the width of the bounds and not on their height, which is why the sizing cell can be given a
// height of 0.
void OYLocaleTableViewCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    const double margin = OYScreenMetric(10, 13, 13, 14);
    setBackgroundColor(ui::Color::clear());
    contentView().setBackgroundColor(ui::Color::clear());
    setSeparatorStyle(0);
    setSelectedBackgroundView(nullptr);

    const double size = OYScreenMetric(15, 16.5, 16.5, 17.5);
    // Without a language, or without a special font for it, the system font of the same size is
    // used. That font both draws and measures the name.
    std::optional<ui::Font> font = language_ ? OYLanguageFont(*language_, size) : std::nullopt;
    ui::ParagraphStyle paragraph;
    paragraph.hyphenationFactor = 0.6;
    paragraph.alignment = ui::TextAlignment::Center;
    paragraph.lineBreakMode = ui::LineBreakMode::WordWrap;
    ui::TextAttributes attributes;
    attributes.font = font.value_or(ui::Font::system(size));
    attributes.foreground = ui::Color::whiteColor();
    attributes.paragraph = paragraph;
    attributes.language = language_;
    ui::Label& label = textLabel();
    label.setFont(*attributes.font);
    // Zero means no limit on lines, so a long name wraps and the row grows with it.
    label.setNumberOfLines(0);
    label.setAttributedText(ui::AttributedString(localeName_, attributes));

    const double width = bounds().width() - 2 * margin;
    const ui::Size text = label.sizeThatFits({width, std::numeric_limits<double>::max()});
    // The row is at least the metric's height and otherwise the text plus 10. With a metric of
    // 51.5, text 30 high gives a row of 51.5 and a label at floor(16.5 / 2) = 8. Text 60 high
    // gives a row of 70 and a label at floor(5 / 2) = 2, which leaves 8 below it.
    const double rowHeight = std::max(OYScreenMetric(49, 51.5, 51.5, 51.5), text.height + 10);
    label.setFrame({margin, std::floor((rowHeight - 5 - text.height) / 2), width, text.height});
    // Stored under the same name that tableViewHeightForRow() looks up. If the screen has gone,
    // the weak pointer is empty and the measurement is dropped.
    if (auto cache = layoutCache_.lock()) cache->layoutCacheSetSize({bounds().width(), rowHeight}, localeName_);
}

void WelkoLocaleController::registerScreen() { exposeMembers(); }

WelkoLocaleController::WelkoLocaleController(bool fakeMode) : fakeMode_(fakeMode), language_(firstPreferredLanguage()) {
    exposeMembers();
    // Header view and label are made once and kept. Text, font and frame wait for
    // viewWillAppear(), since setLanguage() may still change the language after construction.
    regionHeaderContentView_ = ui::make<ui::View>();
    regionHeaderLabel_ = ui::make<ui::Label>();
    regionHeaderLabel_->setTextColor(ui::Color::lightGray());
    regionHeaderContentView_->addSubview(regionHeaderLabel_);
    OYSetupLog("Setup Assistant Locale: initializing with fake mode = %{public}@", fakeMode ? "Yes" : "No");
}

// Returns a path as the device sees it; callers pass it through hostPath() before touching the
// file.
std::optional<std::string> WelkoLocaleController::localeScreenshotCachePath(bool mustExist, const std::string& tag) {
    auto user = common::fs::currentUser();
    if (!user) return std::nullopt;
    const std::string path = common::fs::temporaryDirectoryOf(*user) + "/languagesPaneBackup" + tag + ".png";
    // With the error_code form, a failed lookup reads as a missing file instead of throwing.
    std::error_code error;
    if (mustExist && !std::filesystem::exists(common::fs::hostPath(path), error)) return std::nullopt;
    return path;
}

void WelkoLocaleController::controllerWasPopped() { WelkoPreferencesController::welkoPreferences().removeObjectForKey(kWelkoLocaleKey); }

// Shares ownership with the controller itself. Cells keep only a weak reference made from it, so
// the cache ends with the screen.
std::shared_ptr<OYLayoutCache> WelkoLocaleController::layoutCacheRef() {
    return std::dynamic_pointer_cast<WelkoLocaleController>(shared());
}

// Creates the source on first use and hands it the current language on each later access. That is
// why setLanguage() can be a plain assignment: the next row, count or height asked for picks up
// the change.
WelkoLocaleDataSource& WelkoLocaleController::localeDataSource() {
    if (!localeDataSource_) localeDataSource_ = WelkoLocaleDataSource::newWithLanguage(language_);
    else localeDataSource_->setLanguage(language_);
    return *localeDataSource_;
}

// Section 0 holds the recommended regions and section 1 the others, each with its own row numbers.
// With two recommended, row 2 of section 0 is none; it does not run on into the others.
std::optional<WelkoLocaleCountry> WelkoLocaleController::countryAtIndexPath(ui::IndexPath indexPath) {
    auto& source = localeDataSource();
    if (indexPath.section == 0 && indexPath.row < source.numberOfRecommendedLocales())
        return source.recommendedLocaleAtIndex(indexPath.row);
    if (indexPath.section == 1 && indexPath.row < source.numberOfOtherLocales()) return source.otherLocaleAtIndex(indexPath.row);
    return std::nullopt;
}

// A reused cell, and above all the sizing cell, may come from another screen. Cache and language
// are therefore set again each time, or the cell would report its size to the wrong screen. A row
// without a country gets an empty name.
void WelkoLocaleController::configureLocaleCell(OYLocaleTableViewCell& cell, ui::IndexPath indexPath) {
    cell.setLayoutCache(layoutCacheRef());
    cell.setLanguage(language_);
    auto country = countryAtIndexPath(indexPath);
    cell.setLocaleName(country ? country->name : std::string());
}

std::shared_ptr<OYLocaleTableViewCell> WelkoLocaleController::newLocaleCellForIndexPath(ui::IndexPath indexPath) {
    auto cell = ui::make<OYLocaleTableViewCell>(ui::CellStyle::Default, kLocaleCellIdentifier);
    configureLocaleCell(*cell, indexPath);
    return cell;
}

bool WelkoLocaleController::layoutCacheSize(ui::Size* size, const std::string& text) const {
    auto found = cellSizeCache_.find(text);
    if (size) *size = found == cellSizeCache_.end() ? ui::Size{} : found->second;
    return found != cellSizeCache_.end();
}

void WelkoLocaleController::layoutCacheSetSize(ui::Size size, const std::string& text) { cellSizeCache_[text] = size; }

void WelkoLocaleController::loadView() {
    WelkoTableViewController::loadView();
    ui::TableView& table = *tableView();
    table.registerCellClass(kLocaleCellIdentifier, [](const std::string& identifier) {
        return ui::make<OYLocaleTableViewCell>(ui::CellStyle::Default, identifier);
    });
    // The same metric as the minimum row height in layoutSubviews(); keep the two equal so that
    // the estimate fits rows with short names.
    table.setEstimatedRowHeight(OYScreenMetric(49, 51.5, 51.5, 51.5));
    table.setHeaderAndFooterViewsFloat(false);
    if (fakeMode_) {
        // The table only leaves the view hierarchy here; tableView() still returns it, and
        // switchToRealMode() inserts it again.
        table.removeFromSuperview();
        restoreScreenshot(kScreenshotTag);
    }
}

std::size_t WelkoLocaleController::tableViewNumberOfRowsInSection(ui::TableView&, std::size_t section) {
    if (section == 0) return localeDataSource().numberOfRecommendedLocales();
    if (section == 1) return localeDataSource().numberOfOtherLocales();
    return 0;
}

std::shared_ptr<ui::TableViewCell> WelkoLocaleController::tableViewCellForRow(ui::TableView& table, ui::IndexPath indexPath) {
    // The cast gives null for a cell of any other class, and null is then returned unconfigured.
    auto cell = std::dynamic_pointer_cast<OYLocaleTableViewCell>(table.dequeueReusableCell(kLocaleCellIdentifier, indexPath));
    if (cell) configureLocaleCell(*cell, indexPath);
    return cell;
}

std::shared_ptr<ui::View> WelkoLocaleController::tableViewViewForHeaderInSection(ui::TableView&, std::size_t section) {
    // Section 1 has no header view; its header height is just a gap between the two lists.
    return section == 0 ? regionHeaderContentView_ : nullptr;
}

std::optional<double> WelkoLocaleController::tableViewHeightForHeaderInSection(ui::TableView&, std::size_t section) {
    if (section == 0) return 13;
    if (section == 1) return 17;
    return std::nullopt;
}

// Answers from the cache when the name has been measured before. Otherwise it lays out the sizing
// cell on the spot, which stores the size through configureLocaleCell()'s cache link, and looks
// again.
std::optional<double> WelkoLocaleController::tableViewHeightForRow(ui::TableView&, ui::IndexPath indexPath) {
    auto country = countryAtIndexPath(indexPath);
    const std::string name = country ? country->name : std::string();
    ui::Size size;
    if (layoutCacheSize(&size, name)) return size.height;
    // One sizing cell for the process, laid out at the screen's width to measure a name.
    static std::shared_ptr<OYLocaleTableViewCell> sizingCell = newLocaleCellForIndexPath(indexPath);
    // The width has to be set before the layout, since it decides where the name wraps and so how
    // high the row becomes.
    sizingCell->setFrame({0, 0, ui::Screen::main().bounds().width(), 0});
    configureLocaleCell(*sizingCell, indexPath);
    // Runs layoutSubviews() now rather than at the next display pass; the lookup below needs its
    // result at once.
    sizingCell->layoutIfNeeded();
    // A second miss means the layout did not report to this screen. There is no height to give, so
    // the process stops here. An empty name is a valid key and does not end up here by itself.
    if (!layoutCacheSize(&size, name)) {
        platform::companionsetup::kSetupLog.fault("No size in cache for %{public}@ after creating cell %p", name, static_cast<const void*>(sizingCell.get()));
        std::abort();
    }
    return size.height;
}

void WelkoLocaleController::tableViewDidSelectRow(ui::TableView&, ui::IndexPath indexPath) {
    if (auto country = countryAtIndexPath(indexPath)) selectCountry(*country);
}

// Shows that work is under way, then joins language and region on a global queue and applies the
// region. The delegate hears of it only from the completion callback.
void WelkoLocaleController::selectCountry(const WelkoLocaleCountry& country) {
    if (ui::NavigationController* navigation = navigationController())
        if (ui::ViewController* top = navigation->topViewController()) {
            auto spinner = ui::make<ui::ActivityIndicatorView>(2);
            spinner->startAnimating();
            // The spinner takes the right-hand place in the navigation bar until
            // viewWillDisappear() clears it.
            top->navigationItem().setRightBarButtonItem(ui::BarButtonItem::withCustomView(spinner));
        }
    // Keeps a second tap from starting another change while this one runs; the completion callback
    // turns touches on again.
    view().setUserInteractionEnabled(false);
    // A strong reference on purpose: both closures use the controller, which must outlive the work
    // even if the screen is popped meanwhile.
    auto self = std::dynamic_pointer_cast<WelkoLocaleController>(shared());
    platform::Queue::global().async([self, country] {
        const std::string language = self->language_.empty() ? firstPreferredLanguage() : self->language_;
        // If language and region cannot be joined, selectedLanguage_ is left empty and the region
        // is applied all the same.
        self->selectedLanguage_ = OYLanguageUtility::languageCodeWithRegionFromLanguageCode(language, country.code).value_or("");
        OYSetupLog("Setup Assistant Locale: languageCodeWithRegion '%{public}@' countryCode '%{public}@' selectedLanguage '%{public}@'",
                   self->selectedLanguage_, country.code, self->selectedLanguage_);
        OYLanguageUtility::setLocaleAfterRegionChange(country.code, [self] {
            // Locked once, so both calls reach the same delegate, or neither is made if it has
            // gone. localeCheck() comes first and welkoControllerDone() last, when the view
            // accepts touches again.
            auto delegate = self->delegate_.lock();
            if (delegate) delegate->localeCheck(0.0);
            self->view().setUserInteractionEnabled(true);
            if (delegate) delegate->welkoControllerDone(*self);
        });
    });
}

// Saves under the tag that loadView() restores in fake mode.
void WelkoLocaleController::takeScreenshots() { takeScreenshot(&view(), kScreenshotTag); }

bool WelkoLocaleController::takeScreenshot(ui::View* target, const std::string& tag) {
    auto path = localeScreenshotCachePath(false, tag);
    if (!path) return false;
    auto defaults = appDefaults();
    // A null view is a request to forget the placement: the keys go, the picture file is left
    // alone, and false is returned.
    if (!target) {
        removeScreenshotKeys(tag);
        return false;
    }
    const ui::Rect frame = target->frame();
    const ui::Rect bounds = target->bounds();
    // Takes the bounds' origin off the frame's, so a view scrolled within itself is placed where
    // its content appears. A frame at y 20 with bounds starting at y 5 is saved as y 15.
    const double x = frame.x() - bounds.x(), y = frame.y() - bounds.y();
    const double scroll = tableView() ? tableView()->contentOffset().y : 0;
    OYSetupLog("Saving image %{public}@ with frame %{public}@", *path, ui::describe(ui::Rect{x, y, frame.width(), frame.height()}));
    ui::ImageContext context(frame.size, false);
    // Drawn from the picture's own corner; where it belongs on the screen is carried by the X and
    // Y keys alone.
    context.drawView(*target, {{0, 0}, frame.size});
    auto png = ui::pngRepresentation(*context.image());
    const auto host = common::fs::hostPath(*path);
    // The picture first: placement keys without their picture would place nothing after the
    // restart, and nothing would clear them.
    if (!png || !common::fs::makeDirectories(host.parent_path()) || !common::fs::writeFileAtomically(host, *png, 0644)) {
        OYSetupLog("Cannot save the picture %{public}@", *path);
        removeScreenshotKeys(tag);
        return false;
    }
    // Present is what restoreScreenshot() checks first; the other three are read only when it is
    // true.
    if (defaults)
        (void)defaults->setValues({{screenshotKey(tag, "Present"), true},
                                   {screenshotKey(tag, "X"), x},
                                   {screenshotKey(tag, "Y"), y},
                                   {screenshotKey(tag, "Scroll"), scroll}});
    return true;
}

// Puts the saved picture into the view and returns whether it did. Without a file it returns at
// once and leaves the keys as they are.
bool WelkoLocaleController::restoreScreenshot(const std::string& tag) {
    auto path = localeScreenshotCachePath(true, tag);
    if (!path) return false;
    bool shown = false;
    auto defaults = appDefaults();
    auto present = defaults ? defaults->copyValue(screenshotKey(tag, "Present")) : std::nullopt;
    if (present && present->asBool() == true) {
        const double x = screenshotNumber(*defaults, screenshotKey(tag, "X"));
        const double y = screenshotNumber(*defaults, screenshotKey(tag, "Y"));
        // The frame below joins the saved X and Y with the image's size, so both have to be in the
        // same units; the screen's scale is passed for that.
        auto image = ui::Image::fromPngFile(common::fs::hostPath(*path), ui::Screen::main().scale());
        if (image) {
            const ui::Rect frame{x, y, image->size().width, image->size().height};
            OYSetupLog("Loading image %{public}@ with frame %{public}@", *path, ui::describe(frame));
            auto holder = ui::make<ui::View>(frame);
            holder->addSubview(ui::make<ui::ImageView>(image));
            // Goes in at the back, the same place switchToRealMode() gives the table, so views
            // above it stay on top in both modes.
            view().insertSubview(holder, 0);
            fakeViews_.push_back(holder);
            // Kept for switchToRealMode(), since the key itself is cleared below. It stays 0 when
            // no picture is shown.
            savedScrollPoint_ = static_cast<float>(screenshotNumber(*defaults, screenshotKey(tag, "Scroll")));
            shown = true;
        }
    }
    // The placement serves once. The keys are cleared even when Present is not true or the picture
    // cannot be read, so a later rebuild does not bring back an old picture.
    removeScreenshotKeys(tag);
    return shown;
}

// Needs the view loaded, as the table is used without a check. A table already in place means real
// mode, so a repeated call does nothing and keeps the wearer's scroll position.
void WelkoLocaleController::switchToRealMode() {
    if (tableView()->superview() == &view()) return;
    for (auto& fake : fakeViews_) fake->removeFromSuperview();
    fakeViews_.clear();
    view().insertSubview(tableView(), 0);
    // Rows are loaded before the offset is set: an offset means something only once the table has
    // content to scroll. It brings the list to where the picture showed it.
    tableView()->reloadData();
    tableView()->setContentOffset({0, savedScrollPoint_}, false);
    fakeMode_ = false;
}

void WelkoLocaleController::viewWillAppear(bool animated) {
    // Looked up on each appearance in the screen's own language_, which can differ from the
    // language the process started with.
    regionHeaderLabel_->setText(platform::setupsupport::PSLocalizedStringForLanguage("SELECT_COUNTRY_OR_REGION", "Localizable", language_));
    regionHeaderLabel_->setFont(OYLanguageFont(language_, 12).value_or(ui::Font::system(12)));
    // With no limit on either side this gives the label's natural size.
    const ui::Size size = regionHeaderLabel_->sizeThatFits({std::numeric_limits<double>::max(), std::numeric_limits<double>::max()});
    regionHeaderLabel_->setFrame({3.5, -3.5, size.width, size.height});
    // Paired with removeTopMask() in viewWillDisappear().
    addTopMask();
    WelkoTableViewController::viewWillAppear(animated);
}

void WelkoLocaleController::viewDidAppear(bool animated) {
    WelkoTableViewController::viewDidAppear(animated);
    // The rest is for automated runs only; in ordinary use nothing is registered.
    if (!automation::AutomationManager::OYAutomationTesting()) return;
    // Weak, so that a registered action does not keep the screen alive. If the screen has gone, or
    // there is no recommended region, the action does nothing.
    std::weak_ptr<WelkoLocaleController> weak = std::dynamic_pointer_cast<WelkoLocaleController>(shared());
    automation::AutomationManager::sharedAutomationUtilManager().executeBlock(
        {{automation::OYAutomationStringAutomaticButton,
          [weak] {
              auto self = weak.lock();
              if (self && self->localeDataSource().numberOfRecommendedLocales() > 0)
                  self->selectCountry(self->localeDataSource().recommendedLocaleAtIndex(0));
          }}},
        std::string(runtimeClass().name()) + ":" + automation::OYAutomationStringDefaultView);
}

void WelkoLocaleController::viewWillDisappear(bool animated) {
    removeTopMask();
    // Takes away the spinner that selectCountry() may have put there, so it is not left turning
    // once this screen goes.
    if (ui::NavigationController* navigation = navigationController())
        if (ui::ViewController* top = navigation->topViewController()) top->navigationItem().setRightBarButtonItem(nullptr);
    WelkoTableViewController::viewWillDisappear(animated);
}

void WelkoLocaleController::viewDidDisappear(bool animated) {
    WelkoTableViewController::viewDidDisappear(animated);
    // Done once the screen is out of sight, so a wearer who comes back finds no row still marked.
    if (auto selected = tableView()->indexPathForSelectedRow()) tableView()->deselectRow(*selected, true);
}

}  // namespace tiklowelko
