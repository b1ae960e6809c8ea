// One hash of a picture's pixels, for the preloaded call recorder (the screen at each flip)
// and the tests that compare its flips with the pictures they expect.
#ifndef TEST_FRAME_HASH_H
#define TEST_FRAME_HASH_H

#include <stdint.h>

namespace framehash {

// FNV-1a over the red, green and blue bytes of every pixel, row by row. `pixel(x, y, rgb)`
// stores the pixel's three channels in rgb[0..2].
template <typename Pixel>
uint64_t Hash(int width, int height, Pixel pixel) {
    uint64_t hash = 1469598103934665603ull;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t rgb[3];
            pixel(x, y, rgb);
            for (uint8_t channel : rgb) {
                hash = (hash ^ channel) * 1099511628211ull;
            }
        }
    }
    return hash;
}

}  // namespace framehash

#endif
