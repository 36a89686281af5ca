#pragma once
// A barcode (message bytes, format, generator options, alternate text) that keyed archives hold
// and that renders itself with the image filter framework's generators; and the sticker view
// that shows one enlarged by whole-pixel factors on a matte. No screen of the flow makes one.
// Main thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/archive/Archivable.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/ui/View.h"

namespace platform::ui {
class Image;
class ImageView;
class Label;
}  // namespace platform::ui

namespace tiklowelko {

enum FXBarcodeFormat : std::int64_t { FXBarcodeFormatUnknown = 0, FXBarcodeFormatQR = 1, FXBarcodeFormatPDF417 = 2, FXBarcodeFormatAztec = 3 };

struct FXBarcodeQuietZone {
    float top, side, bottom, gap;
};

class FXBarcode : public common::archive::Archivable {
public:
    static constexpr const char* kArchiveClassName = "FXBarcode";

    FXBarcode() = default;
    // "message", "messageEncoding" (an IANA character-set name; ISO Latin-1 when absent),
    // "format" ("FXBarcodeFormatQR" and the like; anything else is unknown) and "altText".
    static std::shared_ptr<FXBarcode> initWithBarcodeDictionary(const common::Dictionary& dictionary);

    const std::optional<common::Bytes>& messageData() const { return messageData_; }
    void setMessageData(std::optional<common::Bytes> data) { messageData_ = std::move(data); }
    std::int64_t format() const { return format_; }
    void setFormat(std::int64_t format) { format_ = format; }
    const std::optional<common::Dictionary>& options() const { return options_; }
    void setOptions(std::optional<common::Dictionary> options) { options_ = std::move(options); }
    const std::optional<std::string>& altText() const { return altText_; }
    void setAltText(std::optional<std::string> text) { altText_ = std::move(text); }
    bool isTall() const { return format_ == FXBarcodeFormatQR || format_ == FXBarcodeFormatAztec; }

    // The symbol at its generator's full extent, one module per pixel; none for the unknown
    // format or a message the symbol cannot carry; an error for a format outside 0-3.
    common::Result<std::shared_ptr<const platform::ui::Image>> image() const;

    std::string_view archiveClassName() const override { return kArchiveClassName; }
    void encode(common::archive::Encoder& encoder) const override;
    common::Result<void> decode(common::archive::Decoder& decoder) override;

    // Same format, and options, message and text each equal (two nothings are equal).
    friend bool operator==(const FXBarcode& a, const FXBarcode& b) {
        return a.format_ == b.format_ && a.options_ == b.options_ && a.messageData_ == b.messageData_ && a.altText_ == b.altText_;
    }

private:
    std::optional<common::Bytes> messageData_;
    std::int64_t format_ = FXBarcodeFormatUnknown;
    std::optional<common::Dictionary> options_;
    std::optional<std::string> altText_;
};

class FXBarcodeStickerView : public platform::ui::View {
    WRIST_RUNTIME_CLASS(FXBarcodeStickerView, platform::ui::View)
public:
    explicit FXBarcodeStickerView(std::shared_ptr<FXBarcode> barcode = nullptr);
    ~FXBarcodeStickerView() override;

    platform::ui::Size sizeThatFits(platform::ui::Size size) const override;
    void layoutSubviews() override;

    static FXBarcodeQuietZone quietZoneForBarcode(const FXBarcode& barcode);
    static platform::ui::Size sizeForBarcode(const FXBarcode& barcode);
    static platform::ui::Size varianceForBarcode(const FXBarcode& barcode);
    // The image enlarged by whole-pixel factors towards `desired` (points), without smoothing.
    static std::shared_ptr<const platform::ui::Image> resizedBarcode(const platform::ui::Image& image, platform::ui::Size desired,
                                                                     platform::ui::Size variance);

    const std::shared_ptr<platform::ui::ImageView>& matteView() const { return matteView_; }
    const std::shared_ptr<platform::ui::ImageView>& barcodeView() const { return barcodeView_; }
    bool drawBarcode() const { return drawBarcode_; }

private:
    bool hasImage() const;
    void generateMatteRect(platform::ui::Rect* matte, platform::ui::Rect* barcode, platform::ui::Size bounding) const;

    std::shared_ptr<FXBarcode> barcode_;
    std::shared_ptr<platform::ui::ImageView> matteView_;
    mutable std::shared_ptr<platform::ui::ImageView> barcodeView_;
    mutable bool drawBarcode_ = false;
};

}  // namespace tiklowelko
