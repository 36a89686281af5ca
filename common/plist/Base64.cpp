/*
 * Converts bytes to base64 and back. Encoding takes three bytes at a time as four 6-bit indexes
 * into the alphabet. Decoding looks up each character in a table built at compile time, collects
 * the 6-bit values in an accumulator and emits three bytes for every four of them.
 */
#include "common/plist/Base64.h"

#include <array>

namespace common::plist {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// The markers lie above 63, so they cannot be mistaken for a 6-bit value.
constexpr std::uint8_t kInvalid = 0xff;
constexpr std::uint8_t kSpace = 0xfe;
constexpr std::uint8_t kPad = 0xfd;

constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
    std::array<std::uint8_t, 256> t{};
    for (auto& e : t) e = kInvalid;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    for (char c : {' ', '\t', '\n', '\r', '\f', '\v'}) t[static_cast<unsigned char>(c)] = kSpace;
    t['='] = kPad;
    return t;
}

constexpr std::array<std::uint8_t, 256> kDecode = makeDecodeTable();

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Exact output size: each started group of three bytes takes four characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[n >> 18];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    // One or two bytes remain and are padded with zero bits: 0xff gives indexes 63 and 48, hence
    // "/w==".
    if (std::size_t rest = bytes.size() - i) {
        std::uint32_t n = bytes[i] << 16;
        if (rest == 2) n |= bytes[i + 1] << 8;
        out += kAlphabet[n >> 18];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t acc = 0;
    int sextets = 0;
    int pads = 0;
    for (char c : text) {
        // The cast keeps bytes above 0x7F from becoming negative indexes.
        std::uint8_t d = kDecode[static_cast<unsigned char>(c)];
        if (d == kSpace) continue;
        if (d == kInvalid) return std::nullopt;
        if (d == kPad) {
            // Padding completes the last quantum and nothing but more padding may follow it.
            if (sextets < 2) return std::nullopt;
            ++pads;
            // Refuses excess padding: "AAE=" reaches 3 + 1, while "AAE==" would reach 5.
            if (sextets + pads > 4) return std::nullopt;
            continue;
        }
        if (pads) return std::nullopt;
        acc = (acc << 6) | d;
        if (++sextets == 4) {
            out.push_back(static_cast<std::uint8_t>(acc >> 16));
            out.push_back(static_cast<std::uint8_t>(acc >> 8));
            out.push_back(static_cast<std::uint8_t>(acc));
            acc = 0;
            sextets = 0;
        }
    }
    // Padding may be left out entirely, but once begun it must complete the group, so "AA=" is
    // refused.
    if (pads && sextets + pads != 4) return std::nullopt;
    switch (sextets) {
    case 0: break;
    // Six bits cannot make up a byte.
    case 1: return std::nullopt;
    case 2: out.push_back(static_cast<std::uint8_t>(acc >> 4)); break;
    // Three values hold 18 bits, two bytes and two spare bits that are dropped: "AAE" accumulates
    // 4, giving 0 and 1.
    case 3:
        out.push_back(static_cast<std::uint8_t>(acc >> 10));
        out.push_back(static_cast<std::uint8_t>(acc >> 2));
        break;
    }
    return out;
}

}  // namespace common::plist
