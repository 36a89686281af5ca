#pragma once
// A number or boolean: "NSNumber", always stored as a plain value in the object table, keeping
// the kind it was made from.

#include "common/archive/Archivable.h"

namespace common::archive {

class ArchivedNumber final : public Archivable {
public:
    // `value` is a bool, an integer or a real.
    explicit ArchivedNumber(Value value) : value_(std::move(value)) {}

    const Value& value() const { return value_; }

    std::string_view archiveClassName() const override;
    void encode(Encoder& encoder) const override;
    // Numbers have no object form; an archive that gives one is corrupt.
    Result<void> decode(Decoder& decoder) override;
    const Value* inlineValue() const override { return &value_; }

private:
    Value value_;
};

}  // namespace common::archive
