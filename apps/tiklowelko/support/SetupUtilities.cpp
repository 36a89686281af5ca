#include "apps/tiklowelko/support/SetupUtilities.h"

#include "apps/tiklowelko/support/ScreenMetrics.h"
#include "common/prefs/Preferences.h"
#include "platform/bundle/Bundle.h"
#include "common/core/Time.h"
#include "platform/companionsetup/PerformanceMonitor.h"
#include "platform/companionsetup/SetupQueries.h"
#include "platform/ui/ImageContext.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"

namespace tiklowelko {

namespace ui = platform::ui;

namespace {
std::optional<common::Value> appDefault(const char* key) {
    auto prefs = common::prefs::Preferences::forDomain(kAppDomain);
    return prefs ? prefs->copyValue(key) : std::nullopt;
}
}  // namespace

bool OYInternalUIEnabled() {
    const auto value = appDefault("OYEnableInternalUI");
    const bool enabled = value && value->asBool().value_or(false);
    OYSetupLog("OYEnableInternalUI: %{public}@", enabled ? "YES" : "NO");
    return platform::companionsetup::OYIsInternalInstall() && enabled;
}

std::int64_t OYCameraUserTestingIdentifier() {
    if (!platform::companionsetup::OYIsInternalInstall()) return 0;
    const auto value = appDefault("OYCameraUserTestingID");
    return value ? value->asInt64().value_or(0) : 0;
}

void OYApplyAppearanceDefaults() {
    ui::TableView::setAppearanceSeparatorBottomShadowColor(ui::Color::white(0, 0));
    ui::Label::setAppearanceWhenContainedIn(ui::TableHeaderFooterView::runtimeClass().name(),
                                           {ui::Color::whiteColor(), ui::Color::clear()});
}

void OYWarmBoldSystemFont() {
    // Measuring a line makes the first screen that uses the font not pay for its table.
    (void)ui::layoutText(ui::AttributedString("Aa", {.font = ui::Font::boldSystem(OYScreenMetric(15, 16.5, 16.5, 17))}), {});
}

std::optional<ui::Font> OYLanguageFont(std::string_view language, double size) {
    auto font = ui::Font::forLanguage(language, size);
    if (!font) return std::nullopt;
    return ui::Font::scaledForTextStyle(*font, ui::TextStyle::Body);
}

void OYStyleLanguageCell(ui::TableViewCell& cell, std::optional<std::string_view> language) {
    const double size = OYScreenMetric(15, 16.5, 16.5, 17);
    std::optional<ui::Font> font = language ? OYLanguageFont(*language, size) : std::nullopt;
    ui::Label& label = cell.textLabel();
    label.setFont(font.value_or(ui::Font::system(size)));
    label.setTextColor(ui::Color::whiteColor());
    label.setTextAlignment(ui::TextAlignment::Center);
    cell.setBackgroundColor(ui::Color::clear());
    cell.contentView().setBackgroundColor(ui::Color::clear());
    cell.setSeparatorStyle(0);
    cell.setSelectedBackgroundView(nullptr);
}

ui::Color OYClearColor() { return ui::Color::clear(); }
ui::Color OYWhiteColor() { return ui::Color::whiteColor(); }

std::shared_ptr<const ui::Image> OYImageWithColor(const ui::Color& color) {
    ui::ImageContext context({1, 1}, false, 0);
    context.setFillColor(color);
    context.fillRect({0, 0, 1, 1});
    return context.image();
}

std::shared_ptr<const ui::Image> OYTransparentImage() { return OYImageWithColor(ui::Color::white(1, 0)); }

std::string OYLocalizedString(std::string_view key) {
    const auto* main = platform::bundle::Bundle::main();
    return main ? main->localizedString(key, "", "Localizable") : std::string(key);
}

std::optional<common::Value> OYAppDefault(std::string_view key) {
    auto prefs = common::prefs::Preferences::forDomain(kAppDomain);
    return prefs ? prefs->copyValue(key) : std::nullopt;
}

bool OYAppBool(std::string_view key) {
    auto value = OYAppDefault(key);
    return value && value->asBool().value_or(false);
}

void OYSetAppDefault(std::string_view key, common::Value value) {
    auto prefs = common::prefs::Preferences::forDomain(kAppDomain);
    auto written = prefs ? prefs->setValue(key, std::move(value)) : common::Result<void>(common::Unexpected(prefs.error()));
    if (!written) OYSetupLog("Cannot write %{public}s: %@", std::string(key), written.error());
}

void OYRemoveAppDefault(std::string_view key) {
    auto prefs = common::prefs::Preferences::forDomain(kAppDomain);
    if (prefs) (void)prefs->removeValue(key);
}

std::string OYListForLog(const std::vector<std::string>& items) {
    std::string out = "(";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
    return out + ")";
}

void OYBeginMacroActivity(const std::string& name) {
    if (!platform::companionsetup::OYLogPerformanceMetrics()) return;
    platform::companionsetup::ResponsePerformanceMonitor::shareMonitor().beginMacroActivity(name, common::now().seconds);
}

void OYEndMacroActivity(const std::string& name, std::int64_t timingType) {
    if (!platform::companionsetup::OYLogPerformanceMetrics()) return;
    auto& monitor = platform::companionsetup::ResponsePerformanceMonitor::shareMonitor();
    monitor.endMacroActivity(name, common::now().seconds);
    const auto finished = monitor.finishedActivities();
    for (auto it = finished.rbegin(); it != finished.rend(); ++it) {
        if (it->first != name) continue;
        platform::companionsetup::AggregateReporter::shared().pushTiming(timingType, it->second);
        return;
    }
}

}  // namespace tiklowelko
