// The setup app's chrome: the firm-press restart menu, the back control, the text size left for
// the wearer.
#include "apps/tiklowelko/app/Chrome.h"

#include <fstream>

#include <gmock/gmock.h>

#include "apps/tiklowelko/support/SetupAppTestSupport.h"
#include "apps/tiklowelko/support/SetupUtilities.h"
#include "platform/companionsetup/SetupConstants.h"
#include "libs/prefsync/YPSServerInterface.h"
#include "libs/prefsync/testing/RecordingPrefSyncServer.h"
#include "platform/ui/ActionController.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

namespace tiklowelko {
namespace {

namespace ui = platform::ui;
namespace setup = platform::companionsetup;

class ConfirmRecorder : public OYActionControllerDelegate {
public:
    // Counting the calls, instead of setting a flag, lets a test tell one confirmation from two.
    void actionControllerDidConfirm() override { ++confirms; }
    int confirms = 0;
};

class ChromeTest : public testing::SetupAppTest {
protected:
    // Values set earlier stay in place: a second call with the identifier alone still finds the
    // failure codes from the first.
    void setConnection(common::Dictionary values) {
        auto prefs = common::prefs::Preferences::forDomain(setup::OYCalvrenConnectionIdentifier);
        ASSERT_TRUE(prefs && prefs->setValues(values));
    }
    // Every label's text in the menu's header, in order.
    static std::vector<std::string> headerTexts(const ui::ActionController& menu) {
        // The text is read in its attributed form because the title is set as plain text and the
        // body with attributes, and both must show up here. Subviews that are not labels are
        // passed over.
        std::vector<std::string> texts;
        for (const auto& view : menu.headerView()->subviews())
            if (auto label = std::dynamic_pointer_cast<ui::Label>(view)) texts.push_back(label->attributedText().string());
        return texts;
    }
    // Gives no value both when the domain cannot be opened and when the key is not set.
    std::optional<common::Value> textSize() {
        auto prefs = common::prefs::Preferences::forDomain(ui::kContentSizeDomain);
        return prefs ? prefs->copyValue(ui::kContentSizeKey) : std::nullopt;
    }
};

TEST_F(ChromeTest, TheFirmPressMenuOffersARestartThatTheDelegateHearsOnce) {
    // The texts differ from their keys, so the expectations below show that the strings came from
    // the bundle and not from the fallback to the key.
    installAppBundle("<key>RESTART_SETUP</key><string>Restart setup?</string><key>RESET_MESSAGE</key><string>All is erased.</string>"
                     "<key>RESET_OKAY</key><string>Restart</string><key>RESET_CANCEL</key><string>Cancel</string>");
    auto window = ui::make<OYWindow>();
    // The window holds its delegate weakly, so this local pointer is what keeps the recorder alive
    // until the actions run.
    auto delegate = std::make_shared<ConfirmRecorder>();
    window->setActionDelegate(delegate);
    ASSERT_TRUE(window->canProvideActionController());
    auto menu = window->actionController();
    ASSERT_TRUE(menu);
    const auto& items = menu->actionGroup().items;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(menu->actionGroup().style, 2);
    EXPECT_EQ(items[0].title, "Restart");
    EXPECT_EQ(items[0].type, 2);
    EXPECT_EQ(items[1].title, "Cancel");
    EXPECT_EQ(items[1].type, 1);
    EXPECT_THAT(headerTexts(*menu), ::testing::ElementsAre("Restart setup?", "All is erased."));
    // Cancel runs first, while the count is still 0, to show that it tells the delegate nothing.
    // The confirm item then brings the count to 1.
    items[1].action();
    EXPECT_EQ(delegate->confirms, 0);
    items[0].action();
    EXPECT_EQ(delegate->confirms, 1);

    window->setShouldSuppressPEKAction(true);
    EXPECT_FALSE(window->canProvideActionController());
    EXPECT_EQ(window->actionController(), nullptr);
}

TEST_F(ChromeTest, InternalTestBuildsShowTheBuildAndTheLastFailureCodes) {
    installAppBundle("<key>RESET_MESSAGE</key><string>All is erased.</string>");
    ASSERT_TRUE(device_->setProperties({{"InternalBuild", true}, {"BuildVersion", "7A100"}}));
    auto window = ui::make<OYWindow>();
    // The body is the last label here because the flag for the failure codes is not set yet. Once
    // it is, the codes line is added after the body and becomes the last one.
    EXPECT_THAT(headerTexts(*window->actionController()).back(), ::testing::EndsWith("All is erased.\n[Build:7A100]"));
    setConnection({{setup::OYCalvrenTestDevErrorCodeKey, true},
                   {setup::OYCalvrenLastFailureCode, 5},
                   {setup::OYCalvrenLastYEFailureCode, 8},
                   {setup::OYCalvrenLastMessagingFailureCode, 27},
                   {setup::OYCalvrenLastFailedMessageIdentifier, "ABCDEF"}});
    // The messaging code 27 is stored as well, but it is left out along with the short identifier.
    EXPECT_EQ(headerTexts(*window->actionController()).back(), "Err: 5-8");  // six characters: not shown
    setConnection({{setup::OYCalvrenLastFailedMessageIdentifier, "123456789"}});
    // All four parts: last failure 5, registry 8, messaging 27, and the first six of the nine
    // characters.
    EXPECT_EQ(headerTexts(*window->actionController()).back(), "Err: 5-8-27/123456");
}

TEST_F(ChromeTest, TheWindowShowsBlackToBlurSources) {
    auto window = ui::make<OYWindow>();
    auto snapshot = window->snapshotImage();
    ASSERT_TRUE(snapshot);
    // The snapshot is in the window's own size. Its pixels are not compared here.
    EXPECT_EQ(snapshot->size(), window->bounds().size);
    EXPECT_FALSE(window->postsDidMoveToWindowNotification());
}

TEST_F(ChromeTest, TheBackControlMirrorsForRightToLeftAndDropsItsLabelOnLargeScreens) {
    installAppBundle("<key>BACK</key><string>Back</string>");
    // This is the chevron used on screens that also have the label. It must be in the bundle
    // before the view is made, or the image view would hold no image whose rendering mode could be
    // checked below.
    addBundleImage("chevron-simple", *OYImageWithColor(ui::Color::whiteColor()));
    auto back = ui::make<OYUINavBackButtonView>(ui::Rect{0, 0, 75, 25});
    // The frames are set only in layoutSubviews, so the layout has to run before any position is
    // read.
    back->layoutIfNeeded();
    ASSERT_TRUE(back->backLabel());
    EXPECT_EQ(back->backLabel()->text(), "Back");
    EXPECT_EQ(back->backImage()->frame().x(), 5);
    EXPECT_EQ(back->backLabel()->frame().x(), back->backImage()->frame().x() + back->backImage()->frame().width() + 2);
    EXPECT_EQ(back->backImage()->alpha(), 0.65);
    EXPECT_EQ(back->backImage()->image()->renderingMode(), ui::ImageRenderingMode::AlwaysTemplate);
    // Reads the label by name through the runtime, which works because the view's constructor has
    // registered that field.
    auto byName = platform::runtime::readField<std::shared_ptr<ui::Label>>(*back, "backLabel");
    ASSERT_TRUE(byName);
    EXPECT_EQ(*byName, back->backLabel());

    back->setSemanticContent(ui::SemanticContent::ForceRightToLeft);
    // Marks the finished layout as stale, so that layoutIfNeeded computes the frames again for the
    // new direction.
    back->setNeedsLayout();
    back->layoutIfNeeded();
    const ui::Rect image = back->backImage()->frame();
    // Mirrored, the image's right edge is 5 in from the width of 75, at 70, and the label ends 2
    // before the image's left edge.
    EXPECT_EQ(image.x() + image.width(), 75 - 5);
    EXPECT_EQ(back->backLabel()->frame().x() + back->backLabel()->frame().width(), image.x() - 2);

    // The variant is switched before a new view is made, because the constructor decides whether
    // there is a label. The view above keeps the one it has.
    useVariant(2);
    EXPECT_EQ(ui::make<OYUINavBackButtonView>(ui::Rect{0, 0, 75, 25})->backLabel(), nullptr);
}

TEST_F(ChromeTest, TheTextSizeIsWrittenOncePerDeviceForTheScreenOrThai) {
    const std::vector<std::pair<unsigned, std::string>> variants = {
        {0, "Small"}, {1, "Large"}, {2, "Large"}, {3, "ExtraLarge"}};
    for (const auto& [variant, category] : variants) {
        useVariant(variant);
        EXPECT_EQ(OYContentSizeCategory(), category) << variant;
    }
    // The loop leaves variant 3 in use, so the variant is set back to 0, whose size is Small.
    useVariant(0);
    installAppBundle();
    // The recording server is started before the first write, so that the sync request is there to
    // be counted.
    auto prefsSync = prefsync::testing::RecordingPrefSyncServer::start();
    ASSERT_TRUE(prefsSync);
    // The flush comes first so that requests already sent are on record when the list is read. The
    // list adds up over the whole test.
    auto synced = [&] {
        EXPECT_TRUE((*prefsSync)->flushCallsOfThisProcess());
        return (*prefsSync)->calls(prefsync::kSynchronizeSelector);
    };
    OYFixupTextSize();
    EXPECT_EQ(textSize(), common::Value("Small"));
    ASSERT_EQ(synced().size(), 1u);
    EXPECT_EQ(synced()[0].domainOrPath, std::string(ui::kContentSizeDomain));
    EXPECT_EQ(synced()[0].keys, (std::set<std::string>{std::string(ui::kContentSizeKey)}));
    OYFixupTextSize();  // a value is there: nothing is written or synced
    // The count is still 1 and not 2, so the second call sent no request of its own.
    EXPECT_EQ(synced().size(), 1u);

    auto prefs = common::prefs::Preferences::forDomain(ui::kContentSizeDomain);
    // The stored size has to go, or the next call would return at once and never look at the
    // language.
    ASSERT_TRUE(prefs && prefs->removeValue(ui::kContentSizeKey));
    // Thai first: the bundle has a Thai localization and the wearer prefers it.
    std::filesystem::create_directories(bundlePath_ / "th.lproj");
    std::ofstream(bundlePath_ / "th.lproj/Localizable.strings")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict/></plist>\n";
    auto globals = common::prefs::Preferences::forDomain(common::prefs::kGlobalDomain);
    ASSERT_TRUE(globals && globals->setValue("TamsorLanguages", common::Array{"th"}));
    // The bundle is opened again only after the Thai folder and the language preference are in
    // place, so that its preferred localizations take both into account.
    auto reopened = platform::bundle::Bundle::open(bundlePath_);
    ASSERT_TRUE(reopened);
    platform::bundle::Bundle::setMainForTesting(std::move(*reopened));
    OYFixupTextSize();
    // Variant 0 is still in use and would give Small, so ExtraLarge can only come from the rule
    // for Thai.
    EXPECT_EQ(textSize(), common::Value("ExtraLarge"));
}

}  // namespace
}  // namespace tiklowelko
