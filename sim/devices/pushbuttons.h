// The S3CEV40's two push-buttons: left on PG6 (EINT6), right on PG7
// (EINT7), each pulling its pin to 0 while closed, with the keypad's
// bouncing contact. Their interrupts come out of the ports' EINT logic.
#pragma once

#include <cstdint>

#include "devices/device.h"
#include "devices/keypad.h"

namespace sim {

class Ports;

class PushButtons {
public:
    static constexpr unsigned kLeftPin = 6;   // PG6
    static constexpr unsigned kRightPin = 7;  // PG7

    PushButtons(Scheduler& scheduler, Ports& ports, Time bounce, std::uint64_t seed);

    void press(bool right);
    void release(bool right);
    bool held(bool right) const;
    // Ends any chatter (a board reset).
    void reset();

private:
    void update();

    Ports& ports_;
    SplitMix64 rng_;
    Contact left_, right_;

public:
    // Snapshots (state.h): the model's whole state, its events included,
    // and back. False, with the reader failed, for a value out of range.
    void saveState(StateWriter& out) const;
    bool restoreState(StateReader& in);

private:
    // Its fields in a snapshot, in their order, for both ways (StateIo).
    void fields(StateIo& io);
};

}  // namespace sim
