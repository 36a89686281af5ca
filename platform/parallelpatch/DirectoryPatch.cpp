/*
 * The output is built in two passes: copyMissing fills in what it lacks from the input, then
 * applyMember carries out the archive's members in order. Old bytes for a binary patch come from
 * the input tree, so neither an earlier member nor a file already in the output changes the base.
 * Members act directly on the output, so a failure part-way leaves the earlier ones applied.
 * Errors pass up as Results until DirectoryPatch turns them into a return code.
 */
#include "platform/parallelpatch/DirectoryPatch.h"

#include <archive.h>
#include <archive_entry.h>
#include <bzlib.h>
#include <sys/stat.h>

#include <memory>
#include <span>
#include <sstream>
#include <string_view>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Directory.h"

namespace platform::parallelpatch {

namespace {

using common::Bytes;
using common::Result;
using common::fs::Directory;

// 1 GiB, the most that is read for one input file or one archive member; both are held whole in
// memory.
constexpr std::size_t kMemberLimit = std::size_t(1) << 30;

common::Error patchError(std::string what) { return common::Error(common::PlatformError::Malformed, "directory patch: " + std::move(what)); }

// Relative, without ".", ".." or empty components.
bool isTreePath(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    std::size_t start = 0;
    // The bound is <= so that a trailing slash is noticed: for "a/" the second round starts at 2,
    // the size, and checks the empty component after the slash.
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        if (!common::fs::isSinglePathComponent(path.substr(start, slash - start))) return false;
        start = slash + 1;
    }
    return true;
}

std::string parentOf(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

// ---- BSDIFF40 ----

// Sign and magnitude, little-endian. A length with the sign bit set is refused (even a
// negative zero); only seeks go backwards.
std::int64_t offtin(const std::uint8_t* p) {
    // The top bit of byte 7 is the sign and the other 63 bits are the magnitude, so this is not
    // two's complement: 05 00 00 00 00 00 00 80 reads as -5.
    std::uint64_t value = p[7] & 0x7F;
    for (int i = 6; i >= 0; --i) value = (value << 8) | p[i];
    return (p[7] & 0x80) ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
}
// Looks at the raw byte because offtin turns a negative zero into plain 0, which a test of the
// decoded number would accept.
bool isLength(const std::uint8_t* p) { return (p[7] & 0x80) == 0; }

// Unpacks one bzip2 stream in steps of 65536 bytes and checks the limit after each, so a small
// input that expands hugely is stopped at most one step past the limit.
Result<Bytes> decompress(std::span<const std::uint8_t> in, std::uint64_t limit) {
    bz_stream stream{};
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) return common::fail(patchError("cannot start bzip2"));
    std::unique_ptr<bz_stream, void (*)(bz_stream*)> ending(&stream, [](bz_stream* s) { BZ2_bzDecompressEnd(s); });
    Bytes out;
    stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
    stream.avail_in = static_cast<unsigned>(in.size());
    for (;;) {
        const std::size_t used = out.size();
        out.resize(used + 65536);
        // Set again in each round, since the resize may have moved the buffer.
        stream.next_out = reinterpret_cast<char*>(out.data() + used);
        stream.avail_out = 65536;
        const int status = BZ2_bzDecompress(&stream);
        // Cuts the buffer back to what was produced: with 60000 bytes of room left, 5536 of the
        // step are kept.
        out.resize(used + 65536 - stream.avail_out);
        if (out.size() > limit) return common::fail(patchError("a section is larger than its patch allows"));
        if (status == BZ_STREAM_END) return out;
        // With no input left and room still in the output, the stream has been cut short and
        // another round would make no progress. A full output is different: more may be pending,
        // so the loop goes on.
        if (status != BZ_OK || (stream.avail_in == 0 && stream.avail_out != 0)) return common::fail(patchError("a section is not bzip2"));
    }
}

// Rebuilds the new file from control records of three numbers: add that many difference bytes to
// the old bytes, copy that many extra bytes, then move the old position. The header gives packed
// lengths for the control and difference sections; the extra section takes whatever follows them.
Result<Bytes> applyBsdiff(const Bytes& old, const Bytes& patch) {
    if (patch.size() < 32 || std::string_view(reinterpret_cast<const char*>(patch.data()), 8) != "BSDIFF40")
        return common::fail(patchError("not a BSDIFF40 patch"));
    const std::int64_t controlLength = offtin(patch.data() + 8), differenceLength = offtin(patch.data() + 16),
                       newSize = offtin(patch.data() + 24);
    // The sign checks come first, so both lengths are below 2^63 and their unsigned sum cannot
    // wrap. The size check above keeps patch.size() - 32 from going below zero.
    if (!isLength(patch.data() + 8) || !isLength(patch.data() + 16) || !isLength(patch.data() + 24) ||
        static_cast<std::uint64_t>(controlLength) + static_cast<std::uint64_t>(differenceLength) > patch.size() - 32)
        return common::fail(patchError("bad header lengths"));
    const std::span<const std::uint8_t> body(patch.data() + 32, patch.size() - 32);
    const auto size = static_cast<std::uint64_t>(newSize);
    // Each record writes at least one byte or the patch cannot end, so the control section is
    // bounded by the new size as well.
    TRY_ASSIGN(Bytes control, decompress(body.subspan(0, static_cast<std::size_t>(controlLength)), 24 * (size + 1)));
    TRY_ASSIGN(Bytes difference, decompress(body.subspan(static_cast<std::size_t>(controlLength), static_cast<std::size_t>(differenceLength)), size));
    TRY_ASSIGN(Bytes extra, decompress(body.subspan(static_cast<std::size_t>(controlLength + differenceLength)), size));
    Bytes out(static_cast<std::size_t>(size));
    std::uint64_t newPos = 0, controlPos = 0, differencePos = 0, extraPos = 0;
    std::int64_t oldPos = 0;
    // Ends when the new size is reached, so later records are not read and an empty result needs
    // none. A record that writes nothing still uses up 24 control bytes, so the loop cannot run
    // forever.
    while (newPos < size) {
        if (controlPos + 24 > control.size()) return common::fail(patchError("the control section ends early"));
        const std::int64_t add = offtin(control.data() + controlPos), copy = offtin(control.data() + controlPos + 8),
                           seek = offtin(control.data() + controlPos + 16);
        controlPos += 24;
        // controlPos has already moved on, so -24 and -16 point back at the add and copy lengths.
        // The seek is left out because it may be negative.
        if (!isLength(control.data() + controlPos - 24) || !isLength(control.data() + controlPos - 16))
            return common::fail(patchError("a negative length"));
        const auto addLength = static_cast<std::uint64_t>(add), copyLength = static_cast<std::uint64_t>(copy);
        // newPos never exceeds size, so the subtraction cannot wrap, whereas newPos + addLength
        // could for a huge length.
        if (addLength > size - newPos || differencePos + addLength > difference.size())
            return common::fail(patchError("a record writes past the new size"));
        for (std::uint64_t i = 0; i < addLength; ++i) {
            const std::int64_t from = oldPos + static_cast<std::int64_t>(i);
            // A seek can put the old position before the start or past the end of the old file;
            // such bytes count as 0 and the difference byte is stored unchanged.
            const std::uint8_t base = from >= 0 && static_cast<std::uint64_t>(from) < old.size() ? old[static_cast<std::size_t>(from)] : 0;
            // The sum wraps modulo 256, which is how a byte gets smaller: 255 + 'b' (98) gives 'a'
            // (97).
            out[static_cast<std::size_t>(newPos + i)] = static_cast<std::uint8_t>(difference[static_cast<std::size_t>(differencePos + i)] + base);
        }
        newPos += addLength;
        differencePos += addLength;
        oldPos += add;
        if (copyLength > size - newPos || extraPos + copyLength > extra.size())
            return common::fail(patchError("a record writes past the new size"));
        std::copy_n(extra.begin() + static_cast<std::ptrdiff_t>(extraPos), copyLength, out.begin() + static_cast<std::ptrdiff_t>(newPos));
        newPos += copyLength;
        extraPos += copyLength;
        // The seek counts from the end of the added run: starting at 0, the record (4, 0, -2)
        // leaves the old position at 2.
        oldPos += seek;
    }
    return out;
}

// ---- Trees ----

mode_t permissionsOf(mode_t mode) { return mode & 0777; }

// Copies what the output lacks of the input's folder at `relative`.
Result<void> copyMissing(const Directory& in, const Directory& out, const std::string& relative) {
    TRY_ASSIGN(std::vector<std::string> names, in.list(relative));
    for (const std::string& name : names) {
        const std::string path = relative.empty() ? name : relative + "/" + name;
        TRY_ASSIGN(struct ::stat st, in.status(path));
        const bool present = out.exists(path);
        if (S_ISDIR(st.st_mode)) {
            if (!present) TRY(out.makeDirectories(path, permissionsOf(st.st_mode)));
            // Runs for a folder just made and for one already there, so the two trees merge. If
            // the output holds something else under this name, the input's whole subtree is
            // skipped.
            if (out.isDirectory(path)) TRY(copyMissing(in, out, path));
        } else if (present) {
            continue;
        } else if (S_ISREG(st.st_mode)) {
            TRY_ASSIGN(Bytes bytes, in.readFile(path, kMemberLimit));
            TRY(out.writeFileAtomically(path, bytes, permissionsOf(st.st_mode)));
        } else if (S_ISLNK(st.st_mode)) {
            // The link is copied with its target text unchanged and is not followed.
            const auto target = in.readSymlink(path);
            if (!target) return common::fail(patchError("cannot read the link " + path));
            TRY(out.createSymlink(path, *target));
        } else {
            return common::fail(patchError("the input holds a special file at " + path));
        }
    }
    return {};
}

Result<Bytes> memberData(archive* reader) {
    Bytes data;
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) return data;
        // Statuses at or above ARCHIVE_WARN still deliver data and are accepted. The error string
        // can be null, hence the fallback text.
        if (status < ARCHIVE_WARN) return common::fail(patchError(archive_error_string(reader) ? archive_error_string(reader) : "unreadable"));
        if (offset < 0 || static_cast<std::uint64_t>(offset) + size > kMemberLimit) return common::fail(patchError("a member is too large"));
        // Blocks are placed by their offset and not simply appended, so a gap in a sparse member
        // stays filled with zeros.
        if (data.size() < static_cast<std::size_t>(offset) + size) data.resize(static_cast<std::size_t>(offset) + size);
        std::copy_n(static_cast<const std::uint8_t*>(block), size, data.begin() + offset);
    }
}

Result<void> applyMember(archive* reader, archive_entry* entry, const Directory& in, const Directory& out) {
    std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    // Archivers end a folder's name with "/".
    if (archive_entry_filetype(entry) == AE_IFDIR && name.ends_with('/')) name.pop_back();
    if (name == "remove") {
        TRY_ASSIGN(Bytes list, memberData(reader));
        std::istringstream lines(std::string(list.begin(), list.end()));
        for (std::string line; std::getline(lines, line);) {
            if (line.empty()) continue;
            // Each line is checked just before its own removal, so lines ahead of a bad one have
            // already taken effect.
            if (!isTreePath(line)) return common::fail(patchError("a removal outside the tree: " + line));
            TRY(out.remove(line));
        }
        return {};
    }
    const bool whole = name.starts_with("files/"), patched = name.starts_with("patches/");
    // 6 and 8 are the lengths of the two prefixes. "files//x" leaves "/x", which isTreePath
    // refuses because of the leading slash.
    const std::string path = name.substr(whole ? 6 : patched ? 8 : 0);
    if ((!whole && !patched) || !isTreePath(path)) return common::fail(patchError("a member outside the tree: " + name));
    // A member may come before its folder's own entry, or without one; a later folder entry still
    // sets the mode.
    if (!parentOf(path).empty()) TRY(out.makeDirectories(parentOf(path)));
    const mode_t type = archive_entry_filetype(entry);
    if (patched) {
        if (type != AE_IFREG) return common::fail(patchError("a patch that is not a file: " + name));
        TRY_ASSIGN(struct ::stat st, in.status(path));
        if (!S_ISREG(st.st_mode)) return common::fail(patchError("nothing to patch at " + path));
        TRY_ASSIGN(Bytes old, in.readFile(path, kMemberLimit));
        TRY_ASSIGN(Bytes patch, memberData(reader));
        TRY_ASSIGN(Bytes updated, applyBsdiff(old, patch));
        return out.writeFileAtomically(path, updated, permissionsOf(st.st_mode));
    }
    // Only the permission bits are kept, and a mode of 0 is taken as unset: 0755 for a folder,
    // 0644 for a file.
    const mode_t mode = permissionsOf(archive_entry_perm(entry));
    switch (type) {
    case AE_IFDIR:
        // A folder already there keeps its contents; anything else under the name is removed
        // first.
        if (!out.isDirectory(path)) TRY(out.remove(path));
        TRY(out.makeDirectories(path, mode ? mode : 0755));
        // Needed for a folder that already existed, such as one made by copyMissing with the
        // input's mode.
        return out.setMode(path, mode ? mode : 0755);
    case AE_IFREG: {
        // The data is read before a folder in the way is removed, so an unreadable member does not
        // cost the output that folder.
        TRY_ASSIGN(Bytes data, memberData(reader));
        if (out.isDirectory(path)) TRY(out.remove(path));
        return out.writeFileAtomically(path, data, mode ? mode : 0644);
    }
    case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        if (!target) return common::fail(patchError("a link without a target: " + name));
        // A symbolic link cannot be created over an existing name.
        TRY(out.remove(path));
        return out.createSymlink(path, target);
    }
    default: return common::fail(patchError("a member of another kind: " + name));
    }
}

Result<void> patchDirectory(const DirectoryPatchParameters& p) {
    TRY_ASSIGN(Directory in, Directory::open(common::fs::hostPath(p.inDirectory)));
    TRY_ASSIGN(Directory out, Directory::open(common::fs::hostPath(p.outDirectory), Directory::Create::Yes));
    // Must come before the members: if a removal ran first, the copy would bring the removed entry
    // back.
    TRY(copyMissing(in, out, ""));
    std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
    // Only tar is enabled and no compression filter, so a compressed archive is refused.
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), common::fs::hostPath(p.patchFile).c_str(), 65536) != ARCHIVE_OK)
        return common::fail(patchError(std::string("cannot open the patch: ") + archive_error_string(reader.get())));
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) return {};
        if (status < ARCHIVE_WARN) return common::fail(patchError(archive_error_string(reader.get()) ? archive_error_string(reader.get()) : "unreadable"));
        // libarchive keeps a hard link's target apart from the file type, so the switch in
        // applyMember would not catch it.
        if (archive_entry_hardlink(entry)) return common::fail(patchError("a hard link member"));
        TRY(applyMember(reader.get(), entry, in, out));
    }
}

}  // namespace

int DirectoryPatch(const DirectoryPatchParameters& parameters) {
    auto patched = patchDirectory(parameters);
    if (patched) return 0;
    if (parameters.error) *parameters.error = patched.error();
    return 1;
}

}  // namespace platform::parallelpatch
