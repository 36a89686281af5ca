// The barcode generators: each symbology's size in modules, one module per pixel black on
// white, options reaching the symbol, and refusals.
#include "platform/imagefilter/BarcodeGenerator.h"

#include <gtest/gtest.h>

#include "platform/ui/Image.h"

namespace platform::imagefilter {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); }

TEST(BarcodeGeneratorTest, EachSymbologyDrawsItsModulesOnePixelEach) {
    struct Case {
        std::string_view filter;
        double width, height;  // pixels
    };
    // Version 1 QR with medium correction: 21 modules; Aztec compact for a short text: 15;
    // PDF417 rows three modules tall.
    for (const Case c : {Case{kQRCodeGenerator, 21, 21}, Case{kAztecCodeGenerator, 15, 15}}) {
        SCOPED_TRACE(c.filter);
        auto image = generateBarcode(c.filter, bytes("HELLO"), {{"inputCorrectionLevel", "M"}});
        ASSERT_TRUE(image) << image.error().description();
        EXPECT_EQ((*image)->size(), (ui::Size{c.width, c.height}));
        EXPECT_EQ((*image)->scale(), 1);
        // The finder's corner module is dark; the image holds only black and white.
        const ui::Color corner = (*image)->pixelAt(0, 0);
        if (c.filter == kQRCodeGenerator) {
            EXPECT_LT(corner.red, 0.1);
        }
        for (std::size_t y = 0; y < static_cast<std::size_t>(c.height); ++y) {
            for (std::size_t x = 0; x < static_cast<std::size_t>(c.width); ++x) {
                const double red = (*image)->pixelAt(x, y).red;
                ASSERT_TRUE(red < 0.05 || red > 0.95) << x << "," << y;
            }
        }
    }
    auto pdf = generateBarcode(kPDF417BarcodeGenerator, bytes("HELLO"), {});
    ASSERT_TRUE(pdf) << pdf.error().description();
    EXPECT_GT((*pdf)->size().width, (*pdf)->size().height);
    EXPECT_EQ(static_cast<int>((*pdf)->size().height) % 3, 0);
}

TEST(BarcodeGeneratorTest, AHigherCorrectionLevelMakesALargerSymbol) {
    const std::string message(40, 'x');
    auto low = generateBarcode(kQRCodeGenerator, bytes(message), {{"inputCorrectionLevel", "L"}});
    auto high = generateBarcode(kQRCodeGenerator, bytes(message), {{"inputCorrectionLevel", "H"}});
    ASSERT_TRUE(low && high);
    EXPECT_GT((*high)->size().width, (*low)->size().width);
}

TEST(BarcodeGeneratorTest, AnUnknownGeneratorOrAMessageTooLongIsRefused) {
    EXPECT_FALSE(generateBarcode("CICode128BarcodeGenerator", bytes("x"), {}));
    EXPECT_FALSE(generateBarcode(kQRCodeGenerator, std::vector<std::uint8_t>(8000, 'x'), {}));
}

}  // namespace
}  // namespace platform::imagefilter
