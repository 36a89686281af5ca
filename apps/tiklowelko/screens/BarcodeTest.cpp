// The barcode model (dictionary, equality, archive, image) and the sticker's geometry.
#include "apps/tiklowelko/screens/Barcode.h"

#include <gmock/gmock.h>

#include "apps/tiklowelko/support/SetupAppTestSupport.h"
#include "common/archive/KeyedArchive.h"
#include "common/archive/Encoder.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"

namespace tiklowelko {
namespace {

namespace ui = platform::ui;

// The list holds ints so that a value such as 0xE9 can be written without a narrowing error; each
// is then cut to its low eight bits.
common::Bytes bytes(std::initializer_list<int> values) {
    common::Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

using BarcodeTest = testing::SetupAppTest;

// Two tables are run: the first varies only the encoding and checks the message bytes, the second
// varies only the format name and checks the number it maps to.
TEST_F(BarcodeTest, TheDictionaryNamesTheEncodingAndTheFormat) {
    struct Case {
        const char* encoding;
        std::optional<common::Bytes> expected;
    };
    // The accented letter tells the encodings apart: with no encoding named it becomes the single
    // byte E9, and in UTF-8 the pair C3 A9. US-ASCII cannot hold it and the last name is no
    // charset, so both must give no data rather than a lossy copy.
    for (const Case& c : {Case{nullptr, bytes({'C', 'a', 'f', 0xE9})}, Case{"UTF-8", bytes({'C', 'a', 'f', 0xC3, 0xA9})},
                          Case{"US-ASCII", std::nullopt}, Case{"no-such-charset", std::nullopt}}) {
        SCOPED_TRACE(c.encoding ? c.encoding : "(none)");
        common::Dictionary entries{{"message", "Café"}, {"format", "FXBarcodeFormatQR"}};
        // The key is left out altogether when there is no encoding, so the first case exercises an
        // absent entry and not an empty one.
        if (c.encoding) entries["messageEncoding"] = c.encoding;
        EXPECT_EQ(FXBarcode::initWithBarcodeDictionary(entries)->messageData(), c.expected);
    }
    struct Format {
        const char* name;
        std::int64_t format;
    };
    // A name outside the known ones, here Code128, must map to 0 just as the explicit unknown
    // format does.
    for (const Format f : {Format{"FXBarcodeFormatQR", 1}, Format{"FXBarcodeFormatPDF417", 2}, Format{"FXBarcodeFormatAztec", 3},
                           Format{"FXBarcodeFormatUnknown", 0}, Format{"Code128", 0}}) {
        auto barcode = FXBarcode::initWithBarcodeDictionary({{"message", "x"}, {"format", f.name}, {"altText", "alt"}});
        EXPECT_EQ(barcode->format(), f.format) << f.name;
        EXPECT_EQ(barcode->altText(), std::optional<std::string>("alt"));
        EXPECT_FALSE(barcode->options());
    }
}

// The two barcodes start equal with no alternative text and no options, then one field at a time
// is changed on b.
TEST_F(BarcodeTest, EqualityComparesEveryFieldWithTwoNothingsEqual) {
    auto a = FXBarcode::initWithBarcodeDictionary({{"message", "x"}, {"format", "FXBarcodeFormatQR"}});
    auto b = FXBarcode::initWithBarcodeDictionary({{"message", "x"}, {"format", "FXBarcodeFormatQR"}});
    EXPECT_EQ(*a, *b);
    b->setAltText("other");
    EXPECT_NE(*a, *b);
    // The text goes back to nothing first, so that the next inequality can come only from the
    // options.
    b->setAltText(std::nullopt);
    b->setOptions(common::Dictionary{{"inputCorrectionLevel", "H"}});
    EXPECT_NE(*a, *b);
}

TEST_F(BarcodeTest, AnArchivedBarcodeComesBackAndAnUnknownFormatIsRefused) {
    auto barcode = FXBarcode::initWithBarcodeDictionary({{"message", "TICKET-1"}, {"format", "FXBarcodeFormatAztec"}, {"altText", "1"}});
    barcode->setOptions(common::Dictionary{{"inputCorrectionLevel", 23}});
    auto archived = common::archive::archive(*barcode);
    ASSERT_TRUE(archived) << archived.error().description();
    // Decoding may create just these classes, so the set has to cover the barcode itself and what
    // its fields are stored as: data, dictionary, strings and numbers.
    const common::archive::ClassSet allowed{"FXBarcode", "NSData", "NSDictionary", "NSString", "NSNumber"};
    auto back = common::archive::unarchive<FXBarcode>(*archived, allowed);
    ASSERT_TRUE(back) << back.error().description();
    EXPECT_EQ(**back, *barcode);

    // The formats used elsewhere here run from 0 to 3, so 7 stands for none of them. Archiving
    // still succeeds; the refusal is expected on decoding, with the same allowed set that worked
    // above.
    barcode->setFormat(7);
    auto bad = common::archive::archive(*barcode);
    ASSERT_TRUE(bad);
    EXPECT_FALSE(common::archive::unarchive<FXBarcode>(*bad, allowed));
    EXPECT_FALSE(barcode->image());  // an error, not an exception
}

TEST_F(BarcodeTest, TheImageIsTheSymbolAtItsFullExtentAndNoneForTheUnknownFormat) {
    auto qr = FXBarcode::initWithBarcodeDictionary({{"message", "HELLO"}, {"format", "FXBarcodeFormatQR"}});
    auto image = qr->image();
    // Two levels are tested: the call must succeed, and the image it yields must be present. The
    // unknown format below passes the first and fails the second.
    ASSERT_TRUE(image && *image);
    // A QR symbol of the smallest size is 21 modules a side, so at one pixel per module and
    // without a quiet zone the image is 21 by 21.
    EXPECT_EQ((*image)->size(), (ui::Size{21, 21}));
    EXPECT_TRUE(qr->isTall());
    auto unknown = FXBarcode::initWithBarcodeDictionary({{"message", "HELLO"}});
    auto none = unknown->image();
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_FALSE(unknown->isTall());
}

TEST_F(BarcodeTest, TheStickerEnlargesByWholePixelsOnItsMatte) {
    // The unknown format: the quiet zones alone, at least 22 wide, and no barcode view.
    FXBarcodeStickerView empty(FXBarcode::initWithBarcodeDictionary({{"message", "x"}}));
    // With nothing to draw and no room offered, the width comes from the lower limit of 22 and the
    // height is just 2.
    EXPECT_EQ(empty.sizeThatFits({0, 0}), (ui::Size{22, 2}));
    EXPECT_FALSE(empty.barcodeView());

    // QR: the ceiling factor towards the screen's width (a 21-module code at scale 2).
    FXBarcodeStickerView sticker(FXBarcode::initWithBarcodeDictionary({{"message", "HELLO"}, {"format", "FXBarcodeFormatQR"}}));
    const double W = ui::Screen::main().bounds().size.width, s = ui::Screen::main().scale();
    // The sticker gets the screen's width before it is laid out, because the expected factor below
    // is worked out from that width.
    sticker.setFrame({0, 0, W, W});
    sticker.layoutIfNeeded();
    ASSERT_TRUE(sticker.drawBarcode());
    ASSERT_TRUE(sticker.barcodeView() && sticker.barcodeView()->image());
    // For instance, a screen 200 points wide at scale 2 has 400 pixels; 400 / 21 is 19.05, so the
    // factor is 20 and the image is 420 pixels or 210 points wide, a little more than the screen.
    const double factor = std::ceil(W * s / 21);
    EXPECT_EQ(sticker.barcodeView()->image()->size().width, factor * 21 / s);
    EXPECT_EQ(sticker.barcodeView()->frame().origin.y, 1);
    EXPECT_EQ(sticker.matteView()->frame().size.width, std::max(W + 2, 22.0));

    // PDF417 within 15 points of 245 takes the enlarged image's own size.
    auto pdf = FXBarcode::initWithBarcodeDictionary({{"message", "HELLO WORLD 1234"}, {"format", "FXBarcodeFormatPDF417"}});
    auto pdfImage = pdf->image();
    ASSERT_TRUE(pdfImage && *pdfImage);
    // The same target and tolerance the sticker is expected to use: 245 by 64 points, with 15
    // points of leeway in width and none in height.
    auto enlarged = FXBarcodeStickerView::resizedBarcode(**pdfImage, {245, 64}, {15, 0});
    ASSERT_TRUE(enlarged);
    FXBarcodeStickerView wide(pdf);
    wide.layoutIfNeeded();
    ASSERT_TRUE(wide.barcodeView());
    // The symbol's width depends on how the encoder lays out the message, so the test follows the
    // measured result. The comparison is strict: an enlarged width exactly 15 points off falls to
    // the fixed 245 by 64.
    if (std::fabs(245 - enlarged->size().width) < 15) {
        EXPECT_EQ(wide.barcodeView()->frame().size, enlarged->size());
    } else {
        EXPECT_EQ(wide.barcodeView()->frame().size, (ui::Size{245, 64}));
    }
    EXPECT_EQ(wide.barcodeView()->frame().origin.y, 9);
}

// The whole-pixel factor (screen scale 2): the ceiling when it is within the tolerance, else the
// floor when that is, else the ceiling; the other axis takes the same choice.
TEST_F(BarcodeTest, TheEnlargementPicksTheCeilingOrTheFloorByTheTolerance) {
    // The fields iw and ih are the source size in pixels, dw and dh the wanted size in points, and
    // vw the width tolerance in points. In the fourth case 260 points are 520 pixels, or 5.2 times
    // 100; factor 6 misses by 80 pixels and 5 by 20, so the floor wins. The height's 128 / 20 =
    // 6.4 then also rounds down, to 6, giving 120 pixels or 60 points.
    struct Case {
        double iw, ih, dw, dh, vw;
        ui::Size drawn;
    } cases[] = {
        {10, 10, 50, 50, 0, {50, 50}},     // exact
        {10, 10, 52, 52, 0, {55, 55}},     // neither exact: the ceiling
        {100, 20, 245, 64, 15, {250, 70}}, // ceiling 10 px off, within 30
        {100, 20, 260, 64, 15, {250, 60}}, // ceiling 80 px off, floor 20: the floor for both axes
        {100, 20, 270, 64, 15, {300, 70}}, // both beyond: the ceiling
    };
    // The expected sizes are written out for two pixels per point, so at another scale the whole
    // table would be meaningless and the test stops here.
    ASSERT_EQ(ui::Screen::main().scale(), 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.iw << "x" << c.ih << " to " << c.dw << "x" << c.dh);
        // The buffer needs four bytes for each pixel, 8000 for 100 by 20. Its content plays no
        // part, since only the size of the result is compared.
        const std::vector<std::uint8_t> black(static_cast<std::size_t>(c.iw * c.ih * 4), 0xFF);
        auto image = ui::Image::fromRgba(static_cast<std::size_t>(c.iw), static_cast<std::size_t>(c.ih), black, 1);
        ASSERT_TRUE(image);
        auto enlarged = FXBarcodeStickerView::resizedBarcode(*image, {c.dw, c.dh}, {c.vw, 0});
        ASSERT_TRUE(enlarged);
        EXPECT_EQ(enlarged->size(), c.drawn);
    }
}

}  // namespace
}  // namespace tiklowelko
