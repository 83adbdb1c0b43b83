// The board on its machine: what the run needs to hear of it, and power-on
// and chip reset with the run's state.
#include "board/board_impl.h"

namespace sim {

using namespace board;

Board::Impl::Impl(const BoardOptions& o) : Machine(o, *this) {
    setProbe(this);
    unmodelled.onNote([this] {
        if (!opt.stopOnUnmodelled) return;
        unmodelledStop = true;
        haltRequested = true;
    });
    powerOn();
}

void Board::Impl::powerOn() {
    Machine::powerOn();
    control.resumeFrom(kNoAddr);
    ff.forget();
    uartOut.clear();
    uartDropped = 0;
    executed = 0;
    skipped = 0;
    asleep = 0;
    cyclesAccounted = cpu.cycles();
}

void Board::Impl::chipReset() {
    Machine::chipReset();
    control.resumeFrom(kNoAddr);
    ff.forget();
}

}  // namespace sim
