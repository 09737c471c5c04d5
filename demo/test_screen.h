// The demo's test screen: a 320x240 frame at capture depth 16 (RGB 565, two
// bytes a pixel, low byte first) or 24 (blue, green, red) that shows the
// colour steps of each channel, so a screenshot of it shows at a glance
// whether the channels came out right.
//
//   rows   0-47   red steps: 32 of 10 pixels (depth 16), 256 (depth 24)
//   rows  48-95   green steps: 64 of 5 pixels (depth 16), 256 (depth 24)
//   rows  96-143  blue steps: 32 of 10 pixels (depth 16), 256 (depth 24)
//   rows 144-239  a colour gradient: hue from left to right, darker downwards
#pragma once

#include <vector>

// The frame for `depth`, 16 or 24.
std::vector<unsigned char> test_screen(int depth);
