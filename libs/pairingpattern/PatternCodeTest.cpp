/*
 * Checks the coding layers against algebraic properties and hand-worked values: field products and
 * inverses, CRC remainders, repeat counts, the preamble and the first fountain coefficient. The
 * last test walks the fixed tables and verifies the balance the format relies on. The tests are
 * independent of each other.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "libs/pairingpattern/Gf256.h"
#include "libs/pairingpattern/PatternCode.h"
#include "libs/pairingpattern/PatternTables.h"

namespace {

using namespace pairingpattern;

TEST(Gf256Test, NibbleTablesMultiplyAndEveryElementHasAnInverse) {
    // 2 generates the field for 0x11D: its powers run through all 255 non-zero elements.
    std::set<int> seen;
    std::uint8_t x = 1;
    for (int i = 0; i < 255; ++i) {
        seen.insert(x);
        x = gf256::multiply(x, 2);
    }
    EXPECT_EQ(seen.size(), 255u);
    // 255 distinct values and a return to 1 show that the powers of 2 form one full cycle.
    EXPECT_EQ(x, 1);
    EXPECT_EQ(gf256::multiply(0x80, 2), 0x1D);
    // 0 is left out because it has no inverse; the convention that it gives 0 is checked
    // separately.
    for (int a = 1; a < 256; ++a) ASSERT_EQ(gf256::multiply(a, gf256::inverse(a)), 1) << a;
    EXPECT_EQ(gf256::inverse(0), 0);
}

TEST(PatternCodeTest, CrcIsTheRemainderOfTheMessage) {
    std::vector<std::uint8_t> zeros(880, 0);
    EXPECT_THAT(crcBits(zeros, kCrc32Generator), ::testing::Each(0));
    // A single one at the end leaves the generator's low coefficients, highest first.
    std::vector<std::uint8_t> one(10, 0);
    one.back() = 1;
    auto crc = crcBits(one, kCrc24Generator);
    std::vector<std::uint8_t> expected(kCrc24Generator.rbegin(), kCrc24Generator.rend());
    EXPECT_EQ(crc, expected);
    // Message followed by its check bits divides evenly.
    std::vector<std::uint8_t> message = {1, 0, 1, 1, 0, 0, 1, 1, 1, 0, 1};
    auto check = crcBits(message, kCrc32Generator);
    message.insert(message.end(), check.begin(), check.end());
    EXPECT_THAT(crcBits(message, kCrc32Generator), ::testing::Each(0));
}

TEST(PatternCodeTest, RepetitionDoublesThirtyBits) {
    auto counts = repetitionPattern(kCodeInputBits, kCodedAreaBits);
    // 924 / 149 gives rate 6, and 6 x 149 = 894 coded bits, which leaves 30 to be doubled.
    ASSERT_EQ(counts.size(), 894u);
    std::vector<std::size_t> doubled;
    std::size_t total = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        total += counts[i];
        if (counts[i] == 2) doubled.push_back(i);
    }
    EXPECT_EQ(total, kCodedAreaBits);
    // The step is 2235, so a doubling falls due about every 65536 / 2235 = 29.3 bits, hence gaps
    // of 29 and 30.
    EXPECT_THAT(doubled, ::testing::ElementsAre(30, 59, 88, 118, 147, 176, 206, 235, 264, 294, 323, 352, 382, 411,
                                                440, 470, 499, 528, 558, 587, 616, 646, 675, 704, 734, 763, 792, 822,
                                                851, 880));
    EXPECT_TRUE(repetitionPattern(149, 200).empty());    // rate 1
    EXPECT_TRUE(repetitionPattern(10, 1000).empty());    // rate 100
    EXPECT_TRUE(repetitionPattern(0, 924).empty());
}

TEST(PatternCodeTest, PreambleAndCoefficients) {
    auto preamble = preambleBits();
    // 25 + 13 ones.
    EXPECT_EQ(std::count(preamble.begin(), preamble.end(), 1), 38);
    // Both sides of the first two run boundaries: the ones start at 18 and end at 18 + 25 - 1 =
    // 42.
    EXPECT_EQ(preamble[17], 0);
    EXPECT_EQ(preamble[18], 1);
    EXPECT_EQ(preamble[42], 1);
    EXPECT_EQ(preamble[43], 0);
    CoefficientGenerator g(0);
    // With seed 0 the product vanishes, so the first draw is bits 16-23 of the increment alone,
    // 38.
    EXPECT_EQ(g.next(), static_cast<std::uint8_t>(2531011u >> 16));
}

TEST(PatternTablesTest, EveryFrameBitHasSixteenCellsHalfInverted) {
    std::vector<int> cells(kFrameBits), inverted(kFrameBits);
    for (std::uint16_t e : kCellMap) {
        // Only the ten index bits and the inversion flag may be set.
        ASSERT_EQ(e & ~0x7FF, 0);
        ++cells[e & kCellBitMask];
        if (e & kCellInvertedFlag) ++inverted[e & kCellBitMask];
    }
    // 16384 cells over 1024 bits average 16 anyway; this checks that no bit has more or fewer.
    EXPECT_THAT(cells, ::testing::Each(16));
    EXPECT_THAT(inverted, ::testing::Each(8));
    double sum = 0;
    for (float p : kPilot) sum += p;
    // The tolerance absorbs float rounding and is still below 0.01, the step between pilot values.
    EXPECT_NEAR(sum, 0.0, 1e-3);
}

}  // namespace
