// The window's picture: where the panel's parts are, and all of it (LCD,
// digit, LEDs, keys, help) painted onto a surface in 5x7 lettering.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "frontends/frontend.h"

#ifdef TAVU_HAVE_SDL
#include <SDL.h>
#endif

namespace sim::frontend::sdlpanel {

constexpr int kPanelX = kLcdX + 320 * kScale + 28;
constexpr int kKeySize = 54, kKeyGap = 6, kKeypadY = 170;
constexpr int kWindowW = kPanelX + 4 * kKeySize + 3 * kKeyGap + 16;
constexpr int kWindowH = kLcdY + 240 * kScale + 16;

#ifdef TAVU_HAVE_SDL
// Everything the window shows; redrawn only when it changes.
struct View {
    std::vector<std::uint8_t> frame;
    bool ledLeft = false, ledRight = false;
    std::uint8_t segs = 0xFF;
    std::array<bool, 16> keys{};
    std::array<bool, 2> buttons{};
    bool help = false;
    bool operator==(const View& o) const {
        return frame == o.frame && ledLeft == o.ledLeft && ledRight == o.ledRight && segs == o.segs &&
               keys == o.keys && buttons == o.buttons && help == o.help;
    }
};

// Paints the whole window at its natural size, kWindowW x kWindowH.
void draw(SDL_Surface* surface, const View& v);
#endif

}  // namespace sim::frontend::sdlpanel
