#pragma once
// The framework's table of face styles, read from the root's FaceStyles.plist (kFaceStylesPath)
// once per process, so a device (and a test) decides which styles exist and how they behave.
//
//   {"Styles": [{"Style": 22, "Name": "Photos", "ClassName": "YTKPhotosFace",
//                "LocalizedNames": {"fr": "Photos"}, "Available": true, "Devices": [product types],
//                "RequiresSystemApp": bundle id, "Singular": false, "Internal": false,
//                "RequiresMigration": false, "Options": {edit mode: default value},
//                "UniqueOption": edit mode, "UniqueValues": [values],
//                "Slots": [{"Slot": name, "AllowedTypes": [types], "Default": complication}]}, ...],
//    "DefaultLibraryFaceStyles": [styles], "DefaultLibrarySelectedFace": index,
//    "PrideFaceAvailable": bool}
//
// The order of "Styles" is the framework's order of styles. A style is available on a device
// when "Available" is true (the default), "Devices" (when given) names the device's product
// type, and the system app it needs (when it names one) is installed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/value/Value.h"
#include "platform/clockface/DeviceFacts.h"

namespace platform::clockface {

struct ComplicationSlot {
    std::string name;
    std::vector<std::int64_t> allowedTypes;
    common::Value defaultComplication;  // a complication's value form, or null
};

struct FaceStyleInfo {
    std::int32_t style = 0;
    std::string name;
    std::string className;
    common::Dictionary localizedNames;
    bool available = true;
    std::vector<std::string> devices;
    std::optional<std::string> requiredSystemApp;
    bool singular = false;
    bool internal = false;
    bool requiresMigration = false;
    common::Dictionary defaultOptions;
    std::optional<std::string> uniqueOption;
    common::Array uniqueValues;
    std::vector<ComplicationSlot> slots;

    const ComplicationSlot* slot(std::string_view name) const;
};

class FaceStyles {
public:
    static const FaceStyles& shared();
    // Reads the table again (tests that write their own).
    static void reloadForTesting();
    static FaceStyles fromValue(const common::Value& table);

    const FaceStyleInfo* find(std::int32_t style) const;
    const std::vector<FaceStyleInfo>& all() const { return styles_; }

    bool isAvailable(std::int32_t style, const FaceDevice& device) const;
    // The available styles that are not internal, in the framework's order.
    std::vector<std::int32_t> allAvailable(const FaceDevice& device) const;
    std::vector<std::int32_t> availableInternal(const FaceDevice& device) const;
    std::vector<std::int32_t> defaultLibraryStyles(const FaceDevice& device) const;
    std::int64_t defaultLibrarySelectedFace(const FaceDevice& device) const;
    bool isPrideFaceAvailable(const FaceDevice& device) const;

    // For logs: the style's name, or "unknown style N" ("none" for -1).
    std::string description(std::int32_t style) const;
    // The name people read in `locale` (its language, else the plain name).
    std::string localizedName(std::int32_t style, std::string_view locale) const;

private:
    std::vector<FaceStyleInfo> styles_;
    std::vector<std::int32_t> defaultLibrary_;
    std::int64_t defaultSelected_ = 0;
    bool prideAvailable_ = false;
};

inline std::string faceStyleDescription(std::int32_t style) { return FaceStyles::shared().description(style); }

}  // namespace platform::clockface
