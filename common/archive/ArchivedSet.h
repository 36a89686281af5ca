#pragma once
// A collection of distinct objects: "NSSet" or "NSMutableSet", or, keeping the members' order,
// "NSOrderedSet" or "NSMutableOrderedSet"; the members' references under "NS.objects" as the
// archive lists them.

#include <vector>

#include "common/archive/Archivable.h"

namespace common::archive {

class ArchivedSet final : public Archivable {
public:
    enum class Order : std::uint8_t { Unordered, Ordered };

    explicit ArchivedSet(Mutability mutability = Mutability::Immutable, std::vector<ObjectPtr> members = {},
                         Order order = Order::Unordered)
        : members_(std::move(members)), mutability_(mutability), order_(order) {}

    const std::vector<ObjectPtr>& members() const { return members_; }
    bool isOrdered() const { return order_ == Order::Ordered; }

    std::string_view archiveClassName() const override;
    void encode(Encoder& encoder) const override;
    Result<void> decode(Decoder& decoder) override;

private:
    std::vector<ObjectPtr> members_;
    Mutability mutability_;
    Order order_;
};

}  // namespace common::archive
