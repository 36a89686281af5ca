#pragma once
// Complication templates and the sample data of one complication client: the complication
// framework's template (archived as "DUVComplicationTemplate", its content a dictionary of
// what it shows), its families with their names, and the clock-face framework's holder of one
// client's templates ("YTKComplicationSampleData").

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/archive/Archivable.h"
#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::clockface {

// The complication framework's families.
enum class ComplicationFamily : std::int64_t {
    ModularSmall = 0,
    ModularLarge = 1,
    UtilitarianSmall = 2,
    UtilitarianLarge = 3,
    CircularSmall = 4,
    UtilitarianSmallFlat = 6,
    ExtraLarge = 7,
    GraphicCorner = 8,
    GraphicBezel = 9,
    GraphicCircular = 10,
    GraphicRectangular = 11,
};

// The family's name ("ModularSmall"); none for a number that is no family.
std::optional<std::string_view> stringForComplicationFamily(std::int64_t family);

class ComplicationTemplate final : public common::archive::Archivable {
public:
    static constexpr std::string_view kArchiveClassName = "DUVComplicationTemplate";

    ComplicationTemplate() = default;
    explicit ComplicationTemplate(common::Dictionary contents) : contents_(std::move(contents)) {}

    const common::Dictionary& contents() const { return contents_; }
    std::string description() const;
    friend bool operator==(const ComplicationTemplate& a, const ComplicationTemplate& b) { return a.contents_ == b.contents_; }

    std::string_view archiveClassName() const override { return kArchiveClassName; }
    void encode(common::archive::Encoder& encoder) const override;
    common::Result<void> decode(common::archive::Decoder& decoder) override;

private:
    common::Dictionary contents_;
};

class ComplicationSampleData final : public common::archive::Archivable {
public:
    static constexpr std::string_view kArchiveClassName = "YTKComplicationSampleData";

    ComplicationSampleData() = default;
    explicit ComplicationSampleData(std::vector<std::int64_t> supportedFamilies) : families_(std::move(supportedFamilies)) {}

    const std::vector<std::int64_t>& supportedFamilies() const { return families_; }
    const ComplicationTemplate* templateForFamily(std::int64_t family) const;
    void setTemplate(ComplicationTemplate sample, std::int64_t family);
    std::string description() const;

    std::string_view archiveClassName() const override { return kArchiveClassName; }
    void encode(common::archive::Encoder& encoder) const override;
    common::Result<void> decode(common::archive::Decoder& decoder) override;

private:
    std::vector<std::int64_t> families_;
    std::map<std::int64_t, ComplicationTemplate> templates_;
};

const common::archive::ClassSet& templateArchiveClasses();
const common::archive::ClassSet& sampleDataArchiveClasses();
common::Result<common::Value> archiveTemplate(const ComplicationTemplate& sample);
common::Result<ComplicationTemplate> unarchiveTemplate(const common::Value& archive);
common::Result<common::Value> archiveSampleData(const ComplicationSampleData& data);
common::Result<ComplicationSampleData> unarchiveSampleData(const common::Value& archive);

}  // namespace platform::clockface
