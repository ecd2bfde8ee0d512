/*
 * Checks the byte streams built for receipt printers, both raster receipts and the text test page.
 * Fixed cases compare a stream with one assembled by hand from the constants and band(). The
 * random test instead sends each stream through parse_raster, which throws on any departure from
 * the expected layout, and compares the recovered bitmap with the input. Both ways rest on the
 * same HEAD, FEED and CUT bytes.
 */
#include "tarvenel/device/escpos.hpp"

#include <gtest/gtest.h>

#include <random>

namespace tarvenel::device {
namespace {

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The values count upwards and wrap after 0xFF, so a shifted or misplaced byte shows. filled(72,
// 0xA0) runs from 0xA0 to 0xE7.
Bytes filled(std::size_t n, std::uint8_t first = 0) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i);
    return b;
}

// This opens a raster receipt only; the test page starts with a different last byte, 0x01, and so
// spells out its own opening.
const Bytes HEAD = {0x1B, 0x40, 0x1B, 0x61, 0x00};
const Bytes FEED = {0x1B, 0x64, 0x04};
const Bytes CUT = {0x1D, 0x56, 0x42, 0x00};

// Both sizes go low byte first: 256 rows are passed as 0x00, 0x01. The high byte of the width is
// fixed at zero, so this helper covers rows of up to 255 bytes.
Bytes band(std::uint8_t row_bytes, std::uint8_t rows_lo, std::uint8_t rows_hi, const Bytes& data) {
    return cat({{0x1D, 0x76, 0x30, 0x00, row_bytes, 0x00, rows_lo, rows_hi}, data});
}

TEST(EscposRaster, OneRowWithAndWithoutCut) {
    // 576 dots at eight to a byte make 72 bytes a row, which is the 0x48 in the band header.
    const Bytes row = filled(72, 0xA0);
    EXPECT_EQ(escpos_raster_receipt(row, 576, 1, true), cat({HEAD, band(0x48, 1, 0, row), FEED, CUT}));
    EXPECT_EQ(escpos_raster_receipt(row, 576, 1, false), cat({HEAD, band(0x48, 1, 0, row), FEED}));
}

TEST(EscposRaster, BandsOfAtMost256Rows) {
    struct Case {
        std::uint32_t rows;
        std::vector<std::uint32_t> bands;
    };
    // 256 sits exactly on the limit and must not be followed by an empty band; 257 must leave a
    // second band with a single row.
    for (const Case& c : {Case{600, {256, 256, 88}}, Case{256, {256}}, Case{257, {256, 1}}}) {
        // A row of 384 dots takes 48 bytes, the 0x30 passed to band() below.
        const Bytes data = filled(std::size_t{c.rows} * 48, 7);
        Bytes expected = HEAD;
        std::size_t at = 0;
        for (std::uint32_t n : c.bands) {
            const Bytes part(data.begin() + static_cast<std::ptrdiff_t>(at),
                             data.begin() + static_cast<std::ptrdiff_t>(at + n * 48));
            expected = cat(
                {expected, band(0x30, static_cast<std::uint8_t>(n & 0xFF), static_cast<std::uint8_t>(n >> 8), part)});
            at += n * 48;
        }
        expected = cat({expected, FEED});
        EXPECT_EQ(escpos_raster_receipt(data, 384, c.rows, false), expected) << c.rows << " rows";
    }
}

// The title line comes from the function itself, not from the lines passed in. An empty line still
// sends its line feed, and é stays the two bytes 0xC3 0xA9.
TEST(EscposTestPage, LinesGoOutAsTheirUtf8Bytes) {
    const std::string e_acute = "caf\xC3\xA9";
    const Bytes expected = cat({{0x1B, 0x40, 0x1B, 0x61, 0x01, 0x1B, 0x45, 0x01},
                                {'T', 'a', 'r', 'v', 'e', 'n', 'e', 'l', 0x0A, 0x1B, 0x45, 0x00},
                                {'c', 'a', 'f', 0xC3, 0xA9, 0x0A},
                                {0x0A},
                                {'8', '0', 0x0A},
                                {'x', 0x0A},
                                FEED});
    EXPECT_EQ(escpos_test_page({e_acute, "", "80", "x"}, false), expected);
    EXPECT_EQ(escpos_test_page({e_acute, "", "80", "x"}, true), cat({expected, CUT}));
}

// Reads a raster stream back the way a printer would: commands and the bitmap they carry.
struct Parsed {
    std::size_t row_bytes = 0;
    std::size_t rows = 0;
    Bytes bitmap;
    bool cut = false;
};

// Walks the stream with i as the read position: the opening, any number of bands, one feed, then
// at most one cut. A mismatch throws, which fails the running test.
Parsed parse_raster(const Bytes& s) {
    Parsed out;
    std::size_t i = 0;
    // Called before bytes are read or copied, so a stream that is cut short throws instead of
    // being read past its end.
    const auto need = [&](std::size_t n) {
        if (i + n > s.size()) throw std::runtime_error("stream ends inside a command");
    };
    const auto expect = [&](const Bytes& bytes) {
        need(bytes.size());
        if (!std::equal(bytes.begin(), bytes.end(), s.begin() + static_cast<std::ptrdiff_t>(i)))
            throw std::runtime_error("unexpected command at " + std::to_string(i));
        i += bytes.size();
    };
    expect(HEAD);
    bool fed = false;
    while (i < s.size()) {
        // After the feed only a cut may follow; a further band there is an error.
        if (fed) {
            expect(CUT);
            out.cut = true;
            break;
        }
        need(2);
        if (s[i] == 0x1D && s[i + 1] == 0x76) {
            expect({0x1D, 0x76, 0x30, 0x00});
            need(4);
            const std::size_t x = s[i] | (s[i + 1] << 8), y = s[i + 2] | (s[i + 3] << 8);
            i += 4;
            if (y == 0 || y > 256) throw std::runtime_error("band of " + std::to_string(y) + " rows");
            // Zero means that no band has been read yet, so the first one sets the width and the
            // later ones must match it.
            if (out.row_bytes != 0 && x != out.row_bytes) throw std::runtime_error("row width changes");
            out.row_bytes = x;
            need(x * y);
            out.bitmap.insert(out.bitmap.end(), s.begin() + static_cast<std::ptrdiff_t>(i),
                              s.begin() + static_cast<std::ptrdiff_t>(i + x * y));
            out.rows += y;
            i += x * y;
        } else {
            expect(FEED);
            fed = true;
        }
    }
    if (!fed) throw std::runtime_error("no feed at the end");
    // Only the break after a cut can leave bytes unread here; without a cut the loop runs to the
    // end of the stream.
    if (i != s.size()) throw std::runtime_error("bytes after the cut");
    return out;
}

TEST(EscposRaster, RandomBitmapsReadBackWhole) {
    // The fixed seed gives the same sizes and bitmaps in every run, so a failure can be repeated.
    std::mt19937 rng(20261216);
    for (int round = 0; round < 200; ++round) {
        const std::uint32_t width = 1 + rng() % 700;
        const std::uint32_t rows = 1 + rng() % 900;
        const bool cut = rng() % 2;
        // Rounded up to whole bytes: a width of 9 dots takes 2 bytes, and 700 dots take 88.
        const std::size_t row_bytes = (width + 7) / 8;
        Bytes data(row_bytes * rows);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        const Parsed p = parse_raster(escpos_raster_receipt(data, width, rows, cut));
        ASSERT_EQ(p.row_bytes, row_bytes) << width << "x" << rows;
        ASSERT_EQ(p.rows, rows);
        ASSERT_EQ(p.bitmap, data);  // padding bits included, unchanged
        ASSERT_EQ(p.cut, cut);
    }
}

}  // namespace
}  // namespace tarvenel::device
