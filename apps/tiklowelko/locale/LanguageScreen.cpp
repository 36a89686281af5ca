/*
 * Builds the list of languages, draws its rows and turns a tapped row into a selection for the
 * setup controller. buildTable() gathers the codes in order, without duplicates, and the rows ask
 * displayName() for their text, which is worked out on first use and kept. A language row is
 * joined with a guessed country and applied to the locale before the delegate is told; the
 * internal rows skip that step and only report their own name. A crown press on internal installs
 * rebuilds the list, which also forgets the selection and the prepared cells.
 */
#include "apps/tiklowelko/locale/LanguageScreen.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "apps/tiklowelko/flow/SetupFlow.h"
#include "apps/tiklowelko/flow/WelkoController.h"
#include "apps/tiklowelko/locale/LocaleData.h"
#include "apps/tiklowelko/locale/LocationController.h"
#include "apps/tiklowelko/support/ScreenMetrics.h"
#include "apps/tiklowelko/support/SetupUtilities.h"
#include "common/prefs/Preferences.h"
#include "platform/bundle/Bundle.h"
#include "platform/bundle/Localization.h"
#include "platform/companionsetup/AutomationManager.h"
#include "platform/companionsetup/SetupQueries.h"
#include "platform/dispatch/Queue.h"
#include "platform/intlprefs/IntlPreferences.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"

namespace tiklowelko {

namespace ui = platform::ui;
namespace intl = platform::intlprefs;
namespace automation = platform::companionsetup;

namespace {

constexpr double kUnbounded = std::numeric_limits<double>::max();

// A qualifier in full-width parentheses goes to a second line.
std::string withQualifierOnItsOwnLine(std::string name) {
    static const std::string kOpen = "\xEF\xBC\x88";  // U+FF08
    // The inserted newline pushes the parenthesis one byte along, so the search resumes after
    // both. With the parenthesis at byte 6, the newline takes 6, the parenthesis moves to 7
    // through 9, and the next search starts at 10. Starting again at 6 would find the same one
    // without end.
    for (std::size_t at = name.find(kOpen); at != std::string::npos; at = name.find(kOpen, at + 1 + kOpen.size()))
        name.insert(at, "\n");
    return name;
}

void exposeMembers() {
    // Run from the constructor and from registerScreen(), whichever comes first; the static keeps
    // the class from being extended twice.
    static const bool exposed = [] {
        namespace runtime = platform::runtime;
        runtime::Class& screen = *runtime::Registry::shared().findMutable(WelkoLanguageController::runtimeClass().name());
        screen.adoptProtocol(kWelkoControllerProtocol);
        screen.adoptProtocol("OYAutomationDocumentation");
        // Wraps a fixed value as a class method that ignores its receiver and arguments. The value
        // is copied into the closure because the method outlives this function.
        auto constant = [](common::Value value) {
            return [value](const runtime::Class&, const common::Array&) { return value; };
        };
        screen.addClassMethod(kControllerNeedsToRunSelector, constant(true));
        screen.addClassMethod("documentationDescription",
                              constant("Language controller.  This is the first screen where we choose what language to use"));
        screen.addClassMethod("bugrelComponent", constant("Saffel "));
        // Describes the screen to automation: the first language button leads back to the default
        // view, the automatic button to the next view, and there are no text fields. The button
        // key matches the one viewDidAppear() registers a block for.
        screen.addClassMethod("viewsAndActions", [](const runtime::Class& receiver, const common::Array&) {
            const common::Value own = common::Value(common::Array{receiver.name(), automation::OYAutomationStringDefaultView});
            return common::Value(common::Dictionary{
                {automation::OYAutomationStringDefaultView,
                 common::Dictionary{
                     {automation::OYAutomationStringButtons,
                      common::Dictionary{
                          {automation::OYAutomationStringFirstLanguageButton,
                           common::Dictionary{{automation::OYAutomationStringLeadsTo,
                                               automation::AutomationManager::viewFromKeyword(automation::OYAutomationStringDefaultView, 1.0)}}},
                          {automation::OYAutomationStringAutomaticButton,
                           common::Dictionary{{automation::OYAutomationStringLeadsTo,
                                               automation::AutomationManager::viewFromKeyword(automation::OYAutomationStringNextView, 1.0)}}}}},
                     {automation::OYAutomationStringTextFields, common::Array{}}}}});
        });
        screen.addClassMethod("subViews", [](const runtime::Class& receiver, const common::Array&) {
            return common::Value(common::Array{common::Array{receiver.name(), automation::OYAutomationStringDefaultView}});
        });
        runtime::exposeField<WelkoLanguageController>(screen, "languageCodes",
                                                      [](const WelkoLanguageController& c) { return c.languageCodes(); });
        runtime::exposeField<WelkoLanguageController>(screen, "_tableView",
                                                      [](const WelkoLanguageController& c) { return c.tableView(); });
        // The list is offered as a callable method as well as a field. An object of another class
        // yields an empty value.
        screen.addMethod("languageCodes", [](runtime::Object& self, const common::Array&) {
            auto* c = dynamic_cast<WelkoLanguageController*>(&self);
            return c ? runtime::FieldTraits<std::vector<std::string>>::toValue(c->languageCodes()) : common::Value();
        });
        return true;
    }();
    (void)exposed;
}

}  // namespace

// The base class lays the cell out first, so the frame set here is the one that stays. The text is
// measured at the width left between the margins with no height limit. With a margin of 13, a cell
// of 162 by 51.5 and a 20 point text, the label is 136 wide and starts at 13, from (51.5 - 5 - 20)
// / 2 = 13.25 rounded down.
void OYLanguageTableViewCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    const double margin = OYScreenMetric(10, 13, 13, 14);
    ui::Label& label = textLabel();
    label.setLineBreakMode(ui::LineBreakMode::WordWrap);
    const double width = bounds().width() - 2 * margin;
    const ui::Size text = label.sizeThatFits({width, kUnbounded});
    label.setFrame({margin, std::floor((bounds().height() - 5 - text.height) / 2), width, text.height});
}

// Lets the class be described by name before any screen exists, since the constructor would
// otherwise be the first to do it.
void WelkoLanguageController::registerScreen() { exposeMembers(); }

// The list is complete when the constructor returns. The fake mode flag must be set before
// buildTable(), which uses it to decide whether the device language leads.
WelkoLanguageController::WelkoLanguageController(bool fakeMode) : startedInFakeMode_(fakeMode) {
    exposeMembers();
    OYSetupLog("Setup Assistant Language: initializing with fake mode = %{public}@", fakeMode ? "Yes" : "No");
    buildTable();
}

void WelkoLanguageController::resetRebootingForLanguageChange() {
    auto defaults = common::prefs::Preferences::forDomain(kAppDomain);
    if (defaults) (void)defaults->removeValue(kRebootingForLanguageChangeKey);
}

// Returns a reference into languageStrings_ or, for a code that is neither stored nor a system
// language, the argument itself. The caller's string must therefore outlive the result, and
// reset() ends any reference into the map. The map is mutable so that a name can be stored from
// this const method.
const std::string& WelkoLanguageController::displayName(const std::string& code) const {
    auto found = languageStrings_.find(code);
    if (found != languageStrings_.end()) return found->second;
    // A system language is named in itself once its row needs the name: making ICU's display
    // names for every language held up the launch, while the list stays behind the first screen.
    if (std::find(systemBases_.begin(), systemBases_.end(), code) == systemBases_.end()) return code;
    // If there is no name for the language, its code is shown and stored in its place.
    std::string name = intl::languageNameInItself(code);
    return languageStrings_.emplace(code, withQualifierOnItsOwnLine(name.empty() ? code : name)).first->second;
}

// Forgets the selection and everything derived from the last build. The fake mode and the internal
// row switch are kept, because the rebuild that follows depends on them. The table is not reloaded
// here; buildTable() does that after filling the new list.
void WelkoLanguageController::reset() {
    selectedLanguage_.reset();
    languageCodes_.clear();
    languageStrings_.clear();
    systemBases_.clear();
    cellCache_.clear();
}

void WelkoLanguageController::buildTable() {
    if (builtTable_) {
        OYSetupLog("Setup Assistant Language: Re-building table");
        reset();
    }
    // Must come after reset(), which empties this member. displayName() later checks it to tell
    // system languages from other codes.
    systemBases_ = intl::baseSystemLanguages();
    const auto& bases = systemBases_;
    const auto preferred = platform::bundle::preferredLanguages();
    const std::optional<std::string> deviceLanguage = preferred.empty() ? std::nullopt : std::optional(preferred.front());
    const auto guessed = WelkoLocationController::sharedWelkoLocationController().guessedLanguages();
    std::vector<std::string> codes;
    // The first mention of a code fixes its place and later ones are dropped, so the order of the
    // calls below is the order of the rows. With the device on "th-TH" in fake mode and "fr"
    // guessed, the list starts "th", "fr", and neither returns among the system languages.
    auto add = [&](std::string code) {
        if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(std::move(code));
    };
    if (startedInFakeMode_ && deviceLanguage) add(intl::baseLanguageIdentifierFromIdentifier(*deviceLanguage));
    for (const auto& language : guessed.value_or(std::vector<std::string>{})) add(intl::baseLanguageIdentifierFromIdentifier(language));
    for (const auto& base : bases) add(base);
    const bool internal = automation::OYIsInternalInstall();
    // The pair row goes in front after all languages are added, because tableViewDidSelectRow()
    // recognises it by row 0 and the switch, not by its code.
    if (internal && shouldShowSubmitBugrel_) {
        languageStrings_[kPairRow] = kPairRow;
        codes.insert(codes.begin(), kPairRow);
    }
    if (internal) {
        const auto* main = platform::bundle::Bundle::main();
        // The row's code stays fixed while its label is translated. Storing the label here also
        // keeps displayName() from falling back to the code.
        languageStrings_[kSubmitBugrelRow] = main ? main->localizedString("SUBMIT_BUGREL", "", "Localizable") : kSubmitBugrelRow;
        add(kSubmitBugrelRow);
    }
    languageCodes_ = std::move(codes);
    OYSetupLog("Setup Assistant Language: built table with previous fake mode = %{public}@, candidate current language = %{public}@, "
               "suggested languages = %{public}@",
               startedInFakeMode_ ? "Yes" : "No", deviceLanguage.value_or("(null)"),
               guessed ? OYListForLog(*guessed) : std::string("(null)"));
    // The reload must follow the assignment of languageCodes_, from which the row count and the
    // cells are read. There may be no table yet, as on a build before the view exists.
    if (tableView()) tableView()->reloadData();
    cellCache_.clear();
    builtTable_ = true;
}

void WelkoLanguageController::configureTableView(ui::TableView& table) {
    table.registerCellClass(kLanguageCellIdentifier, [](const std::string& identifier) {
        return ui::make<OYLanguageTableViewCell>(ui::CellStyle::Default, identifier);
    });
    table.setShowsHorizontalScrollIndicator(false);
    table.setSeparatorStyle(0);
}

void WelkoLanguageController::styleRow(ui::TableViewCell& cell, const std::string& code) {
    OYStyleLanguageCell(cell, code);
    cell.textLabel().setText(displayName(code));
}

std::shared_ptr<ui::TableViewCell> WelkoLanguageController::tableViewCellForRow(ui::TableView& table, ui::IndexPath indexPath) {
    auto cell = table.dequeueReusableCell(kLanguageCellIdentifier, indexPath);
    // A row beyond the list, such as one asked for after the list shrank, gets its cell back
    // unstyled instead of reading past the end.
    if (cell && indexPath.row < languageCodes_.size()) styleRow(*cell, languageCodes_[indexPath.row]);
    return cell;
}

std::optional<double> WelkoLanguageController::tableViewHeightForRow(ui::TableView&, ui::IndexPath) {
    return OYScreenMetric(49, 51.5, 51.5, 51.5);
}

// The checks run in order: a row outside the list is ignored, then row 0 while the pair row is on,
// then the bug report row by its code. Only what remains is treated as a language.
void WelkoLanguageController::tableViewDidSelectRow(ui::TableView& table, ui::IndexPath indexPath) {
    table.deselectRow(indexPath, true);
    if (indexPath.row >= languageCodes_.size()) return;
    const std::string& code = languageCodes_[indexPath.row];
    if (shouldShowSubmitBugrel_ && indexPath.row == 0) {
        rowDone(kPairRow);
        return;
    }
    // The bug-report row leads to its screen and is no language to apply.
    if (code == kSubmitBugrelRow) {
        rowDone(kSubmitBugrelRow);
        return;
    }
    selectLanguage(code);
}

// The selection is stored before the delegate is called, so the delegate can read it from the
// screen it is handed.
void WelkoLanguageController::rowDone(std::string selection) {
    selectedLanguage_ = std::move(selection);
    if (delegate_) delegate_->welkoControllerDone(*this);
}

// Only the first guessed country is used: "fr" with FR and BE guessed gives "fr-FR", and without a
// guess "de" stays "de". The locale is set before the delegate is called, so the next step already
// finds it changed. The argument may refer to an entry of languageCodes_, so it must not be used
// after that call, which could rebuild the list.
void WelkoLanguageController::selectLanguage(const std::string& language) {
    const auto countries = WelkoLocationController::sharedWelkoLocationController().guessedCountries();
    const std::optional<std::string> country =
        countries && !countries->empty() ? std::optional(countries->front()) : std::nullopt;
    selectedLanguage_ = OYLanguageUtility::languageCodeWithRegionFromLanguageCode(language, country);
    OYSetupLog("Setting language %{public}@ with language+region: %{public}@", language, selectedLanguage_.value_or("(null)"));
    OYLanguageUtility::setLocaleAfterLanguageChange(*selectedLanguage_);
    if (delegate_) delegate_->welkoControllerDone(*this);
}

// Makes a free-standing cell that does not come from the table's reuse queue. It shares styleRow()
// with the real rows, so preparing it also stores the display name they will need.
std::shared_ptr<ui::TableViewCell> WelkoLanguageController::cellForLanguageCode(const std::string& code) {
    auto cell = ui::make<ui::TableViewCell>();
    styleRow(*cell, code);
    cell->textLabel().setTextColor(ui::Color::whiteColor());
    return cell;
}

// Each block takes its own copy of the code, because the list may be rebuilt before the block
// runs, and a weak pointer, so pending blocks do not keep the screen alive. A code already cached
// is skipped, which makes repeated calls cheap. The measured size is dropped; the measuring itself
// is the purpose.
void WelkoLanguageController::generateLanguageCellCache() {
    std::weak_ptr<WelkoLanguageController> weak = std::dynamic_pointer_cast<WelkoLanguageController>(shared());
    for (const auto& code : languageCodes_) {
        // One small step per turn of the main queue once the screen shows.
        platform::Queue::main().async([weak, code] {
            auto self = weak.lock();
            if (!self || self->cellCache_.count(code)) return;
            auto cell = self->cellForLanguageCode(code);
            self->cellCache_[code] = cell;
            (void)cell->textLabel().sizeThatFits({kUnbounded, kUnbounded});
        });
    }
}

// The switch must change before startOver(), since the rebuild reads it. On other installs the
// press is ignored.
void WelkoLanguageController::crownPressed() {
    if (!automation::OYIsInternalInstall()) return;
    shouldShowSubmitBugrel_ = !shouldShowSubmitBugrel_;
    startOver();
}

void WelkoLanguageController::viewWillAppear(bool animated) {
    generateLanguageCellCache();
    addTopMask();
    WelkoTableViewController::viewWillAppear(animated);
}

// Under automation testing this registers a block for the first language button that selects "en",
// whatever language is in the first row. The block's name joins the class name and the default
// view. It holds the screen weakly, so it does nothing once the screen is gone.
void WelkoLanguageController::viewDidAppear(bool animated) {
    WelkoTableViewController::viewDidAppear(animated);
    if (!automation::AutomationManager::OYAutomationTesting()) return;
    std::weak_ptr<WelkoLanguageController> weak = std::dynamic_pointer_cast<WelkoLanguageController>(shared());
    automation::AutomationManager::sharedAutomationUtilManager().executeBlock(
        {{automation::OYAutomationStringFirstLanguageButton,
          [weak] {
              if (auto self = weak.lock()) self->selectLanguage("en");
          }}},
        std::string(runtimeClass().name()) + ":" + automation::OYAutomationStringDefaultView);
}

void WelkoLanguageController::viewDidDisappear(bool animated) {
    removeTopMask();
    // The button is removed from whichever controller is on top now, which after a push is the
    // next screen and not this one.
    if (ui::NavigationController* navigation = navigationController())
        if (ui::ViewController* top = navigation->topViewController()) top->navigationItem().setRightBarButtonItem(nullptr);
    WelkoTableViewController::viewDidDisappear(animated);
}

}  // namespace tiklowelko
