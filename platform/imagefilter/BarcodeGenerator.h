#pragma once
// The image filter framework's barcode generators over libzint: a QR, PDF417 or Aztec symbol of
// a message, one module per pixel (PDF417 rows keep their height in modules), drawn black on
// white through the toolkit's drawing context at scale 1, at the symbol's full extent.
//
// Options (the generators' "inputOptions"): "inputCorrectionLevel" — for QR "L", "M", "Q" or
// "H"; for PDF417 a security level 0 to 8; for Aztec a percentage of error correction (the
// library takes 10, 23, 36 or 50). Others are ignored.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::ui {
class Image;
}

namespace platform::imagefilter {

inline constexpr std::string_view kQRCodeGenerator = "CIQRCodeGenerator";
inline constexpr std::string_view kPDF417BarcodeGenerator = "CIPDF417BarcodeGenerator";
inline constexpr std::string_view kAztecCodeGenerator = "CIAztecCodeGenerator";

// The symbol's image; an unknown filter name or a message the symbology cannot carry fails.
common::Result<std::shared_ptr<const ui::Image>> generateBarcode(std::string_view filterName, std::span<const std::uint8_t> message,
                                                                 const common::Dictionary& options);

}  // namespace platform::imagefilter
