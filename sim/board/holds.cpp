// The minimum hold of a person's key and button presses, for every front end.
#include "board/holds.h"

namespace sim {

void InputHolds::apply(int i, bool down) {
    inputs_[i].boardDown = down;
    if (i < 16) down ? board_.keyDown(i) : board_.keyUp(i);
    else
        down ? board_.buttonDown(i == 16 ? Button::Left : Button::Right)
             : board_.buttonUp(i == 16 ? Button::Left : Button::Right);
}

void InputHolds::down(int i) {
    Input& in = inputs_[i];
    if (in.holders++ > 0) return;
    in.pressedAt = board_.now();
    in.releasePending = false;  // pressed again while still held for the last press
    if (!in.boardDown) apply(i, true);
}

void InputHolds::up(int i) {
    Input& in = inputs_[i];
    if (in.holders == 0 || --in.holders > 0) return;
    if (board_.now() < in.pressedAt + kShortestHold) {
        in.releasePending = true;
        return;
    }
    apply(i, false);
}

void InputHolds::tapSlot(int i) {
    if (inputs_[i].holders > 0) {  // held otherwise as well: that holder's release decides
        inputs_[i].pressedAt = board_.now();
        return;
    }
    down(i);
    up(i);
}

void InputHolds::releaseDue() {
    for (int i = 0; i < 18; ++i) {
        Input& in = inputs_[i];
        if (!in.releasePending || board_.now() < in.pressedAt + kShortestHold) continue;
        in.releasePending = false;
        apply(i, false);
    }
}

void InputHolds::releaseAll() {
    for (int i = 0; i < 18; ++i) {
        if (inputs_[i].boardDown) apply(i, false);
        inputs_[i] = {};
    }
}

}  // namespace sim
