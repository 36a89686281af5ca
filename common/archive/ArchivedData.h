#pragma once
// Bytes: "NSData", stored as plain data in the object table, or "NSMutableData", stored as an
// object with the bytes under "NS.data".

#include "common/archive/Archivable.h"

namespace common::archive {

class ArchivedData final : public Archivable {
public:
    explicit ArchivedData(Bytes bytes = {}, Mutability mutability = Mutability::Immutable);

    const Bytes& bytes() const { return *value_.data(); }

    std::string_view archiveClassName() const override;
    void encode(Encoder& encoder) const override;
    Result<void> decode(Decoder& decoder) override;
    const Value* inlineValue() const override;

private:
    Value value_;
    Mutability mutability_;
};

}  // namespace common::archive
