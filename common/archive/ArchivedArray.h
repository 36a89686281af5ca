/*
 * Holds the elements in order and shares their ownership, so one object may sit in several
 * containers.
 */
#pragma once
// An ordered list of objects: "NSArray" or "NSMutableArray", the elements' references under
// "NS.objects".

#include <vector>

#include "common/archive/Archivable.h"

namespace common::archive {

class ArchivedArray final : public Archivable {
public:
    explicit ArchivedArray(Mutability mutability = Mutability::Immutable, std::vector<ObjectPtr> elements = {})
        : elements_(std::move(elements)), mutability_(mutability) {}

    const std::vector<ObjectPtr>& elements() const { return elements_; }
    // Works on either kind of array: mutability_ does not restrict changes here.
    void append(ObjectPtr element) { elements_.push_back(std::move(element)); }

    std::string_view archiveClassName() const override;
    void encode(Encoder& encoder) const override;
    Result<void> decode(Decoder& decoder) override;

private:
    std::vector<ObjectPtr> elements_;
    // Chosen at construction and left alone by decode, so the factory registered for each class
    // name must pass the matching value.
    Mutability mutability_;
};

}  // namespace common::archive
