/*
 * Turns a font into a dictionary of attributes for archiving and builds it again from them.
 * Encoding stores size, weight and any language under a single key; decoding reports corrupt data
 * when the attributes yield no font. The unarchiver's substitution step then replaces the decoded
 * wrapper with the font inside it.
 */
#include "daemons/braskappd/MQFont.h"

#include "common/archive/ClassRegistry.h"
#include "common/archive/Decoder.h"
#include "common/archive/Encoder.h"

namespace braskappd {

namespace {

constexpr const char* kSizeAttribute = "NSFontSizeAttribute";
constexpr const char* kTraitsAttribute = "NSFontTraitsAttribute";
constexpr const char* kWeightTrait = "NSFontWeightTrait";
constexpr const char* kLanguageAttribute = "NSFontLanguageAttribute";

const common::archive::ClassRegistration<MQFont> kMQFontClass{std::string(kMQFontClassName), {"NSObject"}};

}  // namespace

common::Dictionary MQFont::descriptorAttributes(const platform::ui::Font& font) {
    common::Dictionary attributes{{kSizeAttribute, font.pointSize()},
                                  {kTraitsAttribute, common::Dictionary{{kWeightTrait, font.weight()}}}};
    if (!font.language().empty()) attributes.emplace(kLanguageAttribute, font.language());
    return attributes;
}

// Size is required, and one that is not a number counts as missing. A language is tried before the
// weight: size 17 with "ja" asks for the Japanese font at 17 and ignores the weight, which matters
// again only if that gives no font. Size 17 alone gives the regular system font.
std::optional<platform::ui::Font> MQFont::fontWithDescriptorAttributes(const common::Dictionary& attributes) {
    const auto size = attributes.find(kSizeAttribute);
    if (size == attributes.end() || !size->second.asDouble()) return std::nullopt;
    double weight = platform::ui::FontWeight::Regular;
    if (auto traits = attributes.find(kTraitsAttribute); traits != attributes.end())
        if (auto found = traits->second.find(kWeightTrait)) weight = found->asDouble().value_or(weight);
    if (auto language = attributes.find(kLanguageAttribute); language != attributes.end() && language->second.string())
        if (auto font = platform::ui::Font::forLanguage(*language->second.string(), *size->second.asDouble())) return font;
    return platform::ui::Font::system(*size->second.asDouble(), weight);
}

// A null object, another class or a wrapper without a font comes back unchanged.
MQFont::Decoded MQFont::unarchiverDidDecodeObject(common::archive::ObjectPtr object) {
    if (object && object->archiveClassName() == kMQFontClassName)
        if (const auto* wrapper = dynamic_cast<const MQFont*>(object.get()); wrapper && wrapper->font_) return *wrapper->font_;
    return object;
}

void MQFont::encode(common::archive::Encoder& encoder) const {
    encoder.encodeValue(kMQFontAttributesKey, font_ ? common::Value(descriptorAttributes(*font_)) : common::Value());
}

common::Result<void> MQFont::decode(common::archive::Decoder& decoder) {
    TRY_ASSIGN(common::Value attributes, decoder.decodeValue(kMQFontAttributesKey));
    const common::Dictionary* dictionary = attributes.dictionary();
    if (!dictionary) return common::fail(decoder.corrupt("MQFontAttributes is not a dictionary"));
    // Assigned before the test, so a failed decode leaves the wrapper empty rather than with its
    // earlier font.
    font_ = fontWithDescriptorAttributes(*dictionary);
    if (!font_) return common::fail(decoder.corrupt("MQFontAttributes describe no font"));
    return {};
}

}  // namespace braskappd
