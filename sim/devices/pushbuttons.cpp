// The two push-buttons driving PG6 and PG7.
#include "devices/pushbuttons.h"

#include "devices/ports.h"
#include "devices/state.h"

namespace sim {

PushButtons::PushButtons(Scheduler& scheduler, Ports& ports, Time bounce, std::uint64_t seed)
    : ports_(ports), rng_(seed),
      left_(scheduler, rng_, bounce, [this] { update(); }),
      right_(scheduler, rng_, bounce, [this] { update(); }) {
    update();
}

void PushButtons::update() {
    ports_.setInput('G', kLeftPin, !left_.closed());
    ports_.setInput('G', kRightPin, !right_.closed());
}

void PushButtons::press(bool right) { (right ? right_ : left_).set(true); }
void PushButtons::release(bool right) { (right ? right_ : left_).set(false); }
bool PushButtons::held(bool right) const { return (right ? right_ : left_).pressed(); }

void PushButtons::reset() {
    left_.settle();
    right_.settle();
}


void PushButtons::saveState(StateWriter& out) const {
    out.u64(rng_.state());
    left_.saveState(out);
    right_.saveState(out);
}

bool PushButtons::restoreState(StateReader& in) {
    std::uint64_t rng = in.u64();
    if (!in.ok()) return false;
    rng_.setState(rng);
    return left_.restoreState(in) && right_.restoreState(in);
}

}  // namespace sim
