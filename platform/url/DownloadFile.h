#pragma once
// The file a download fills: "<destination>.download" beside the destination, holding the
// server's validator (strong ETag, else Last-Modified) in an extended attribute, so a later
// download of the same destination resumes where this one stopped. Internal to URL loading.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/core/Fd.h"
#include "common/core/Result.h"
#include "platform/url/URLRequest.h"

namespace platform::url::detail {

class DownloadFile {
public:
    // Opens (or makes) the partial file of `destination`, a device path whose folder exists.
    static common::Result<DownloadFile> open(const std::string& destination);

    struct ResumePoint {
        std::uint64_t offset = 0;
        std::string validator;
    };
    // What the partial file holds, when it can be resumed.
    std::optional<ResumePoint> resumePoint() const;

    // The response's headers decide where its body goes: a 206 that continues at the resume
    // point appends; any other success starts the file over. Fails (and empties the file) for a
    // range that does not continue it.
    common::Result<void> begin(int statusCode, const Headers& headers);
    common::Result<void> write(std::span<const std::uint8_t> bytes);
    std::uint64_t size() const { return size_; }
    // Makes the body durable and moves it to the destination.
    common::Result<void> finish();

private:
    DownloadFile(common::UniqueFd directory, std::string name, common::UniqueFd file, std::uint64_t size,
                 std::optional<std::string> validator);
    common::Result<void> startOver(const Headers& headers);

    common::UniqueFd directory_;
    std::string name_;  // the destination's file name
    common::UniqueFd file_;
    std::uint64_t size_ = 0;
    std::optional<std::string> validator_;
};

}  // namespace platform::url::detail
