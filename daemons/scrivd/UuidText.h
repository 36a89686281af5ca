#pragma once
// The UUID text database "/private/var/db/uuidtext": one file per image UUID with the image's
// string sections and its path, written complete under a temporary name and renamed into
// place on the harvest queue; harvest requests from the client contexts, the admin service
// and start-up; and its purge of files nothing needs any more.

#include <sys/uio.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/value/Value.h"
#include "daemons/scrivd/StorePaths.h"
#include "platform/dispatch/Queue.h"

namespace scrivd {

inline constexpr std::uint32_t kUuidTextMagic = 0x66778899, kUuidTextMajor = 2, kUuidTextMinor = 1;
inline constexpr const char* kBootAttribute = "user.com.tamsor.uuiddb.boot-uuid";

struct UuidTextRequest {
    UuidBytes uuid{};
    std::string path;  // the image's device path; empty when none
    // The image's sections as its process sent them (the events service); none: read the file.
    std::optional<std::array<common::Bytes, 3>> sections;
    bool bootMark = false;   // only mark an existing file with the current boot
    bool container = false;  // the file's first usable slice, filed under `uuid`
    bool kernel = false;     // the kernel's or a kernel extension's UUID
};

// A request for an image's file, from its path when one is given.
inline UuidTextRequest imageRequest(const UuidBytes& uuid, std::string path = {}, bool container = false) {
    UuidTextRequest request;
    request.uuid = uuid;
    request.path = std::move(path);
    request.container = container;
    return request;
}

// At start-up: the harvest queue, and the loaded kernel extensions' files marked for this boot.
void uuidTextStart();
platform::Queue& harvestQueue();

// From any thread; returns at once when the file exists (its times refreshed), else the work
// runs on the harvest queue.
void uuidTextHarvest(UuidTextRequest request);
// One file of `kind` (1, 2 or 3) in one gather write, visible only complete; 0 or an error number.
int uuidTextWrite(const char* root, const UuidBytes& uuid, int kind, std::span<const iovec> pieces);
// Deletes every file no stored trace file, connected process, this boot or the last day needs,
// and whatever does not belong in the tree; the bytes freed. From any thread.
std::uint64_t uuidTextPurge();

}  // namespace scrivd
