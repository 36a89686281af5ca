/*
 * Compares, sorts, parses and stores sequence numbers that wrap at 32 bits, so that a small number
 * reached after the wrap still counts as newer than the large ones before it.
 */
#include "daemons/tiklotimekitd/YTKDSequence.h"

#include <algorithm>
#include <cstdlib>

#include "common/fs/Directory.h"
#include "platform/clockface/Logging.h"

namespace tiklotimekitd {

bool isOlder(SeqId a, SeqId b) {
    if (a == b) return false;
    SeqId d = a > b ? a - b : b - a;
    // With a = 0xFFFFFFFF and b = 1 the distance is 0xFFFFFFFE, past the limit, so a > b decides
    // and a is the older one.
    return d < 0x7FFFFFFFu ? a < b : a > b;
}

SeqId parseSequenceText(std::string_view text) {
    std::string copy(text);
    return static_cast<SeqId>(std::strtoull(copy.c_str(), nullptr, 10));
}

std::string sequenceText(SeqId s) { return std::to_string(s); }

SeqId readSequenceFile(const common::fs::Directory& directory, std::string_view relative) {
    auto bytes = directory.readFile(relative, 4096);
    if (!bytes) return 0;
    return parseSequenceText(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

void writeSequenceFile(const common::fs::Directory& directory, std::string_view relative, SeqId s) {
    if (auto written = directory.writeFileAtomically(relative, sequenceText(s), 0644); !written)
        platform::clockface::logFor(platform::clockface::LogDomain::StoreFiles)
            .error("cannot write %{public}s: %@", std::string(relative), written.error());
}

void sortAfter(std::vector<SeqId>& seqIds, SeqId from) {
    // The subtraction wraps as well: from 0xFFFFFFFE, the value 0xFFFFFFFF lies at distance 1 and
    // the value 2 at distance 4, so 2 sorts last.
    std::sort(seqIds.begin(), seqIds.end(), [from](SeqId a, SeqId b) { return SeqId(a - from) < SeqId(b - from); });
}

}  // namespace tiklotimekitd
