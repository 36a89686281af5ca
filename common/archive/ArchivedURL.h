#pragma once
// A URL: "NSURL", its text under "NS.relative" and its base URL under "NS.base" (null for an
// absolute URL, the only kind this system archives). File URLs are "file://" and the path.

#include <optional>
#include <string>

#include "common/archive/Archivable.h"

namespace common::archive {

class ArchivedURL final : public Archivable {
public:
    explicit ArchivedURL(std::string text = {}) : text_(std::move(text)) {}
    // The file URL of an absolute path.
    static ArchivedURL fileURL(std::string_view path);

    const std::string& text() const { return text_; }
    // The path of a file URL; none for another scheme.
    std::optional<std::string> filePath() const;

    std::string_view archiveClassName() const override;
    void encode(Encoder& encoder) const override;
    Result<void> decode(Decoder& decoder) override;

private:
    std::string text_;
};

}  // namespace common::archive
