#include "platform/clockface/Complications.h"

#include <algorithm>

#include "common/archive/ClassNames.h"
#include "common/archive/ClassRegistry.h"
#include "common/archive/Decoder.h"
#include "common/archive/Encoder.h"
#include "common/archive/KeyedArchive.h"

namespace platform::clockface {

namespace {

const common::archive::ClassRegistration<ComplicationTemplate> kTemplateClass{
    std::string(ComplicationTemplate::kArchiveClassName), {"NSObject"}};
const common::archive::ClassRegistration<ComplicationSampleData> kSampleDataClass{
    std::string(ComplicationSampleData::kArchiveClassName), {"NSObject"}};

}  // namespace

std::optional<std::string_view> stringForComplicationFamily(std::int64_t family) {
    switch (static_cast<ComplicationFamily>(family)) {
    case ComplicationFamily::ModularSmall: return "ModularSmall";
    case ComplicationFamily::ModularLarge: return "ModularLarge";
    case ComplicationFamily::UtilitarianSmall: return "UtilitarianSmall";
    case ComplicationFamily::UtilitarianLarge: return "UtilitarianLarge";
    case ComplicationFamily::CircularSmall: return "CircularSmall";
    case ComplicationFamily::UtilitarianSmallFlat: return "UtilitarianSmallFlat";
    case ComplicationFamily::ExtraLarge: return "ExtraLarge";
    case ComplicationFamily::GraphicCorner: return "GraphicCorner";
    case ComplicationFamily::GraphicBezel: return "GraphicBezel";
    case ComplicationFamily::GraphicCircular: return "GraphicCircular";
    case ComplicationFamily::GraphicRectangular: return "GraphicRectangular";
    }
    return std::nullopt;
}

std::string ComplicationTemplate::description() const { return "<template " + common::Value(contents_).description() + ">"; }

void ComplicationTemplate::encode(common::archive::Encoder& encoder) const {
    encoder.encodeValue("contents", common::Value(contents_));
}

common::Result<void> ComplicationTemplate::decode(common::archive::Decoder& decoder) {
    TRY_ASSIGN(common::Value contents, decoder.decodeValue("contents"));
    if (!contents.isNull() && !contents.dictionary()) return common::fail(decoder.corrupt("contents are not a dictionary"));
    contents_ = contents.dictionary() ? *contents.dictionary() : common::Dictionary{};
    return {};
}

const ComplicationTemplate* ComplicationSampleData::templateForFamily(std::int64_t family) const {
    auto it = templates_.find(family);
    return it == templates_.end() ? nullptr : &it->second;
}

void ComplicationSampleData::setTemplate(ComplicationTemplate sample, std::int64_t family) {
    templates_[family] = std::move(sample);
    if (std::find(families_.begin(), families_.end(), family) == families_.end()) families_.push_back(family);
}

std::string ComplicationSampleData::description() const {
    std::string out = "<sample data";
    for (std::int64_t family : families_) {
        out += " " + std::string(stringForComplicationFamily(family).value_or("?")) + "=";
        const ComplicationTemplate* sample = templateForFamily(family);
        out += sample ? sample->description() : "(none)";
    }
    return out + ">";
}

void ComplicationSampleData::encode(common::archive::Encoder& encoder) const {
    common::Array families;
    for (std::int64_t family : families_) families.emplace_back(common::Value::int64(family));
    encoder.encodeValue("families", common::Value(std::move(families)));
    std::vector<common::archive::ObjectPtr> templates;
    common::Array keys;
    for (const auto& [family, sample] : templates_) {
        keys.emplace_back(common::Value::int64(family));
        templates.push_back(std::make_shared<ComplicationTemplate>(sample));
    }
    encoder.encodeValue("templateFamilies", common::Value(std::move(keys)));
    encoder.encodeArray("templates", std::move(templates));
}

common::Result<void> ComplicationSampleData::decode(common::archive::Decoder& decoder) {
    TRY_ASSIGN(common::Value families, decoder.decodeValue("families"));
    TRY_ASSIGN(common::Value keys, decoder.decodeValue("templateFamilies"));
    common::archive::ClassSet allowed{std::string(ComplicationTemplate::kArchiveClassName)};
    TRY_ASSIGN(auto templates, decoder.decodeArrayOf<ComplicationTemplate>("templates", allowed));
    families_.clear();
    templates_.clear();
    if (const common::Array* list = families.array())
        for (const common::Value& f : *list)
            if (auto n = f.asInt64()) families_.push_back(*n);
    const common::Array* families2 = keys.array();
    if ((families2 ? families2->size() : 0) != templates.size()) return common::fail(decoder.corrupt("templates do not match their families"));
    for (std::size_t i = 0; i < templates.size(); ++i) {
        auto family = (*families2)[i].asInt64();
        if (!family || !templates[i]) return common::fail(decoder.corrupt("a template without a family"));
        templates_[*family] = *templates[i];
    }
    return {};
}

const common::archive::ClassSet& templateArchiveClasses() {
    static const common::archive::ClassSet classes{std::string(ComplicationTemplate::kArchiveClassName)};
    return classes;
}

const common::archive::ClassSet& sampleDataArchiveClasses() {
    static const common::archive::ClassSet classes = [] {
        common::archive::ClassSet set = common::archive::valueClasses();
        set.insert(std::string(ComplicationTemplate::kArchiveClassName));
        set.insert(std::string(ComplicationSampleData::kArchiveClassName));
        return set;
    }();
    return classes;
}

common::Result<common::Value> archiveTemplate(const ComplicationTemplate& sample) {
    return common::archive::withSpelledReferences(TRY(common::archive::archive(sample)));
}

common::Result<ComplicationTemplate> unarchiveTemplate(const common::Value& archive) {
    TRY_ASSIGN(auto sample, common::archive::unarchive<ComplicationTemplate>(archive, templateArchiveClasses()));
    return *sample;
}

common::Result<common::Value> archiveSampleData(const ComplicationSampleData& data) {
    return common::archive::withSpelledReferences(TRY(common::archive::archive(data)));
}

common::Result<ComplicationSampleData> unarchiveSampleData(const common::Value& archive) {
    TRY_ASSIGN(auto data, common::archive::unarchive<ComplicationSampleData>(archive, sampleDataArchiveClasses()));
    return *data;
}

}  // namespace platform::clockface
