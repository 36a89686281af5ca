// wrist-macho: writes a synthetic executable image for fixtures (never meant to run): a Mach-O
// file of one or more slices, each with the knobs a reader's faults need, or a host ELF image.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/CommandLine.h"
#include "common/fs/StateFile.h"
#include "libs/codefixtures/ExecutableImages.h"

namespace {

constexpr std::string_view kUsage =
    "usage: wrist-macho [--slice KNOBS]... [--fat] [--claim COUNT] -o OUT\n"
    "       wrist-macho --elf [--fill BYTE] [--size BYTES] -o OUT\n"
    "Writes a Mach-O file of the slices (a fat file for --fat or more than one slice), or an ELF\n"
    "file of this host's class and machine.\n"
    "KNOBS, comma-separated key=value: cputype, cpusubtype, filetype, signature (0/1),\n"
    "linkedit-after-signature (0/1), data-section NAME, pad-commands BYTES, signature-size BYTES,\n"
    "linkedit-size BYTES, code-byte BYTE, sdk-version PACKED.\n"
    "--claim COUNT: the fat header claims COUNT entries.\n";

bool number(std::string_view text, std::uint32_t* out) {
    const std::string s(text);
    char* end = nullptr;
    const unsigned long v = std::strtoul(s.c_str(), &end, 0);
    if (s.empty() || *end) return false;
    *out = static_cast<std::uint32_t>(v);
    return true;
}

bool parseSlice(std::string_view knobs, codefixtures::MachOSlice* slice, std::vector<std::string>* names) {
    while (!knobs.empty()) {
        const std::size_t comma = knobs.find(',');
        const std::string_view knob = knobs.substr(0, comma);
        knobs = comma == std::string_view::npos ? std::string_view() : knobs.substr(comma + 1);
        const std::size_t equals = knob.find('=');
        if (equals == std::string_view::npos) return false;
        const std::string_view key = knob.substr(0, equals), value = knob.substr(equals + 1);
        if (key == "data-section") {
            names->emplace_back(value);
            continue;
        }
        std::uint32_t n = 0;
        if (!number(value, &n)) return false;
        if (key == "cputype") slice->cputype = n;
        else if (key == "cpusubtype") slice->cpusubtype = n;
        else if (key == "filetype") slice->filetype = n;
        else if (key == "signature") slice->withSignature = n != 0;
        else if (key == "linkedit-after-signature") slice->linkeditAfterSignature = n != 0;
        else if (key == "pad-commands") slice->padCommandsTo = n;
        else if (key == "signature-size") slice->signatureSize = n;
        else if (key == "linkedit-size") slice->linkeditFileSize = n;
        else if (key == "code-byte") slice->codeByte = static_cast<std::uint8_t>(n);
        else if (key == "sdk-version") slice->sdkVersion = n;
        else return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (common::cli::wantsHelp(argc, argv)) return common::cli::printHelp(kUsage);
    std::vector<std::string> sliceKnobs;
    std::string out;
    bool fat = false, elf = false;
    std::uint32_t claim = 0, fill = 0x90, size = 4096;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--slice" && hasValue) sliceKnobs.emplace_back(argv[++i]);
        else if (arg == "--fat") fat = true;
        else if (arg == "--elf") elf = true;
        else if (arg == "--claim" && hasValue && number(argv[i + 1], &claim)) ++i;
        else if (arg == "--fill" && hasValue && number(argv[i + 1], &fill)) ++i;
        else if (arg == "--size" && hasValue && number(argv[i + 1], &size)) ++i;
        else if (arg == "-o" && hasValue) out = argv[++i];
        else return common::cli::usageError(kUsage);
    }
    if (out.empty() || (elf && !sliceKnobs.empty())) return common::cli::usageError(kUsage);

    common::Bytes image;
    if (elf) {
        image = codefixtures::hostElfImage(static_cast<std::uint8_t>(fill), size);
    } else {
        if (sliceKnobs.empty()) sliceKnobs.emplace_back();
        std::vector<common::Bytes> slices;
        std::vector<std::string> sectionNames;  // kept alive for the slices' name pointers
        sectionNames.reserve(sliceKnobs.size());
        for (const std::string& knobs : sliceKnobs) {
            codefixtures::MachOSlice slice;
            const std::size_t before = sectionNames.size();
            if (!parseSlice(knobs, &slice, &sectionNames)) return common::cli::usageError(kUsage);
            if (sectionNames.size() > before) slice.dataSection = sectionNames.back().c_str();
            slices.push_back(codefixtures::machOSlice(slice));
        }
        image = fat || slices.size() > 1 || claim ? codefixtures::fatFile(slices, claim) : slices.front();
    }
    if (auto written = common::fs::writeFileAtomically(out, image, 0755); !written) {
        std::fprintf(stderr, "wrist-macho: %s\n", written.error().description().c_str());
        return 1;
    }
    return 0;
}
