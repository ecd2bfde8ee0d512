#pragma once
// When the till's window counts as showing its start screen, for the benchmarks that watch it: the
// screen's heading and first lines sit in the top band of the window, in ink on the paper the
// window is filled with before, so it is painted once enough of that band is dark and most of it
// is paper. A window on screen that nobody has drawn yet holds whatever the X server left there,
// often black: that is no start screen.

#include <cstdint>

namespace tarvenel::bench {

inline constexpr int INK_BAND_HEIGHT = 300;
inline constexpr int INK_ENOUGH = 30;

inline bool is_ink(uint8_t red, uint8_t green, uint8_t blue) {
    constexpr uint8_t DARK = 0x60;
    return red < DARK && green < DARK && blue < DARK;
}

// The window's and the page's paper, #EEF2F1.
inline bool is_paper(uint8_t red, uint8_t green, uint8_t blue) { return red == 0xEE && green == 0xF2 && blue == 0xF1; }

// Whether the band of `width` by `height` pixels shows the start screen; `pixel(x, y, rgb)` reads
// one pixel.
template <typename ReadPixel>
bool band_shows_ink(int width, int height, ReadPixel pixel) {
    long dark = 0, paper = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t rgb[3];
            pixel(x, y, rgb);
            if (is_ink(rgb[0], rgb[1], rgb[2])) ++dark;
            if (is_paper(rgb[0], rgb[1], rgb[2])) ++paper;
        }
    }
    return dark >= INK_ENOUGH && paper * 2 >= static_cast<long>(width) * height;
}

}  // namespace tarvenel::bench
