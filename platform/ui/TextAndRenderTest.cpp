// Text from the metric table, and what the renderer draws.
#include <gmock/gmock.h>

#include "platform/pixelbuffer/HalfFloat.h"
#include "platform/pixelbuffer/PixelBufferPool.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageContext.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Render.h"
#include "platform/ui/TextMetrics.h"
#include "platform/ui/UiTestSupport.h"
#include "platform/ui/Window.h"

namespace platform::ui {
namespace {

using TextTest = testing::UiTest;

TEST_F(TextTest, AdvancesComeFromTheTableAndLinesWrapGreedily) {
    const Font font = Font::system(10);
    // Widths in ems times size 10: 0.30 gives 3.0, 0.86 gives 8.6 and a full-width character gives
    // 10.0.
    EXPECT_DOUBLE_EQ(metrics::advance('i', font), 3.0);
    EXPECT_DOUBLE_EQ(metrics::advance('m', font), 8.6);
    EXPECT_DOUBLE_EQ(metrics::advance(U'你', font), 10.0);
    EXPECT_GT(metrics::advance('a', Font::system(10, FontWeight::Bold)), metrics::advance('a', font));

    TextLayoutOptions options;
    options.font = font;
    options.width = 40;
    // "aaaa " is 4 x 5.6 + 3.2: two words fit a line of 40 only one at a time.
    TextLayout layout = layoutText(AttributedString("aaaa aaaa aaaa"), options);
    ASSERT_EQ(layout.lines.size(), 3u);
    // The space at the wrap is excluded, leaving 4 x 5.6.
    EXPECT_DOUBLE_EQ(layout.lines[0].width, 22.4);
    EXPECT_DOUBLE_EQ(layout.size.height, 3 * font.lineHeight());
    options.maximumLines = 2;
    options.lineBreakMode = LineBreakMode::TruncateTail;
    layout = layoutText(AttributedString("aaaa aaaa aaaa"), options);
    EXPECT_TRUE(layout.truncated);
    // The ellipsis is 10 wide, and 22.4 + 10 fits in 40, so the second line keeps all its letters
    // although the third was dropped.
    EXPECT_EQ(layout.text(), "aaaa\naaaa…");

    // A word wider than the line breaks between characters; explicit breaks end paragraphs.
    options = TextLayoutOptions{};
    options.font = font;
    options.width = 20;
    layout = layoutText(AttributedString("mmmmm\nab"), options);
    // Two letters take 17.2 and a third would make 25.8, over the limit of 20; "ab" starts its own
    // line because of the explicit break.
    EXPECT_EQ(layout.text(), "mm\nmm\nm\nab");
}

TEST_F(TextTest, AttributesApplyToRangesAndLineHeightMultiplies) {
    AttributedString text("Hello bold world");
    // Bytes 6 to 10 are "bold", so the single run splits into 0 to 6, 6 to 10 and 10 to 16.
    text.setAttributes(6, 10, {.font = Font::system(10, FontWeight::Semibold), .foreground = Color::whiteColor()});
    ASSERT_EQ(text.runs().size(), 3u);
    EXPECT_EQ(text.attributesAt(7).foreground, Color::whiteColor());
    // Text outside the range keeps its unset color, which leaves the choice to the layout options.
    EXPECT_FALSE(text.attributesAt(2).foreground);
    TextLayoutOptions options;
    options.font = Font::system(10);
    ParagraphStyle style;
    style.lineHeightMultiple = 0.8;
    // The multiple travels in the string's paragraph attribute, since the layout options have no
    // field for it.
    AttributedString tight("x", {.paragraph = style});
    EXPECT_DOUBLE_EQ(layoutText(tight, options).size.height, Font::system(10).lineHeight() * 0.8);
}

TEST_F(TextTest, LabelsMeasureInDevicePixelsAndPlaceTheirFirstBaseline) {
    auto label = make<Label>(Rect{3, 0, 150, 30});
    label->setFont(Font::system(15, FontWeight::Medium));
    label->setNumberOfLines(2);
    label->setText("Pairing");
    const Size fitted = label->sizeThatFits({150, 0});
    // Two lines are allowed, but the short text needs one. The expected height comes from the
    // regular weight while the label uses medium, so the weight must not alter the rounded line
    // height.
    EXPECT_EQ(fitted.height, ceilToPixel(Font::system(15).lineHeight(), 2));
    label->setFirstLineBaselineFrameOriginY(34);
    const TextLayout layout = label->layoutInWidth(150);
    // Rebuilds the baseline from its parts: the frame's top, half the space left over in the
    // 30-point-high label, and the first baseline within the layout.
    const double baseline = label->frame().y() + (30 - layout.size.height) / 2 + layout.firstBaseline();
    EXPECT_NEAR(baseline, 34, 1e-9);
}

using RenderTest = testing::UiTest;

TEST_F(RenderTest, BackgroundsRenderExactlyAtTheScreensScale) {
    auto window = make<Window>();
    window->setBackgroundColor(Color::black());
    auto square = make<View>(Rect{10, 20, 30, 40});
    square->setBackgroundColor(Color::rgb(1, 0, 0));
    auto half = make<View>(Rect{0, 0, 10, 10});
    half->setBackgroundColor(Color::whiteColor());
    half->setAlpha(0.5);
    window->addSubview(square);
    square->addSubview(half);
    auto image = renderView(*window);
    ASSERT_EQ(image->pixelWidth(), 312u);
    ASSERT_EQ(image->pixelHeight(), 390u);
    EXPECT_EQ(image->pixelAt(0, 0), Color::black());
    // At two pixels per point the square covers x 20 to 79 and y 40 to 119, so this is its last
    // pixel and (80, 120) lies just outside.
    EXPECT_EQ(image->pixelAt(79, 119), Color::rgb(1, 0, 0));
    EXPECT_EQ(image->pixelAt(80, 120), Color::black());
    // The child's origin is the square's corner, pixel (20, 40). Half-transparent white over red
    // keeps red at 1 and lifts green to 0.5.
    const Color blended = image->pixelAt(21, 41);
    EXPECT_NEAR(blended.red, 1.0, 0.01);
    EXPECT_NEAR(blended.green, 0.5, 0.01);
    auto png = pngRepresentation(*image);
    ASSERT_TRUE(png);
    auto back = Image::fromPng(*png, 2);
    ASSERT_TRUE(back);
    // Compares the pixel data exactly, so the PNG round trip must lose nothing.
    EXPECT_EQ(back->rgba(), image->rgba());
}

TEST_F(RenderTest, PixelBufferLayersAddTheirFrameRealAmplifiedOrNot) {
    auto window = make<Window>();
    window->setBackgroundColor(Color::white(0.5));
    auto pool = pixelbuffer::PixelBufferPool::create({}, {.width = 312, .height = 390, .surfaceBacked = true});
    ASSERT_TRUE(pool);
    auto buffer = (*pool)->createPixelBuffer();
    // The base address is used only between lock and unlock, and the unlock comes before the
    // surface is handed to the layer.
    ASSERT_TRUE(buffer && (*buffer)->lockBaseAddress());
    auto* pixels = reinterpret_cast<std::uint16_t*>((*buffer)->baseAddress());
    for (std::size_t y = 0; y < 390; ++y)
        for (std::size_t x = 0; x < 312; ++x) pixels[y * (*buffer)->bytesPerRow() / 2 + x * 4] = pixelbuffer::halfFromFloat(4.0f / 255);
    ASSERT_TRUE((*buffer)->unlockBaseAddress());
    auto layer = Layer::make();
    layer->setFrame(window->bounds());
    layer->setContents((*buffer)->surface());
    window->layer()->addSublayer(layer);

    auto red = [&](PixelBufferRendering mode) {
        RenderOptions options;
        options.pixelBuffers = mode;
        options.amplification = 10;
        return std::lround(renderView(*window, options)->pixelAt(100, 100).red * 255);
    };
    // The 0.5 background is 127.5, rounded to 128. The layer adds 4 for 132, and tenfold
    // amplification adds 40 for 168.
    EXPECT_EQ(red(PixelBufferRendering::Off), 128);
    EXPECT_EQ(red(PixelBufferRendering::Real), 132);
    EXPECT_EQ(red(PixelBufferRendering::Amplified), 168);

    EXPECT_EQ(findPixelBufferLayer(*window), layer.get());
    auto capture = capturePixelBufferLayer(*window, *layer);
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->width, 312u);
    // Capture rows are 312 pixels with four channels each, so this index is the red of pixel (100,
    // 100), the same one sampled above.
    EXPECT_EQ(capture->composite8[(100 * 312 + 100) * 4], 132);
    // The sum starts from the background already rounded to 128, not from 127.5.
    EXPECT_NEAR(capture->composite.rgba[(100 * 312 + 100) * 4], 128 / 255.0f + 4 / 255.0f, 1e-4);
    // Holds the background alone, without the 4 the layer adds.
    EXPECT_NEAR(capture->beneath.rgba[0], 128 / 255.0f, 1e-6);
}

TEST_F(RenderTest, ImageContextsDrawFillsStrokesAndViews) {
    ImageContext context({1, 1}, false, 2);
    context.setFillColor(Color::white(0, 0));
    context.fillRect({0, 0, 1, 1});
    auto clear = context.image();
    EXPECT_EQ(clear->size(), (Size{1, 1}));
    // One point at scale 2 makes 2 x 2 pixels, so (1, 1) is the far corner.
    EXPECT_EQ(clear->pixelAt(1, 1).alpha, 0);

    auto window = make<Window>();
    auto view = make<View>(Rect{0, 0, 10, 10});
    view->setBackgroundColor(Color::rgb(0, 1, 0));
    window->addSubview(view);
    ImageContext shot({10, 10}, false, 2);
    shot.drawView(*view, {0, 0, 10, 10});
    // Pixel 19 is the last of the 20 that ten points cover, so the view must fill the context to
    // its edge.
    EXPECT_EQ(shot.image()->pixelAt(19, 19), Color::rgb(0, 1, 0));
    // Bytes that are not a PNG give a null image.
    EXPECT_EQ(Image::fromPng(common::Bytes{1, 2, 3}), nullptr);
}

}  // namespace
}  // namespace platform::ui
