#pragma once
// An unordered collection of distinct objects: "NSSet" or "NSMutableSet", the members'
// references under "NS.objects" as a set's archive lists them.

#include <vector>

#include "common/archive/Archivable.h"

namespace common::archive {

class ArchivedSet final : public Archivable {
public:
    explicit ArchivedSet(Mutability mutability = Mutability::Immutable, std::vector<ObjectPtr> members = {})
        : members_(std::move(members)), mutability_(mutability) {}

    const std::vector<ObjectPtr>& members() const { return members_; }

    std::string_view archiveClassName() const override;
    void encode(Encoder& encoder) const override;
    Result<void> decode(Decoder& decoder) override;

private:
    std::vector<ObjectPtr> members_;
    Mutability mutability_;
};

}  // namespace common::archive
