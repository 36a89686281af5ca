#pragma once
// A font as archives carry it: its descriptor's attributes under "MQFontAttributes". Decoding
// with MQFont as the unarchiver's substitution gives the font itself in the wrapper's place.

#include <optional>
#include <string_view>
#include <variant>

#include "common/archive/Archivable.h"
#include "common/value/Value.h"
#include "platform/ui/Font.h"

namespace braskappd {

inline constexpr std::string_view kMQFontClassName = "MQFont";
inline constexpr std::string_view kMQFontAttributesKey = "MQFontAttributes";

class MQFont final : public common::archive::Archivable {
public:
    MQFont() = default;
    explicit MQFont(platform::ui::Font font) : font_(std::move(font)) {}

    const std::optional<platform::ui::Font>& font() const { return font_; }
    void setFont(platform::ui::Font font) { font_ = std::move(font); }

    // The descriptor's attributes: "NSFontSizeAttribute", "NSFontTraitsAttribute"
    // {"NSFontWeightTrait"} and, for a font made for a language, "NSFontLanguageAttribute".
    static common::Dictionary descriptorAttributes(const platform::ui::Font& font);
    // The font the attributes describe, at the size they record; none when they name no size.
    static std::optional<platform::ui::Font> fontWithDescriptorAttributes(const common::Dictionary& attributes);

    // The unarchiver's substitution: a decoded MQFont becomes its font; anything else stays.
    using Decoded = std::variant<platform::ui::Font, common::archive::ObjectPtr>;
    static Decoded unarchiverDidDecodeObject(common::archive::ObjectPtr object);
    static constexpr bool supportsSecureCoding() { return true; }

    std::string_view archiveClassName() const override { return kMQFontClassName; }
    void encode(common::archive::Encoder& encoder) const override;
    common::Result<void> decode(common::archive::Decoder& decoder) override;

private:
    std::optional<platform::ui::Font> font_;
};

}  // namespace braskappd
