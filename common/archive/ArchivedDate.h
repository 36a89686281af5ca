#pragma once
// A point in time: "NSDate", seconds since 2001-01-01 UTC under "NS.time".

#include "common/archive/Archivable.h"

namespace common::archive {

class ArchivedDate final : public Archivable {
public:
    explicit ArchivedDate(Date date = {}) : date_(date) {}

    Date date() const { return date_; }

    std::string_view archiveClassName() const override;
    void encode(Encoder& encoder) const override;
    Result<void> decode(Decoder& decoder) override;

private:
    Date date_;
};

}  // namespace common::archive
