#pragma once
// The null object: "NSNull", an object with no keys. Distinct from the null reference ($null),
// which stands for no object at all.

#include "common/archive/Archivable.h"

namespace common::archive {

class ArchivedNull final : public Archivable {
public:
    std::string_view archiveClassName() const override;
    void encode(Encoder&) const override {}
    Result<void> decode(Decoder&) override { return {}; }
};

}  // namespace common::archive
