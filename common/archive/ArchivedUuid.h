/*
 * Wraps a Uuid so that an archive can hold it as an object.
 */
#pragma once
// A UUID: "NSUUID", its 16 bytes under "NS.uuidbytes".

#include "common/archive/Archivable.h"

namespace common::archive {

class ArchivedUuid final : public Archivable {
public:
    // A default Uuid lets the class's factory make an instance first and have decode fill it.
    explicit ArchivedUuid(Uuid uuid = {}) : uuid_(uuid) {}

    const Uuid& uuid() const { return uuid_; }

    std::string_view archiveClassName() const override;
    void encode(Encoder& encoder) const override;
    Result<void> decode(Decoder& decoder) override;

private:
    Uuid uuid_;
};

}  // namespace common::archive
