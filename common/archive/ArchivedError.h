#pragma once
// An error object: "NSError", the code under "NSCode" (integer), the domain under "NSDomain"
// (text object) and the details under "NSUserInfo" (dictionary object, absent when empty). The
// underlying error detail is archived as a nested error object, so peers see an error there.

#include "common/archive/Archivable.h"

namespace common::archive {

class ArchivedError final : public Archivable {
public:
    explicit ArchivedError(Error error = {}) : error_(std::move(error)) {}

    const Error& error() const { return error_; }

    std::string_view archiveClassName() const override;
    void encode(Encoder& encoder) const override;
    Result<void> decode(Decoder& decoder) override;

private:
    Error error_;
};

}  // namespace common::archive
