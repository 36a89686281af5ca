#pragma once
// The language screen, the first of the setup flow: the system's languages, each named in
// itself, those of the guessed country first (after a restart for a language change, the
// device's language heads the list). A row joins its language with the first guessed country,
// applies it to the locale and tells the setup controller the screen is done. On internal
// builds a crown press shows or hides a "Pair" row at the top, and the list ends with the
// bug-report row ("submit bugrel"); neither applies a locale. Main thread.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/tiklowelko/flow/WelkoController.h"
#include "apps/tiklowelko/locale/SetupTableViewController.h"

namespace tiklowelko {

inline constexpr const char* kLanguageCellIdentifier = "OYLanguageCellID";
inline constexpr const char* kPairRow = "Pair";
inline constexpr const char* kSubmitBugrelRow = "submit bugrel";
inline constexpr const char* kRebootingForLanguageChangeKey = "OYRebootingForLanguageChange";

class OYLanguageTableViewCell : public platform::ui::TableViewCell {
    WRIST_RUNTIME_CLASS(OYLanguageTableViewCell, platform::ui::TableViewCell)
public:
    using TableViewCell::TableViewCell;
    // The text 2.5 points above the middle, wrapped by words within the margins.
    void layoutSubviews() override;
};

class WelkoLanguageController : public WelkoTableViewController, public WelkoController {
    WRIST_RUNTIME_CLASS(WelkoLanguageController, WelkoTableViewController)
public:
    WelkoLanguageController() : WelkoLanguageController(false) {}
    explicit WelkoLanguageController(bool fakeMode);

    // Registers the class's screen protocol, class methods and members by name.
    static void registerScreen();
    // Forgets that the app restarted for a language change.
    static void resetRebootingForLanguageChange();

    // Held strongly, as the setup controller owns the screen for the whole setup.
    void setDelegate(std::shared_ptr<WelkoControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    void setWelkoDelegate(const std::shared_ptr<WelkoControllerDelegate>& delegate) override { delegate_ = delegate; }
    const std::optional<std::string>& selectedLanguage() const { return selectedLanguage_; }
    const std::vector<std::string>& languageCodes() const { return languageCodes_; }
    const std::string& displayName(const std::string& code) const;
    bool shouldShowSubmitBugrel() const { return shouldShowSubmitBugrel_; }
    bool startedInFakeMode() const { return startedInFakeMode_; }
    const std::map<std::string, std::shared_ptr<platform::ui::TableViewCell>>& cellCache() const { return cellCache_; }

    void buildTable();
    void reset();
    void selectLanguage(const std::string& language);
    void generateLanguageCellCache();
    std::shared_ptr<platform::ui::TableViewCell> cellForLanguageCode(const std::string& code);
    void switchToRealMode() { startedInFakeMode_ = false; }
    void startOver() { buildTable(); }
    bool shouldAllowStartOver() const { return true; }
    bool controllerAllowsNavigatingBack() const override { return true; }
    void countryScanComplete() {}
    void crownPressed();

    void configureTableView(platform::ui::TableView& table) override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    std::size_t numberOfSectionsInTableView(platform::ui::TableView&) override { return 1; }
    std::size_t tableViewNumberOfRowsInSection(platform::ui::TableView&, std::size_t) override { return languageCodes_.size(); }
    std::shared_ptr<platform::ui::TableViewCell> tableViewCellForRow(platform::ui::TableView& table,
                                                                   platform::ui::IndexPath indexPath) override;
    std::optional<double> tableViewHeightForRow(platform::ui::TableView&, platform::ui::IndexPath) override;
    void tableViewDidSelectRow(platform::ui::TableView& table, platform::ui::IndexPath indexPath) override;

private:
    void styleRow(platform::ui::TableViewCell& cell, const std::string& code);
    void rowDone(std::string selection);

    // Named as rows need them (displayName).
    mutable std::map<std::string, std::string> languageStrings_;
    std::vector<std::string> systemBases_;
    std::shared_ptr<WelkoControllerDelegate> delegate_;
    std::optional<std::string> selectedLanguage_;
    bool startedInFakeMode_ = false;
    bool builtTable_ = false;
    bool shouldShowSubmitBugrel_ = false;
    std::vector<std::string> languageCodes_;
    std::map<std::string, std::shared_ptr<platform::ui::TableViewCell>> cellCache_;
};

}  // namespace tiklowelko
