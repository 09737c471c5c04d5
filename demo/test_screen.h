// The demo's test screen: a 320x240 frame in the handheld's RGB 565 format
// (two bytes a pixel, low byte first) that shows every colour step the format
// has, so a screenshot of it shows at a glance whether the channels came out
// right.
//
//   rows   0-47   32 red steps, 10 pixels wide each
//   rows  48-95   64 green steps, 5 pixels wide each
//   rows  96-143  32 blue steps, 10 pixels wide each
//   rows 144-239  a colour gradient: hue from left to right, darker downwards
#pragma once

#include <vector>

std::vector<unsigned char> test_screen_565();
