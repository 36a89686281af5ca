/*
 * Encodes a message as a barcode with zint and redraws zint's bitmap as an image of the toolkit.
 * One zint symbol carries everything between the steps: settings go in, then encoding, then
 * rasterising, and the bitmap and error text are read back from it. The order is fixed, since the
 * options depend on the symbology and the bitmap exists only after ZBarcode_Buffer.
 */
#include "platform/imagefilter/BarcodeGenerator.h"

#include <zint.h>

#include <memory>
#include <string>

#include "platform/ui/Image.h"
#include "platform/ui/ImageContext.h"

namespace platform::imagefilter {

namespace {

// Frees the symbol on every return path. Its bitmap and error text go with it, so what outlives
// the call has to be copied out.
struct SymbolDeleter {
    void operator()(zint_symbol* symbol) const { ZBarcode_Delete(symbol); }
};

common::Result<int> symbologyOf(std::string_view filterName) {
    if (filterName == kQRCodeGenerator) return BARCODE_QRCODE;
    if (filterName == kPDF417BarcodeGenerator) return BARCODE_PDF417;
    if (filterName == kAztecCodeGenerator) return BARCODE_AZTEC;
    return common::fail(common::PlatformError::NotFound, "no barcode generator " + std::string(filterName));
}

// The same key is read differently for each symbology, so symbol.symbology must be set already. A
// value that does not fit, such as the letter "X" for QR or 9 for PDF417, leaves zint's default in
// place.
void applyOptions(zint_symbol& symbol, const common::Dictionary& options) {
    auto level = options.find("inputCorrectionLevel");
    if (level == options.end()) return;
    if (symbol.symbology == BARCODE_QRCODE) {
        const std::string_view letter = level->second.stringOr("");
        const int chosen = letter == "L" ? 1 : letter == "M" ? 2 : letter == "Q" ? 3 : letter == "H" ? 4 : 0;
        if (chosen) symbol.option_1 = chosen;
    } else if (symbol.symbology == BARCODE_PDF417) {
        if (auto value = level->second.asInt64(); value && *value >= 0 && *value <= 8) symbol.option_1 = static_cast<int>(*value);
    } else if (symbol.symbology == BARCODE_AZTEC) {
        // Rounds up to the next of four steps: 10 gives 1, 11 gives 2, 25 gives 3 and 40 gives 4.
        if (auto value = level->second.asDouble()) symbol.option_1 = *value <= 10 ? 1 : *value <= 23 ? 2 : *value <= 36 ? 3 : 4;
    }
}

}  // namespace

common::Result<std::shared_ptr<const ui::Image>> generateBarcode(std::string_view filterName, std::span<const std::uint8_t> message,
                                                                 const common::Dictionary& options) {
    TRY_ASSIGN(const int symbology, symbologyOf(filterName));
    std::unique_ptr<zint_symbol, SymbolDeleter> symbol(ZBarcode_Create());
    if (!symbol) return common::fail(common::PlatformError::Invalid, "cannot make a barcode symbol");
    symbol->symbology = symbology;
    // Takes the message as raw bytes, without converting it from UTF-8.
    symbol->input_mode = DATA_MODE;
    // No quiet zone and no border: a 21-module QR symbol makes an image 21 pixels wide.
    symbol->whitespace_width = 0;
    symbol->border_width = 0;
    symbol->scale = 0.5f;  // one pixel per module
    applyOptions(*symbol, options);
    const int encoded = ZBarcode_Encode(symbol.get(), message.data(), static_cast<int>(message.size()));
    // Codes below ZINT_ERROR are warnings, and the symbol is still usable. The text is copied into
    // the error before the symbol is freed.
    if (encoded >= ZINT_ERROR) return common::fail(common::PlatformError::Malformed, std::string("the barcode cannot carry the message: ") + symbol->errtxt);
    if (ZBarcode_Buffer(symbol.get(), 0) >= ZINT_ERROR) return common::fail(common::PlatformError::Invalid, std::string(symbol->errtxt));
    const int width = symbol->bitmap_width, height = symbol->bitmap_height;
    ui::ImageContext context({static_cast<double>(width), static_cast<double>(height)}, true, 1);
    context.setFillColor(ui::Color::whiteColor());
    // Only dark modules are drawn below, so the light ones come from this fill.
    context.fillRect({0, 0, static_cast<double>(width), static_cast<double>(height)});
    context.setFillColor(ui::Color::black());
    for (int y = 0; y < height; ++y) {
        // Runs of dark pixels in a row, one rectangle each.
        for (int x = 0; x < width;) {
            // The bitmap has three bytes per pixel and no padding between rows. Its pixels are
            // black or white, so the first channel is enough to tell them apart.
            const unsigned char* pixel = symbol->bitmap + (static_cast<std::size_t>(y) * width + x) * 3;
            if (pixel[0] >= 128) {
                ++x;
                continue;
            }
            // `end` stops one past the run: dark pixels 4, 5 and 6 give x = 4, end = 7 and a
            // rectangle 3 wide.
            int end = x + 1;
            while (end < width && (symbol->bitmap + (static_cast<std::size_t>(y) * width + end) * 3)[0] < 128) ++end;
            context.fillRect({static_cast<double>(x), static_cast<double>(y), static_cast<double>(end - x), 1});
            x = end;
        }
    }
    return context.image();
}

}  // namespace platform::imagefilter
