/*
 * Builds the sample's three screens in code and reports what happens on them through record().
 * SampleFirst is the hub: its buttons push the other two screens or call the delegate and the
 * shell. SampleSecond serves a table as its own data source and delegate. SampleMovie prepares its
 * player and frame buffers in loadView(), starts them in viewDidAppear() and stops them in
 * viewWillDisappear(), so the later two rely on what loadView() left in the members.
 */
#include "platform/ui/sample/SampleScreens.h"

#include "platform/bundle/Bundle.h"
#include "platform/media/Player.h"
#include "platform/media/PlayerLayer.h"
#include "platform/pixelbuffer/HalfFloat.h"
#include "platform/pixelbuffer/PixelBufferPool.h"
#include "platform/shell/ShellServices.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layer.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Render.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/sample/SampleApp.h"
#include "platform/ui/sample/SampleLog.h"

namespace sample {

namespace ui = platform::ui;

namespace {

// Falls back to the key itself when there is no main bundle, so a button still gets a title.
std::string text(const std::string& key) {
    const platform::bundle::Bundle* main = platform::bundle::Bundle::main();
    return main ? main->localizedString(key) : key;
}

// The keyword doubles as the key of the localized title. The button keeps a 20-point margin on
// both sides of the parent and is 20 high, so callers stepping y by 22 leave a 2-point gap. The
// parent already holds the button; the return value matters only to a caller that wants to reach
// it later.
std::shared_ptr<ui::Button> button(ui::View& parent, const std::string& keyword, double y,
                                   std::function<void()> action) {
    auto b = ui::make<ui::Button>(ui::ButtonType::System, ui::Rect{20, y, parent.bounds().width() - 40, 20});
    b->setKeyword(keyword);
    b->setTitle(text(keyword));
    b->addTarget([action = std::move(action)](ui::Control&) { action(); }, ui::ControlEvent::TouchUpInside);
    parent.addSubview(b);
    return b;
}

}  // namespace

void SampleFirst::loadView() {
    auto root = ui::make<ui::View>(ui::Screen::main().bounds());
    root->setBackgroundColor(ui::Color::white(0.1));
    setView(root);
    // Kept in a member because the "hide" action below toggles this button.
    next_ = button(*root, "next", 30, [this] {
        if (navigationController()) navigationController()->pushViewController(ui::make<SampleSecond>(), true);
    });
    button(*root, "hide", 52, [this] {
        // Toggles first and then reads the state back, so the event names the new state: the first
        // tap records "next-hidden=YES".
        next_->setHidden(!next_->isHidden());
        record(std::string("next-hidden=") + (next_->isHidden() ? "YES" : "NO"));
    });
    button(*root, "alert", 74, [] { SampleDelegate::current()->presentAlert(); });
    button(*root, "movie", 96, [this] {
        if (navigationController()) navigationController()->pushViewController(ui::make<SampleMovie>(), false);
    });
    button(*root, "dismiss", 118, [] {
        auto png = ui::renderViewPng(SampleDelegate::current()->window());
        // Without an image nothing is recorded and the shell is not called.
        if (!png) return;
        // Enough to tell the stored snapshot is these very bytes.
        std::uint64_t hash = 1469598103934665603ull;
        // Each byte is mixed in before the multiplication, so the order of the bytes counts as
        // well as their values; the unsigned product wraps at 64 bits by design.
        for (std::uint8_t byte : *png) hash = (hash ^ byte) * 1099511628211ull;
        // Has to come before the call below, which moves the bytes out of png.
        record("dismiss-with:" + std::to_string(png->size()) + ":" + std::to_string(hash));
        platform::shell::dismissSetupWithImageData(std::move(*png));
    });
    button(*root, "restart", 140, [] {
        // record() flushes standard output, so the event is written before the restart is
        // requested; "shutdown" keeps the same order.
        record("restart");
        platform::shell::restartForLanguageChange();
    });
    button(*root, "shutdown", 162, [] {
        record("shutdown");
        platform::shell::shutDown();
    });
    // Over the buttons, taking no touches: they stay reachable.
    auto overlay = ui::make<ui::View>(root->bounds());
    overlay->setKeyword("overlay");
    overlay->setBackgroundColor(ui::Color::white(1, 0.05));
    overlay->setUserInteractionEnabled(false);
    root->addSubview(overlay);
}

void SampleSecond::loadView() {
    auto root = ui::make<ui::View>(ui::Screen::main().bounds());
    root->setBackgroundColor(ui::Color::black());
    setView(root);
    // The table starts at 28 and ends at height - 22, which leaves a 2-point gap above the
    // 20-point buttons along the bottom edge.
    table_ = ui::make<ui::TableView>(ui::Rect{0, 28, root->bounds().width(), root->bounds().height() - 50});
    table_->setKeyword("rows");
    // The identifier must match the one tableViewCellForRow() dequeues with.
    table_->registerCellClass("row", [](const std::string& id) { return ui::make<ui::TableViewCell>(ui::CellStyle::Default, id); });
    auto self = std::static_pointer_cast<SampleSecond>(shared());
    table_->setDataSource(self);
    table_->setDelegate(self);
    root->addSubview(table_);
    auto reload = ui::make<ui::Button>(ui::ButtonType::System, ui::Rect{0, root->bounds().height() - 20, 78, 20});
    reload->setKeyword("reload");
    reload->setTitle(text("reload"));
    reload->addTarget([this](ui::Control&) {
        // The table's count is read before and after the reload, so only the difference is
        // recorded: going from 5 to 12 gives "reused:7".
        const std::size_t before = table_->reusedCellCount();
        table_->reloadData();
        record("reused:" + std::to_string(table_->reusedCellCount() - before));
    }, ui::ControlEvent::TouchUpInside);
    root->addSubview(reload);
    auto popToTop = ui::make<ui::Button>(ui::ButtonType::System, ui::Rect{78, root->bounds().height() - 20, 78, 20});
    popToTop->setKeyword("pop-to-top");
    popToTop->setTitle(text("pop-to-top"));
    popToTop->addTarget([this](ui::Control&) {
        // The target is this screen itself, not the root of the stack; the event carries the
        // number of controllers the call returned.
        const auto popped = navigationController()->popToViewController(*this, true);
        record("popped:" + std::to_string(popped.size()));
    }, ui::ControlEvent::TouchUpInside);
    root->addSubview(popToTop);
}

// A dequeued cell may have served another row, so text and colour are set on every call. Rows are
// numbered from zero: the first reads "Row 0".
std::shared_ptr<ui::TableViewCell> SampleSecond::tableViewCellForRow(ui::TableView& table, ui::IndexPath path) {
    auto cell = table.dequeueReusableCell("row", path);
    cell->textLabel().setText("Row " + std::to_string(path.row));
    cell->textLabel().setTextColor(ui::Color::whiteColor());
    return cell;
}

void SampleSecond::tableViewDidSelectRow(ui::TableView&, ui::IndexPath path) {
    record("selected:" + std::to_string(path.section) + "," + std::to_string(path.row));
}

namespace {
// A view backed by the player layer, as a movie view is.
class MovieView : public ui::View {
    WRIST_RUNTIME_CLASS(MovieView, ui::View)
public:
    // Hands the view a PlayerLayer as its backing layer, which is what makes the static cast in
    // SampleMovie::loadView() valid.
    explicit MovieView(ui::Rect frame) : View(frame, platform::media::PlayerLayer::make()) {}
};
}  // namespace

void SampleMovie::loadView() {
    const ui::Rect screen = ui::Screen::main().bounds();
    auto root = ui::make<MovieView>(screen);
    root->setKeyword("movie");
    setView(root);
    // With no main bundle or no such resource player_ stays null; the appear and disappear methods
    // check for that.
    if (const platform::bundle::Bundle* main = platform::bundle::Bundle::main())
        if (auto movie = main->pathForResource("Loop", "mov")) {
            player_ = platform::media::Player::withItem(platform::media::PlayerItem::withAsset(platform::media::Asset::withURL(*movie)));
            std::static_pointer_cast<platform::media::PlayerLayer>(root->layer())->setPlayer(player_);
        }
    // Four frames of the screen's pixel size, each a faint stripe of its own.
    const auto width = static_cast<std::size_t>(screen.width() * ui::Screen::main().scale());
    const auto height = static_cast<std::size_t>(screen.height() * ui::Screen::main().scale());
    // Surface backing is needed because viewDidAppear() and its timer hand each buffer's surface()
    // to the layer.
    auto pool = platform::pixelbuffer::PixelBufferPool::create({.minimumBufferCount = 4},
                                                               {.width = width, .height = height, .surfaceBacked = true});
    if (pool) {
        for (std::size_t f = 0; f < 4; ++f) {
            auto buffer = (*pool)->createPixelBuffer();
            // A buffer that can't be created or locked is skipped, so buffers_ may end up with
            // fewer than four entries, or none.
            if (!buffer || !(*buffer)->lockBaseAddress()) continue;
            auto* pixels = reinterpret_cast<std::uint16_t*>((*buffer)->baseAddress());
            const std::uint16_t plus = platform::pixelbuffer::halfFromFloat(2.0f / 255), minus = platform::pixelbuffer::halfFromFloat(-2.0f / 255);
            // Rows are stepped by bytesPerRow, halved because pixels counts 16-bit units, so row
            // padding is respected. Each pixel has four components and frame f writes component f
            // % 3. The stripes are 16 pixels plus, 16 minus, shifted by 8 per frame: in frame 1, x
            // 0-7 is plus, 8-23 minus and 24-31 plus again.
            for (std::size_t y = 0; y < height; ++y)
                for (std::size_t x = 0; x < width; ++x)
                    pixels[y * (*buffer)->bytesPerRow() / 2 + x * 4 + f % 3] = ((x / 8 + f) % 4 < 2) ? plus : minus;
            (void)(*buffer)->unlockBaseAddress();
            buffers_.push_back(std::move(*buffer));
        }
    }
    // Created even when no buffer was made, since viewWillDisappear() uses frames_ without a
    // check.
    frames_ = ui::Layer::make();
    frames_->setFrame(root->bounds());
    frames_->setCompositingFilter(ui::CompositingFilter::NormalBlend);
}

void SampleMovie::viewDidAppear(bool) {
    if (player_) player_->play();
    // The movie plays without frames too, but then there is no layer, timer or "movie-playing"
    // event. Returning here also keeps the modulo in the timer from dividing by zero.
    if (buffers_.empty()) return;
    view().layer()->addSublayer(frames_);
    frames_->setContents(buffers_.front()->surface());
    // With four buffers the index runs 0, 1, 2, 3, 0, so the cycle repeats every 400 ms. The
    // callback goes to the main queue, as it changes the layer.
    timer_ = platform::Timer::start(platform::Queue::main(), std::chrono::milliseconds(100), platform::Repeat::Repeating, [this] {
        index_ = (index_ + 1) % buffers_.size();
        frames_->setContents(buffers_[index_]->surface());
    });
    record("movie-playing");
}

// Undoes viewDidAppear() but keeps the buffers, the layer and the player for another appearance.
void SampleMovie::viewWillDisappear(bool) {
    timer_ = platform::Timer();
    frames_->removeFromSuperlayer();
    if (player_) player_->pause();
}

}  // namespace sample
