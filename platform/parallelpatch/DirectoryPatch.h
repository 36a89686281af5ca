#pragma once
// The parallel compression library's directory patch, as the installer calls it: the output
// directory is built from the input directory and a patch file. Our patch format is a pax
// archive whose members, applied in archive order, are
//   "remove"          text, one relative path a line: that entry (a whole tree for a folder)
//                     is removed from the output;
//   "files/<path>"    a regular file, a folder or a symbolic link, with its mode, written into
//                     the output in place of what is there;
//   "patches/<path>"  a BSDIFF40 patch (bsdiff 4) that turns the input's file at <path> into
//                     the output's, which keeps the input file's mode.
// Before the members, the output gets a copy of every entry of the input that it does not
// hold yet (what the output already holds wins). Every path is relative, without ".", ".."
// or empty components, and is reached beneath the output's descriptor, so no member writes
// outside it; set-id bits and owners are never restored. A BSDIFF40 patch is held to its
// declared new size: a record writing past it, an output of another size and lengths with bit
// 63 set are refused.

#include <cstdint>
#include <optional>
#include <string>

#include "common/core/Error.h"

namespace platform::parallelpatch {

struct DirectoryPatchParameters {
    std::string inDirectory;   // device path of the input tree, only read
    std::string outDirectory;  // device path of the output tree, made when missing
    std::string patchFile;     // device path of the patch
    std::uint32_t options = 0;  // the caller's option word; this implementation has none
    std::optional<common::Error>* error = nullptr;  // set on failure
};

// 0 on success; otherwise non-zero with the reason in *parameters.error.
int DirectoryPatch(const DirectoryPatchParameters& parameters);

}  // namespace platform::parallelpatch
