// The S3CEV40's 4x4 keypad, read as bytes at 0x06000000-0x06000FFF, and
// the bouncing contact that it shares with the push-buttons.
//
// A read selects the rows whose address line is 0 (row 0: A1, row 1: A2,
// row 2: A3, row 3: A4); bits 3-0 are the AND of the selected rows, 0 for a
// closed key (row 0 bit 3..0 = keys 0..3, row 1 = 4..7, row 2 = 8..B, row 3
// = C..F); bits 7-4 read 1. PG1 is low while any contact is closed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "devices/device.h"

namespace sim {

class Ports;

// splitmix64: small, fast and the same sequence on every host.
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Uniform enough in [0, n) for n > 0.
    std::uint64_t below(std::uint64_t n) { return next() % n; }

private:
    std::uint64_t state_;

public:
    // Snapshots: the sequence goes on from where it was saved.
    std::uint64_t state() const { return state_; }
    void setState(std::uint64_t s) { state_ = s; }
};

// A mechanical contact. With a bounce bound of 0 it follows press and
// release at once. Otherwise each edge chatters: the contact moves at once,
// then toggles an even number of times (2 to 6) at random moments within a
// random span of at most `bounce`, the last toggle leaving it settled. An
// edge that comes while the previous one still chatters starts from where
// the contact is.
class Contact {
public:
    Contact(Scheduler& scheduler, SplitMix64& rng, Time bounce, std::function<void()> changed);
    Contact(const Contact&) = delete;
    Contact& operator=(const Contact&) = delete;

    void set(bool pressed);
    bool pressed() const { return target_; }  // what the user does
    bool closed() const { return closed_; }   // what the circuit sees
    bool settled() const { return !chatter_.pending; }
    // Ends any chatter with the contact at its target.
    void settle();

private:
    void fire(Time due);

    Scheduler& sched_;
    SplitMix64& rng_;
    Time bounce_;
    std::function<void()> changed_;
    bool target_ = false, closed_ = false;
    std::vector<Time> toggles_;  // pending toggle times, latest first
    Event chatter_{"contact", [this](Time due) { fire(due); }};

public:
    // Snapshots (state.h): the model's whole state, its events included,
    // and back. False, with the reader failed, for a value out of range.
    void saveState(StateWriter& out) const;
    bool restoreState(StateReader& in);
    // Its fields in a snapshot, in their order, for both ways (StateIo);
    // an owner lists them among its own, checks them (valid()) and puts its
    // event back (requeue()).
    void fields(StateIo& io);
    bool valid(const StateIo& io) const;
    void requeue(const StateIo& io);
};

class Keypad : public Device {
public:
    static constexpr std::uint32_t kBase = 0x06000000;
    static constexpr std::uint32_t kSize = 0x1000;
    static constexpr unsigned kKeys = 16;
    static constexpr unsigned kIntPin = 1;  // PG1, EINT1

    Keypad(Scheduler& scheduler, Ports& ports, Time bounce, std::uint64_t seed);

    const char* name() const override { return "keypad"; }
    std::uint32_t read(std::uint32_t addr, unsigned size) override;
    void write(std::uint32_t, std::uint32_t, unsigned) override {}
    void reset() override;

    // Keys are 0x0..0xF, the digit on the key cap; others are ignored.
    void press(int key);
    void release(int key);
    bool held(int key) const;
    // The matrix byte at an offset from kBase.
    std::uint8_t rowByte(std::uint32_t offset) const;

private:
    void update();

    Ports& ports_;
    SplitMix64 rng_;
    std::array<std::unique_ptr<Contact>, kKeys> keys_;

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
