#pragma once
// Test-side reading of trace files, written from the file format alone: the header chunk, each
// part's catalog (its procinfos and chunk-set entries) and its chunk sets, inflated, with the
// firehose chunks inside them.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "daemons/scrivd/test/TimesyncFiles.h"
#include "platform/traceruntime/Compression.h"

namespace scrivd::testing {

template <class T>
T le(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

struct ReadImage {
    std::uint64_t address = 0, size = 0;
    std::array<std::uint8_t, 16> uuid{};
};

struct ReadProcinfo {
    std::uint64_t procId = 0;
    std::uint32_t pidVersion = 0, euid = 0;
    std::int32_t pid = 0;
    std::vector<ReadImage> images;
};

struct ReadFirehoseChunk {
    std::uint64_t procId = 0;
    std::uint32_t pidVersion = 0;
    bool collapsed = false;
    std::vector<std::uint8_t> page;
};

struct ReadChunkSet {
    std::uint32_t algorithm = 0, uncompressedSize = 0;
    std::vector<std::uint8_t> data;
    std::vector<ReadFirehoseChunk> firehose;
};

struct ReadPart {
    std::uint32_t catalogSubtag = 0;
    std::vector<ReadProcinfo> procinfos;
    std::vector<ReadChunkSet> chunkSets;
};

struct ReadTraceFile {
    std::uint32_t headerTag = 0, headerLength = 0;
    std::uint8_t bootUuid[16] = {};
    std::int32_t writerPid = 0;
    std::string zoneName;
    std::vector<ReadPart> parts;
    bool wellFormed = false;
};

inline std::size_t pad8(std::size_t n) { return (n + 7) & ~std::size_t(7); }

// The payloads of a firehose page's records in order, within the page's used length.
inline std::vector<std::vector<std::uint8_t>> recordPayloads(const std::vector<std::uint8_t>& page) {
    std::vector<std::vector<std::uint8_t>> payloads;
    if (page.size() < 2) return payloads;
    const std::size_t end = std::min<std::size_t>(page.size(), le<std::uint16_t>(page.data()));
    for (std::size_t at = 16; at + 24 <= end;) {
        const std::size_t length = le<std::uint16_t>(&page[at + 22]);
        if (length == 0 || at + 24 + length > page.size()) break;
        payloads.emplace_back(page.begin() + static_cast<long>(at + 24), page.begin() + static_cast<long>(at + 24 + length));
        at += pad8(24 + length);
    }
    return payloads;
}

inline std::vector<ReadFirehoseChunk> firehoseChunksIn(const std::vector<std::uint8_t>& data) {
    std::vector<ReadFirehoseChunk> out;
    for (std::size_t at = 0; at + 16 <= data.size();) {
        const std::uint32_t tag = le<std::uint32_t>(&data[at]);
        const std::uint64_t length = le<std::uint64_t>(&data[at + 8]);
        if (length > data.size() - at - 16) break;
        if (tag == 0x6001 && length >= 16) {
            ReadFirehoseChunk c;
            c.procId = le<std::uint64_t>(&data[at + 16]);
            c.pidVersion = le<std::uint32_t>(&data[at + 24]);
            c.collapsed = data[at + 29] != 0;
            c.page.assign(data.begin() + static_cast<long>(at + 32), data.begin() + static_cast<long>(at + 16 + length));
            out.push_back(std::move(c));
        }
        at += pad8(16 + length);
    }
    return out;
}

inline ReadTraceFile readTraceFile(const std::filesystem::path& path) {
    ReadTraceFile file;
    const auto bytes = fileBytes(path);
    if (bytes.size() < 224) return file;
    file.headerTag = le<std::uint32_t>(&bytes[0]);
    file.headerLength = static_cast<std::uint32_t>(le<std::uint64_t>(&bytes[8]));
    std::memcpy(file.bootUuid, &bytes[144], 16);
    file.writerPid = le<std::int32_t>(&bytes[160]);
    file.zoneName.assign(reinterpret_cast<const char*>(&bytes[176]), strnlen(reinterpret_cast<const char*>(&bytes[176]), 48));
    std::size_t at = 224;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pendingEntries;  // algorithm, uncompressed size
    while (at + 16 <= bytes.size()) {
        const std::uint8_t* c = &bytes[at];
        const std::uint32_t tag = le<std::uint32_t>(c);
        const std::uint64_t length = le<std::uint64_t>(c + 8);
        if (length > bytes.size() - at - 16) return file;
        if (tag == 0x600b) {
            ReadPart part;
            part.catalogSubtag = le<std::uint32_t>(c + 4);
            const std::size_t procs = le<std::uint16_t>(c + 18), procCount = le<std::uint16_t>(c + 20),
                              sets = le<std::uint16_t>(c + 22), setCount = le<std::uint16_t>(c + 24);
            const std::size_t uuidTable = le<std::uint16_t>(c + 16);
            std::size_t p = 40 + procs;
            for (std::size_t i = 0; i < procCount; ++i) {
                ReadProcinfo info;
                info.procId = le<std::uint64_t>(c + p + 8);
                info.pidVersion = le<std::uint32_t>(c + p + 16);
                info.pid = le<std::int32_t>(c + p + 20);
                info.euid = le<std::uint32_t>(c + p + 24);
                const std::uint64_t images = le<std::uint64_t>(c + p + 32);
                for (std::uint64_t i = 0; i < images; ++i) {
                    const std::uint8_t* u = c + p + 40 + 16 * i;
                    ReadImage image;
                    image.size = le<std::uint64_t>(u);
                    image.address = le<std::uint32_t>(u + 10) | (std::uint64_t(le<std::uint16_t>(u + 14)) << 32);
                    const std::size_t index = le<std::uint16_t>(u + 8);
                    if (index < uuidTable / 16) std::memcpy(image.uuid.data(), c + 40 + 16 * index, 16);
                    info.images.push_back(image);
                }
                const std::uint64_t subsystems = le<std::uint64_t>(c + p + 40 + 16 * images);
                p += pad8(40 + 16 * images + 8 + 6 * subsystems);
                part.procinfos.push_back(info);
            }
            std::size_t e = 40 + sets;
            pendingEntries.clear();
            for (std::size_t i = 0; i < setCount; ++i) {
                const std::uint32_t size = le<std::uint32_t>(c + e + 16), algorithm = le<std::uint32_t>(c + e + 20);
                const std::uint32_t indexes = le<std::uint32_t>(c + e + 24);
                const std::uint32_t offsets = le<std::uint32_t>(c + e + 28 + 2 * indexes);
                e += pad8(28 + 2 * indexes + 4 + 2 * offsets);
                pendingEntries.emplace_back(algorithm, size);
            }
            file.parts.push_back(std::move(part));
        } else if (tag == 0x600d) {
            if (file.parts.empty()) return file;
            ReadPart& part = file.parts.back();
            const std::size_t index = part.chunkSets.size();
            if (index >= pendingEntries.size()) return file;
            ReadChunkSet set;
            set.algorithm = pendingEntries[index].first;
            set.uncompressedSize = pendingEntries[index].second;
            set.data.resize(set.uncompressedSize);
            if (set.algorithm == 0x100) {
                if (platform::traceruntime::decodeBuffer(set.data.data(), set.data.size(), c + 16, length) != set.uncompressedSize)
                    return file;
            } else {
                set.data.assign(c + 16, c + 16 + length);
            }
            set.firehose = firehoseChunksIn(set.data);
            part.chunkSets.push_back(std::move(set));
        } else {
            return file;
        }
        at += pad8(16 + length);
    }
    file.wellFormed = at == bytes.size() && file.headerTag == 0x1000 && file.headerLength == 208;
    return file;
}

}  // namespace scrivd::testing
