// The two push-buttons driving PG6 and PG7.
#include "devices/pushbuttons.h"

#include "devices/ports.h"
#include "devices/state.h"

namespace sim {

// Both contacts are given the one rng_, which the class declares before them so that it is seeded
// first.
PushButtons::PushButtons(Scheduler& scheduler, Ports& ports, Time bounce, std::uint64_t seed)
    : ports_(ports), rng_(seed), left_(scheduler, rng_, bounce, [this] { update(); }),
      right_(scheduler, rng_, bounce, [this] { update(); }) {
    // Drives both pins from the start, so neither is left to its pull-up until a first press.
    update();
}

void PushButtons::update() {
    ports_.setInput('G', kLeftPin, !left_.closed());
    ports_.setInput('G', kRightPin, !right_.closed());
}

void PushButtons::press(bool right) {
    (right ? right_ : left_).set(true);
}
void PushButtons::release(bool right) {
    (right ? right_ : left_).set(false);
}
// Reports pressed(), not the closed() that update() puts on the pin.
bool PushButtons::held(bool right) const {
    return (right ? right_ : left_).pressed();
}

void PushButtons::reset() {
    left_.settle();
    right_.settle();
}

void PushButtons::fields(StateIo& io) {
    // The generator's state goes through a local; on a save, setState puts back the value just
    // taken.
    std::uint64_t rng = rng_.state();
    io.u64(rng);
    rng_.setState(rng);
    left_.fields(io);
    right_.fields(io);
}

void PushButtons::saveState(StateWriter& out) const {
    StateIo io(out);
    const_cast<PushButtons*>(this)->fields(io);
}

bool PushButtons::restoreState(StateReader& in) {
    StateIo io(in);
    fields(io);
    // Checked before either requeue, so a bad record leaves the scheduler's queue untouched.
    if (!in.ok() || !left_.valid(io) || !right_.valid(io)) return in.fail();
    left_.requeue(io);
    right_.requeue(io);
    return true;
}

}  // namespace sim
