#pragma once
// The region screen: every country and region named in the language just chosen, the suggested
// ones first, each section sorted as that language sorts (LocaleData.h). A tap joins the
// language with the region, applies the region off the main thread and, once it is recorded,
// tells the setup controller the screen is done. Before a restart for a language change it
// saves a picture of itself ("languagesPaneBackupAll.png" in the temporary folder, its place in
// the app's defaults); rebuilt in fake mode after the restart it shows that picture in place of
// its list until the setup controller switches it to real mode. Rows are measured once per name
// through the screen's layout cache. Main thread.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/tiklowelko/flow/WelkoController.h"
#include "apps/tiklowelko/locale/LocaleData.h"
#include "apps/tiklowelko/locale/SetupTableViewController.h"

namespace platform::ui {
class ImageView;
class Label;
}  // namespace platform::ui

namespace tiklowelko {


inline constexpr const char* kLocaleCellIdentifier = "OYLocaleCellID";
inline constexpr const char* kScreenshotTag = "All";

// Row sizes by their text.
class OYLayoutCache {
public:
    virtual ~OYLayoutCache() = default;
    // The stored size for `text` (and true), or a zero size (and false); `size` may be null.
    virtual bool layoutCacheSize(platform::ui::Size* size, const std::string& text) const = 0;
    virtual void layoutCacheSetSize(platform::ui::Size size, const std::string& text) = 0;
};

class OYLocaleTableViewCell : public platform::ui::TableViewCell {
    WRIST_RUNTIME_CLASS(OYLocaleTableViewCell, platform::ui::TableViewCell)
public:
    OYLocaleTableViewCell() : OYLocaleTableViewCell(platform::ui::CellStyle::Default, kLocaleCellIdentifier) {}
    OYLocaleTableViewCell(platform::ui::CellStyle style, std::string reuseIdentifier);

    const std::string& localeName() const { return localeName_; }
    void setLocaleName(std::string name);
    const std::optional<std::string>& language() const { return language_; }
    void setLanguage(std::optional<std::string> language);
    // Held weakly: the process's one sizing cell outlives the screens it measures for.
    void setLayoutCache(std::weak_ptr<OYLayoutCache> cache) { layoutCache_ = std::move(cache); }

    void layoutSubviews() override;

private:
    std::string localeName_;
    std::optional<std::string> language_;
    std::weak_ptr<OYLayoutCache> layoutCache_;
};

class WelkoLocaleController : public WelkoTableViewController, public OYLayoutCache, public WelkoController {
    WRIST_RUNTIME_CLASS(WelkoLocaleController, WelkoTableViewController)
public:
    WelkoLocaleController() : WelkoLocaleController(false) {}
    explicit WelkoLocaleController(bool fakeMode);

    // The picture's path in the temporary folder; none without a temporary folder, or when
    // `mustExist` and there is no file.
    static std::optional<std::string> localeScreenshotCachePath(bool mustExist, const std::string& tag);
    // Registers the class's screen protocol, class methods and members by name.
    static void registerScreen();

    void setDelegate(std::weak_ptr<WelkoControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    void setWelkoDelegate(const std::shared_ptr<WelkoControllerDelegate>& delegate) override { delegate_ = delegate; }
    const std::string& language() const { return language_; }
    void setLanguage(std::string language) { language_ = std::move(language); }
    const std::string& selectedLanguage() const { return selectedLanguage_; }
    bool controllerAllowsNavigatingBack() const override { return true; }
    // The wearer went back: the region chosen is forgotten.
    void controllerWasPopped() override;

    WelkoLocaleDataSource& localeDataSource();
    std::optional<WelkoLocaleCountry> countryAtIndexPath(platform::ui::IndexPath indexPath);
    void configureLocaleCell(OYLocaleTableViewCell& cell, platform::ui::IndexPath indexPath);
    std::shared_ptr<OYLocaleTableViewCell> newLocaleCellForIndexPath(platform::ui::IndexPath indexPath);
    void selectCountry(const WelkoLocaleCountry& country);

    void takeScreenshots();
    bool takeScreenshot(platform::ui::View* view, const std::string& tag);
    bool restoreScreenshot(const std::string& tag);
    void switchToRealMode();
    bool inFakeMode() const { return fakeMode_; }
    const std::vector<std::shared_ptr<platform::ui::View>>& fakeViews() const { return fakeViews_; }

    const std::shared_ptr<platform::ui::View>& regionHeaderContentView() const { return regionHeaderContentView_; }
    const std::shared_ptr<platform::ui::Label>& regionHeaderLabel() const { return regionHeaderLabel_; }

    bool layoutCacheSize(platform::ui::Size* size, const std::string& text) const override;
    void layoutCacheSetSize(platform::ui::Size size, const std::string& text) override;

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    std::size_t numberOfSectionsInTableView(platform::ui::TableView&) override { return 2; }
    std::size_t tableViewNumberOfRowsInSection(platform::ui::TableView&, std::size_t section) override;
    std::shared_ptr<platform::ui::TableViewCell> tableViewCellForRow(platform::ui::TableView& table,
                                                                   platform::ui::IndexPath indexPath) override;
    std::shared_ptr<platform::ui::View> tableViewViewForHeaderInSection(platform::ui::TableView&, std::size_t section) override;
    std::optional<double> tableViewHeightForHeaderInSection(platform::ui::TableView&, std::size_t section) override;
    std::optional<std::string> tableViewTitleForFooterInSection(platform::ui::TableView&, std::size_t) override {
        return std::nullopt;
    }
    std::optional<double> tableViewHeightForFooterInSection(platform::ui::TableView&, std::size_t) override { return 0; }
    std::optional<double> tableViewHeightForRow(platform::ui::TableView& table, platform::ui::IndexPath indexPath) override;
    void tableViewDidSelectRow(platform::ui::TableView& table, platform::ui::IndexPath indexPath) override;

private:
    std::shared_ptr<OYLayoutCache> layoutCacheRef();

    bool fakeMode_ = false;
    std::vector<std::shared_ptr<platform::ui::View>> fakeViews_;
    float savedScrollPoint_ = 0;
    std::map<std::string, platform::ui::Size> cellSizeCache_;
    std::weak_ptr<WelkoControllerDelegate> delegate_;
    std::string language_;
    std::string selectedLanguage_;
    std::unique_ptr<WelkoLocaleDataSource> localeDataSource_;
    std::shared_ptr<platform::ui::View> regionHeaderContentView_;
    std::shared_ptr<platform::ui::Label> regionHeaderLabel_;
};

}  // namespace tiklowelko
