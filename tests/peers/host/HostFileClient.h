#pragma once
// The host's end of the file protocol (libs/fileconduit/FileConduitProtocol.h) on a connection
// to a file service: listing, status, whole-file download and upload in chunks, folders,
// removal and renaming. A refusal by the device fails with the reply's "Error" as the error's
// description (deviceErrorOf() reads it back).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "tests/peers/host/HostLinkConnection.h"

namespace peers::host {

struct RemoteFileStatus {
    std::string type;  // "File", "Directory", "Link", "Other"
    std::uint64_t size = 0;
    std::int64_t mode = 0;
};

class HostFileClient {
public:
    explicit HostFileClient(HostLinkConnection& link) : link_(link) {}

    common::Result<std::vector<std::string>> list(const std::string& path);
    common::Result<RemoteFileStatus> stat(const std::string& path);
    common::Result<common::Bytes> download(const std::string& path);
    // Streams the remote file into `sink` chunk by chunk (for large files).
    common::Result<std::uint64_t> download(const std::string& path, const std::function<void(std::span<const std::uint8_t>)>& sink,
                                           std::uint64_t chunk = 1 << 20);
    common::Result<void> upload(const std::string& path, std::span<const std::uint8_t> bytes);
    common::Result<void> makeDirectory(const std::string& path);
    common::Result<void> remove(const std::string& path);
    common::Result<void> rename(const std::string& from, const std::string& to);

    // One request and its reply; a reply with "Error" fails.
    common::Result<common::Value> request(const common::Value& message);

private:
    common::Result<std::int64_t> open(const std::string& path, const char* mode);
    common::Result<void> close(std::int64_t handle);

    HostLinkConnection& link_;
};

}  // namespace peers::host
