/*
 * Runs raw bytes through a new protocol parser for each input, so no parser state carries over.
 * The two entry points differ only in the framing they choose before sharing one parse loop.
 */
#include "daemons/zepd/fuzz/ParserFuzzBodies.h"

#include <span>

#include "daemons/zepd/protocol/ZEPProtocolParser.h"

namespace zepd::fuzz {
namespace {

void parseAll(ZEPProtocolParser& parser, const std::uint8_t* data, std::size_t size) {
    // Hostile frames are expected: keep the decoder's error lines off the output.
    static const bool quiet = [] {
        // The callback is set on the class, so once per process is enough.
        zepnpack::Decoder::setErrorReportCallback([](zepnpack::Decoder&, void*) {});
        return true;
    }();
    (void)quiet;
    std::size_t messages = 0;
    parser.parseMessages(std::span(data, size), [&](common::Dictionary&& parameters) {
        messages += parameters.size();
    });
}

}  // namespace

void parseSerial(const std::uint8_t* data, std::size_t size) {
    ZEPProtocolParser parser;
    parseAll(parser, data, size);
}

void parsePacked(const std::uint8_t* data, std::size_t size) {
    ZEPProtocolParser parser;
    // Must come before parsing, since it selects the framing.
    parser.setIsPackedFormat(true, 0, 0);
    parseAll(parser, data, size);
}

}  // namespace zepd::fuzz
