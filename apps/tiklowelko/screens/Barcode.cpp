/*
 * Builds barcodes from a dictionary or an archive, draws them with the platform's generators and
 * lays them out on a matte. FXBarcode holds the message as encoded bytes, and its image() picks
 * the generator by format. The sticker view enlarges that image once, keeps it in an image view
 * and works out the matte and barcode rectangles in generateMatteRect. Measuring and layout both
 * go through that method, and both set drawBarcode_ first because it decides whether the symbol is
 * made and measured at all.
 */
#include "apps/tiklowelko/screens/Barcode.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <cmath>

#include "common/archive/ClassRegistry.h"
#include "common/archive/Decoder.h"
#include "common/archive/Encoder.h"
#include "platform/imagefilter/BarcodeGenerator.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageContext.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Screen.h"

namespace tiklowelko {

namespace ui = platform::ui;

namespace {

const common::archive::ClassRegistration<FXBarcode> kBarcodeClass{FXBarcode::kArchiveClassName, {"NSObject"}};

// In points. It takes effect for very narrow content: an unknown format has width 0 plus 1 on each
// side, so its matte is widened from 2 to 22.
constexpr double kMinimumMatteWidth = 22;

// The text in the character set IANA names; none when it names none or a character has no
// place in it.
std::optional<common::Bytes> encodeText(const std::string& text, const char* charset) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* to = ucnv_open(charset, &status);
    if (U_FAILURE(status)) return std::nullopt;
    // By default ICU puts a substitute in place of a character the target set lacks. Stopping
    // turns that into an error, so no altered message ends up in a barcode.
    ucnv_setFromUCallBack(to, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    UConverter* from = ucnv_open("UTF-8", &status);
    std::optional<common::Bytes> encoded;
    // ICU calls do nothing once status holds a failure, so this one test covers both the callback
    // and the second converter, which is null if opening it failed.
    if (U_SUCCESS(status)) {
        // Four bytes for each UTF-8 byte plus 16 spare for marks such as a byte order mark: two
        // bytes of input get a buffer of 24. If that were still too small, ICU would report an
        // overflow and the result would be none.
        std::vector<char> out(text.size() * 4 + 16);
        const char* source = text.data();
        char* target = out.data();
        // The null pivot arguments make ICU use its own intermediate buffer, which requires the
        // whole text in one call with flush set. Afterwards target points just past the last byte
        // written, and that marks the end of the result.
        ucnv_convertEx(to, from, &target, out.data() + out.size(), &source, text.data() + text.size(), nullptr, nullptr, nullptr,
                       nullptr, true, true, &status);
        if (U_SUCCESS(status)) encoded = common::Bytes(out.data(), target);
    }
    if (from) ucnv_close(from);
    ucnv_close(to);
    return encoded;
}

// Takes a pointer because the dictionary may have no format. The match is exact, including case.
std::int64_t formatNamed(const std::string* name) {
    if (!name) return FXBarcodeFormatUnknown;
    if (*name == "FXBarcodeFormatQR") return FXBarcodeFormatQR;
    if (*name == "FXBarcodeFormatPDF417") return FXBarcodeFormatPDF417;
    if (*name == "FXBarcodeFormatAztec") return FXBarcodeFormatAztec;
    return FXBarcodeFormatUnknown;
}

double screenWidth() { return ui::Screen::main().bounds().size.width; }

}  // namespace

std::shared_ptr<FXBarcode> FXBarcode::initWithBarcodeDictionary(const common::Dictionary& dictionary) {
    const common::Value entries(dictionary);
    auto barcode = std::make_shared<FXBarcode>();
    const std::string* encoding = entries.stringAt("messageEncoding");
    // A message that cannot be encoded leaves the data unset, just as a missing one does; the
    // barcode is still returned.
    if (const std::string* message = entries.stringAt("message"))
        barcode->messageData_ = encodeText(*message, encoding ? encoding->c_str() : "ISO-8859-1");
    barcode->format_ = formatNamed(entries.stringAt("format"));
    if (const std::string* text = entries.stringAt("altText")) barcode->altText_ = *text;
    return barcode;
}

common::Result<std::shared_ptr<const ui::Image>> FXBarcode::image() const {
    std::string_view filter;
    switch (format_) {
        case FXBarcodeFormatUnknown: return std::shared_ptr<const ui::Image>();
        case FXBarcodeFormatQR: filter = platform::imagefilter::kQRCodeGenerator; break;
        case FXBarcodeFormatPDF417: filter = platform::imagefilter::kPDF417BarcodeGenerator; break;
        case FXBarcodeFormatAztec: filter = platform::imagefilter::kAztecCodeGenerator; break;
        // Reachable because setFormat takes any integer.
        default: return common::fail(common::PlatformError::Invalid, "unknown format " + std::to_string(format_));
    }
    const common::Bytes empty;
    const common::Bytes& message = messageData_ ? *messageData_ : empty;
    auto generated = platform::imagefilter::generateBarcode(filter, message, options_.value_or(common::Dictionary{}));
    // A generator failure is passed on as success with a null image. Callers therefore have to
    // test both the result and the pointer, as hasImage does.
    if (!generated) return std::shared_ptr<const ui::Image>();
    return *generated;
}

// Optional parts are written only when set, while the format is written even when unknown.
void FXBarcode::encode(common::archive::Encoder& encoder) const {
    if (messageData_) encoder.encodeValue("message", common::Value(*messageData_));
    encoder.encodeInt64("format", format_);
    if (options_) encoder.encodeValue("options", common::Value(*options_));
    if (altText_) encoder.encodeString("altText", *altText_);
}

common::Result<void> FXBarcode::decode(common::archive::Decoder& decoder) {
    TRY_ASSIGN(common::Value message, decoder.decodeValue("message"));
    TRY_ASSIGN(format_, decoder.decodeInt64("format"));
    // The check relies on Unknown being the lowest enumerator and Aztec the highest; a format
    // added after Aztec needs a new upper bound here.
    if (format_ < FXBarcodeFormatUnknown || format_ > FXBarcodeFormatAztec)
        return common::fail(common::PlatformError::Malformed, "unknown barcode format " + std::to_string(format_));
    TRY_ASSIGN(common::Value options, decoder.decodeValue("options"));
    TRY_ASSIGN(altText_, decoder.decodeString("altText"));
    // Null stands for a part that was not set and is accepted; a value of another type fails the
    // decode. Message and options are stored only after both have passed.
    if (!message.isNull() && !message.data()) return common::fail(common::PlatformError::Malformed, "the barcode's message is not data");
    if (!options.isNull() && !options.dictionary()) return common::fail(common::PlatformError::Malformed, "the barcode's options are not a dictionary");
    messageData_ = message.data() ? std::optional<common::Bytes>(*message.data()) : std::nullopt;
    options_ = options.dictionary() ? std::optional<common::Dictionary>(*options.dictionary()) : std::nullopt;
    return {};
}

// The sticker.

FXBarcodeStickerView::FXBarcodeStickerView(std::shared_ptr<FXBarcode> barcode)
    : View(ui::Rect{0, 0, screenWidth(), screenWidth()}), barcode_(std::move(barcode)), matteView_(ui::make<ui::ImageView>()) {
    addSubview(matteView_);
    // The sticker is for display only and takes no touches.
    setUserInteractionEnabled(false);
}

FXBarcodeStickerView::~FXBarcodeStickerView() {
    barcode_.reset();
    if (matteView_) matteView_->removeFromSuperview();
}

FXBarcodeQuietZone FXBarcodeStickerView::quietZoneForBarcode(const FXBarcode& barcode) {
    if (barcode.format() == FXBarcodeFormatPDF417) return {9, 9, 9, 9};
    // In the order top, side, bottom, gap.
    return {1, 1, 1, 0};
}

ui::Size FXBarcodeStickerView::sizeForBarcode(const FXBarcode& barcode) {
    switch (barcode.format()) {
        case FXBarcodeFormatQR:
        case FXBarcodeFormatAztec: return {screenWidth(), screenWidth()};
        case FXBarcodeFormatPDF417: return {245, 64};
        default: return {0, 0};
    }
}

// Points by which the drawn symbol may miss its nominal size. Zero in both directions makes
// resizedBarcode go by height and round up unless the factor is already whole.
ui::Size FXBarcodeStickerView::varianceForBarcode(const FXBarcode& barcode) {
    return barcode.format() == FXBarcodeFormatPDF417 ? ui::Size{15, 0} : ui::Size{0, 0};
}

// Works in device pixels. For PDF417 at scale 2, a 120 by 30 image aims at 490 by 128 with a
// tolerance of 30. The width factor is 4.08: five times gives 600, off by 110, while four times
// gives 480, off by 10, so both axes round down and the result is 240 by 60 points.
std::shared_ptr<const ui::Image> FXBarcodeStickerView::resizedBarcode(const ui::Image& image, ui::Size desired, ui::Size variance) {
    const double s = ui::Screen::main().scale();
    const double iw = image.size().width, ih = image.size().height;
    if (iw <= 0 || ih <= 0) return nullptr;
    const double pw = desired.width * s, ph = desired.height * s;
    const double fx = pw / iw, fy = ph / ih;
    const bool alongWidth = variance.width > 0;
    const double extent = alongWidth ? iw : ih, target = alongWidth ? pw : ph, tolerance = (alongWidth ? variance.width : variance.height) * s;
    const double factor = alongWidth ? fx : fy;
    const double ceilError = std::fabs(extent * std::ceil(factor) - target), floorError = std::fabs(extent * std::floor(factor) - target);
    // Rounding up is preferred. Rounding down needs it to miss the tolerance and the smaller size
    // to meet it; when neither fits, the larger is used.
    const bool useFloor = !(ceilError <= tolerance) && floorError <= tolerance;
    const double gx = useFloor ? std::floor(fx) : std::ceil(fx), gy = useFloor ? std::floor(fy) : std::ceil(fy);
    // Dividing by the scale turns pixels back into points, so each module still covers a whole
    // number of device pixels.
    const ui::Size drawn{gx * iw / s, gy * ih / s};
    ui::ImageContext context(drawn, false, s);
    context.setInterpolation(false);
    context.drawImage(image, {0, 0, drawn.width, drawn.height});
    return context.image();
}

bool FXBarcodeStickerView::hasImage() const {
    if (!barcode_ || barcode_->format() == FXBarcodeFormatUnknown) return false;
    auto image = barcode_->image();
    return image && *image;
}

void FXBarcodeStickerView::generateMatteRect(ui::Rect* matte, ui::Rect* barcode, ui::Size) const {
    const FXBarcode empty;
    const FXBarcode& code = barcode_ ? *barcode_ : empty;
    ui::Size nominal = sizeForBarcode(code);
    if (drawBarcode_) {
        // Const callers reach this, so the view is created on first need in a mutable member and
        // reused by later calls.
        if (!barcodeView_) {
            auto image = code.image();
            barcodeView_ = ui::make<ui::ImageView>(image && *image ? resizedBarcode(**image, nominal, varianceForBarcode(code)) : nullptr);
            const_cast<FXBarcodeStickerView*>(this)->addSubview(barcodeView_);
        }
        const ui::Size variance = varianceForBarcode(code);
        const ui::Size actual = barcodeView_->image() ? barcodeView_->image()->size() : ui::Size{0, 0};
        // Within the variance the real size replaces the nominal one. With 240 by 60 against 245
        // by 64, the width is off by 5, less than 15, so the matte becomes 258 by 78 with the
        // symbol at (9, 9). A QR symbol has no variance and keeps its nominal frame.
        if ((variance.width > 0 && std::fabs(nominal.width - actual.width) < variance.width) ||
            (variance.width <= 0 && variance.height > 0 && std::fabs(nominal.height - actual.height) < variance.height))
            nominal = actual;
    }
    const FXBarcodeQuietZone zone = quietZoneForBarcode(code);
    const double plate = matteView_ && matteView_->image() ? matteView_->image()->size().height : 0;
    const double width = std::max<double>(nominal.width + 2 * zone.side, kMinimumMatteWidth);
    const double height = std::max<double>(nominal.height + zone.top + zone.bottom, plate);
    // Either rectangle may be left out by passing null, as sizeThatFits does for the barcode.
    if (barcode) *barcode = {std::floor((width - nominal.width) / 2), zone.top, nominal.width, nominal.height};
    if (matte) *matte = {0, 0, width, height};
}

ui::Size FXBarcodeStickerView::sizeThatFits(ui::Size size) const {
    // Has to come before generateMatteRect, which reads the flag. Measuring can thus already
    // create and add the barcode view.
    drawBarcode_ = hasImage();
    ui::Rect matte;
    generateMatteRect(&matte, nullptr, size);
    return matte.size;
}

void FXBarcodeStickerView::layoutSubviews() {
    drawBarcode_ = hasImage();
    if (drawBarcode_) matteView_->setHidden(false);
    ui::Rect matte, code;
    generateMatteRect(&matte, &code, drawBarcode_ ? bounds().size : ui::Size{262, 100});
    matteView_->setFrame(matte);
    // Null as long as no pass has found an image to draw.
    if (barcodeView_) {
        barcodeView_->setFrame(code);
        barcodeView_->setAlpha(1);
    }
    View::layoutSubviews();
}

}  // namespace tiklowelko
