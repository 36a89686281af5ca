#include "platform/traceruntime/MachImages.h"

#include <cstring>
#include <string_view>

namespace platform::traceruntime {

namespace {

constexpr std::uint32_t kMagic32 = 0xfeedface, kMagic64 = 0xfeedfacf, kFatMagic = 0xcafebabe, kFatMagic64 = 0xcafebabf;
constexpr std::uint32_t kSegment32 = 0x1, kSegment64 = 0x19, kUuidCommand = 0x1b, kEncryption32 = 0x21, kEncryption64 = 0x2c;

template <class T>
T little(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::uint32_t big32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint64_t big64(const std::uint8_t* p) { return std::uint64_t(big32(p)) << 32 | big32(p + 4); }

std::string_view fixedName(const std::uint8_t* p) {
    const char* text = reinterpret_cast<const char*>(p);
    return std::string_view(text, strnlen(text, 16));
}

// The string sections of one segment command (`wide`: 64-bit layout).
void readSections(std::span<const std::uint8_t> command, bool wide, ImageInformation& info) {
    const std::size_t head = wide ? 72 : 56, each = wide ? 80 : 68;
    if (command.size() < head || fixedName(command.data() + 8) != "__TEXT") return;
    const std::uint32_t count = little<std::uint32_t>(command.data() + (wide ? 64 : 48));
    for (std::uint32_t i = 0; i < count && head + (i + 1) * std::size_t(each) <= command.size(); ++i) {
        const std::uint8_t* s = command.data() + head + i * std::size_t(each);
        if (fixedName(s + 16) != "__TEXT") continue;
        const std::uint64_t size = wide ? little<std::uint64_t>(s + 40) : little<std::uint32_t>(s + 36);
        const std::uint32_t offset = little<std::uint32_t>(s + (wide ? 48 : 40));
        for (std::size_t n = 0; n < kStringSectionNames.size(); ++n)
            if (fixedName(s) == kStringSectionNames[n] && size <= UINT32_MAX)
                info.sections[n] = {offset, static_cast<std::uint32_t>(size)};
    }
}

}  // namespace

void forEachMachSlice(std::span<const std::uint8_t> file, const std::function<bool(std::span<const std::uint8_t>)>& visit) {
    if (file.size() < 8) return;
    const std::uint32_t magic = big32(file.data());
    if (magic != kFatMagic && magic != kFatMagic64) {
        const std::uint32_t thin = little<std::uint32_t>(file.data());
        if (thin == kMagic32 || thin == kMagic64) (void)visit(file);
        return;
    }
    const bool wide = magic == kFatMagic64;
    const std::size_t each = wide ? 32 : 20;
    const std::uint32_t count = big32(file.data() + 4);
    for (std::uint32_t i = 0; i < count && 8 + (i + 1) * each <= file.size(); ++i) {
        const std::uint8_t* arch = file.data() + 8 + i * each;
        const std::uint64_t offset = wide ? big64(arch + 8) : big32(arch + 8);
        const std::uint64_t size = wide ? big64(arch + 16) : big32(arch + 12);
        if (offset > file.size() || size > file.size() - offset) continue;
        if (!visit(file.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size)))) return;
    }
}

std::optional<ImageInformation> imageInformation(std::span<const std::uint8_t> slice) {
    if (slice.size() < 28) return std::nullopt;
    const std::uint32_t magic = little<std::uint32_t>(slice.data());
    if (magic != kMagic32 && magic != kMagic64) return std::nullopt;
    const bool wide = magic == kMagic64;
    const std::size_t header = wide ? 32 : 28;
    if (slice.size() < header) return std::nullopt;
    const std::uint32_t commands = little<std::uint32_t>(slice.data() + 16);
    ImageInformation info;
    bool hasUuid = false;
    std::size_t at = header;
    for (std::uint32_t i = 0; i < commands && at + 8 <= slice.size(); ++i) {
        const std::uint32_t cmd = little<std::uint32_t>(slice.data() + at), size = little<std::uint32_t>(slice.data() + at + 4);
        // A command smaller than its own head, or past the end, ends the walk.
        if (size < 8 || size > slice.size() - at) break;
        const std::span<const std::uint8_t> command = slice.subspan(at, size);
        if (cmd == kUuidCommand && size >= 24) {
            std::memcpy(info.uuid.data(), command.data() + 8, 16);
            hasUuid = true;
        } else if (cmd == kSegment64 || cmd == kSegment32) {
            readSections(command, cmd == kSegment64, info);
        } else if ((cmd == kEncryption32 || cmd == kEncryption64) && size >= 20 && little<std::uint32_t>(command.data() + 16) != 0) {
            info.flags |= 1;
        }
        at += size;
    }
    if (!hasUuid) return std::nullopt;
    // A section that does not lie inside the slice cannot be read from it.
    for (StringSection& s : info.sections)
        if (s.offset > slice.size() || s.size > slice.size() - s.offset) s = {};
    return info;
}

}  // namespace platform::traceruntime
