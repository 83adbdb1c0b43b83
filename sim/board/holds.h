// The keys and push-buttons a person holds, each seen by the board for at least kShortestHold.
#pragma once

#include <array>

#include "board/board.h"

namespace sim {

// Several holders may hold one input at once (the mouse and the keyboard):
// the board sees it go down with the first and up when the last lets go,
// but never sooner than kShortestHold after it was last pressed. A front
// end calls releaseDue() before each slice.
class InputHolds {
public:
    explicit InputHolds(Board& board) : board_(board) {}

    void press(int key) { down(slot(key)); }
    void release(int key) { up(slot(key)); }
    void press(Button b) { down(slot(b)); }
    void release(Button b) { up(slot(b)); }
    // A press without a release to follow (a terminal reports none): held
    // kShortestHold from now, each tap again (auto-repeat) extending it.
    void tap(int key) { tapSlot(slot(key)); }
    void tap(Button b) { tapSlot(slot(b)); }

    // Lets go of what was released early, once it has been held long enough.
    void releaseDue();
    // Everything up at once (before the board is reset).
    void releaseAll();
    bool held(Button b) const { return inputs_[slot(b)].boardDown; }

private:
    struct Input {
        int holders = 0;
        bool boardDown = false, releasePending = false;
        Time pressedAt = 0;
    };
    static int slot(int key) { return key & 15; }
    static int slot(Button b) { return b == Button::Left ? 16 : 17; }
    void down(int i);
    void up(int i);
    void tapSlot(int i);
    void apply(int i, bool down);

    Board& board_;
    std::array<Input, 18> inputs_{};  // the 16 keys, then the left and right buttons
};

}  // namespace sim
