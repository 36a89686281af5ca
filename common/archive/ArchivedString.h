#pragma once
// Text: "NSString", stored as a plain string in the object table, or "NSMutableString",
// stored as an object with the text under "NS.string".

#include "common/archive/Archivable.h"

namespace common::archive {

class ArchivedString final : public Archivable {
public:
    explicit ArchivedString(std::string text = {}, Mutability mutability = Mutability::Immutable);

    const std::string& text() const { return *value_.string(); }

    std::string_view archiveClassName() const override;
    void encode(Encoder& encoder) const override;
    Result<void> decode(Decoder& decoder) override;
    const Value* inlineValue() const override;

private:
    Value value_;
    Mutability mutability_;
};

}  // namespace common::archive
