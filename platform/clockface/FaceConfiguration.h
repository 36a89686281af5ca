#pragma once
// How a face is set up: its option per edit mode, the complication in each slot, and whether it
// has resources. A complication's tombstone stands in for one that is gone (its app removed) and
// holds it. Plain values; archived as "YTKFaceConfiguration".
//
// Value form: {"options": {edit mode: value}, "complications": {slot: complication},
// "resourceDirectoryExists": bool}; a complication is {"type": n, ...details} and a tombstone
// {"tombstone": complication}.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/archive/Archivable.h"
#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::clockface {

struct Complication {
    std::int64_t type = 0;  // 0: the empty complication
    common::Dictionary details;
    // Set on a tombstone: the complication it stands in for.
    std::shared_ptr<const Complication> tombstoneOf;

    bool isTombstone() const { return tombstoneOf != nullptr; }
    // The complication a tombstone holds; itself otherwise.
    const Complication& complication() const { return tombstoneOf ? *tombstoneOf : *this; }
    common::Value toValue() const;
    static common::Result<Complication> fromValue(const common::Value& value);
    std::string description() const;
    friend bool operator==(const Complication& a, const Complication& b);
};

class FaceConfiguration final : public common::archive::Archivable {
public:
    static constexpr std::string_view kArchiveClassName = "YTKFaceConfiguration";

    const common::Dictionary& options() const { return options_; }
    std::optional<common::Value> option(std::string_view editMode) const;
    void setOption(std::string editMode, common::Value value) { options_[std::move(editMode)] = std::move(value); }

    const std::map<std::string, Complication, std::less<>>& complications() const { return complications_; }
    const Complication* complicationForSlot(std::string_view slot) const;
    void setComplication(Complication complication, std::string slot);

    bool resourceDirectoryExists() const { return resourceDirectoryExists_; }
    void setResourceDirectoryExists(bool exists) { resourceDirectoryExists_ = exists; }

    // One deterministic line that sums the configuration up for the library validation.
    std::string validationString() const;
    std::string description() const { return validationString(); }

    common::Value toValue() const;
    static common::Result<FaceConfiguration> fromValue(const common::Value& value);

    friend bool operator==(const FaceConfiguration& a, const FaceConfiguration& b) {
        return a.options_ == b.options_ && a.complications_ == b.complications_ &&
               a.resourceDirectoryExists_ == b.resourceDirectoryExists_;
    }

    // Archivable
    std::string_view archiveClassName() const override { return kArchiveClassName; }
    void encode(common::archive::Encoder& encoder) const override;
    common::Result<void> decode(common::archive::Decoder& decoder) override;

private:
    common::Dictionary options_;
    std::map<std::string, Complication, std::less<>> complications_;
    bool resourceDirectoryExists_ = false;
};

}  // namespace platform::clockface
