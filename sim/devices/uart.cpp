// UART0's registers, FIFOs and frame timing.
#include "devices/uart.h"

#include "devices/state.h"

namespace sim {

namespace {

constexpr std::uint32_t kInfrared = 1u << 6;  // ULCON0
// UCON0 fields.
constexpr std::uint32_t kModeInterrupt = 1;  // receive or transmit mode 01
constexpr std::uint32_t kSendBreak = 1u << 4;
constexpr std::uint32_t kLoopBack = 1u << 5;
constexpr std::uint32_t kRxErrorIrq = 1u << 6;
constexpr std::uint32_t kRxTimeoutIrq = 1u << 7;
// UFCON0 self-clearing FIFO resets.
constexpr std::uint32_t kRxFifoReset = 1u << 1;
constexpr std::uint32_t kTxFifoReset = 1u << 2;
// UERSTAT0.
constexpr std::uint32_t kOverrun = 1u << 0;
// UMCON0.
constexpr std::uint32_t kAutoFlow = 1u << 4;
constexpr unsigned kTimeoutFrames = 3;

}  // namespace

Uart::Uart(Scheduler& scheduler, IrqSink& irq, ClockSource& clock, Probe& probe)
    : sched_(scheduler), irq_(irq), clock_(clock), probe_(probe),
      clockChange_(clock_.onChange([this] { clockChanged(); })) {}

void Uart::reset() {
    sched_.cancel(txDone_);
    sched_.cancel(rxDone_);
    sched_.cancel(rxTimeout_);
    sched_.cancel(sourcePoll_);
    ulcon_ = ucon_ = ufcon_ = umcon_ = ubrdiv_ = uerstat_ = 0;
    txFifo_.clear();
    rxFifo_.clear();
    shifting_ = false;
    lastRx_ = 0;
    // Host input still queued is the other end's: it waits for the port.
}

std::uint32_t Uart::dataMask() const {
    return (1u << (5 + (ulcon_ & 3))) - 1;
}

Time Uart::frameTime() const {
    unsigned dataBits = 5 + (ulcon_ & 3);
    unsigned stopBits = (ulcon_ & 4) ? 2 : 1;
    unsigned parityBits = (ulcon_ & 0x20) ? 1 : 0;  // parity modes are 1xx
    Time bit = 16 * (Time{ubrdiv_} + 1) * clock_.mclkPeriod();
    return (1 + dataBits + parityBits + stopBits) * bit;
}

bool Uart::txEnabled() const {
    return ((ucon_ >> 2) & 3) != 0 && clock_.clockOn(kClkconUart0);
}

bool Uart::rxEnabled() const {
    return (ucon_ & 3) != 0 && clock_.clockOn(kClkconUart0);
}

unsigned Uart::rxTrigger() const {
    return fifoOn() ? 4 * (((ufcon_ >> 4) & 3) + 1) : 1;
}
unsigned Uart::txTrigger() const {
    return fifoOn() ? 4 * ((ufcon_ >> 6) & 3) : 0;
}

void Uart::startTx(Time t) {
    if (shifting_ || txFifo_.empty() || !txEnabled()) return;
    std::size_t before = txFifo_.size();
    // Only the frame's data bits go out: the far end, or the receiver in
    // loop-back, gets the byte's low bits.
    shifter_ = static_cast<std::uint8_t>(txFifo_.front() & dataMask());
    txFifo_.pop_front();
    shifting_ = true;
    sched_.schedule(txDone_, t + frameTime());
    if (((ucon_ >> 2) & 3) == kModeInterrupt && before > txTrigger() && txFifo_.size() <= txTrigger())
        irq_.request(kIrqTx);
}

void Uart::endTx(Time due) {
    shifting_ = false;
    if (ucon_ & kLoopBack) pushRx(shifter_, due);
    else probe_.uartTx(shifter_);
    startTx(due);
}

void Uart::startRx(Time t) {
    if (rxDone_.pending || !rxEnabled() || (ucon_ & kLoopBack)) return;
    if (host_.empty() && !pull(t)) return;
    // Under auto flow control nRTS holds the far end back while there is no room.
    if ((umcon_ & kAutoFlow) && !rxRoom()) return;
    sched_.cancel(sourcePoll_);
    sched_.schedule(rxDone_, t + frameTime());
}

void Uart::endRx(Time due) {
    // Loop-back turned on meanwhile cut the far end's frame: it comes again.
    if (rxEnabled() && !(ucon_ & kLoopBack) && !host_.empty()) {
        std::uint8_t byte = static_cast<std::uint8_t>(host_.front() & dataMask());
        host_.pop_front();
        pushRx(byte, due);
    }
    startRx(due);
}

bool Uart::pull(Time t) {
    if (!source_) return false;
    std::string got;
    if (!source_(got, 256)) source_ = nullptr;
    host_.insert(host_.end(), got.begin(), got.end());
    if (host_.empty() && source_ && !sourcePoll_.pending) sched_.schedule(sourcePoll_, t + kSourcePoll);
    return !host_.empty();
}

void Uart::pushRx(std::uint8_t byte, Time t) {
    if (!rxRoom()) {
        // The holding register takes the new byte; a full FIFO keeps what it has.
        uerstat_ |= kOverrun;
        if (ucon_ & kRxErrorIrq) irq_.request(kIrqError);
        if (!fifoOn()) rxFifo_.back() = byte;
        return;
    }
    rxFifo_.push_back(byte);
    if ((ucon_ & 3) == kModeInterrupt && rxFifo_.size() == rxTrigger()) irq_.request(kIrqRx);
    armTimeout(t);
}

void Uart::armTimeout(Time t) {
    if ((ucon_ & kRxTimeoutIrq) && (ucon_ & 3) == kModeInterrupt && fifoOn() && !rxFifo_.empty() &&
        rxFifo_.size() < rxTrigger())
        sched_.schedule(rxTimeout_, t + kTimeoutFrames * frameTime());
    else sched_.cancel(rxTimeout_);
}

void Uart::timedOut() {
    if (!rxFifo_.empty() && rxFifo_.size() < rxTrigger()) irq_.request(kIrqRx);
}

void Uart::clockChanged() {
    Time t = sched_.now();
    // A frame cut by the gate is lost on the line and sent again whole.
    if (!txEnabled() && shifting_) {
        sched_.cancel(txDone_);
        txFifo_.push_front(shifter_);
        shifting_ = false;
    }
    if (!rxEnabled()) sched_.cancel(rxDone_);
    startTx(t);
    startRx(t);
}

void Uart::feed(std::string_view bytes) {
    host_.insert(host_.end(), bytes.begin(), bytes.end());
    startRx(sched_.now());
}

void Uart::setSource(Source source) {
    source_ = std::move(source);
    startRx(sched_.now());
}

std::uint32_t Uart::writeBase(std::uint32_t addr) {
    // Reading these pops or clears; they take no writes.
    std::uint32_t off = addr - kBase;
    return off == kURXH || off == kUERSTAT ? 0 : read(addr, 4);
}

std::uint32_t Uart::read(std::uint32_t addr, unsigned) {
    switch (addr - kBase) {
    case kULCON: return ulcon_;
    case kUCON: return ucon_;
    case kUFCON: return ufcon_;
    case kUMCON: return umcon_;
    case kUTRSTAT: {
        bool txEmpty = txFifo_.empty();
        return (rxFifo_.empty() ? 0 : 1u) | (txEmpty ? 2u : 0) | (txEmpty && !shifting_ ? 4u : 0);
    }
    case kUERSTAT: {
        std::uint32_t v = uerstat_;
        uerstat_ = 0;  // read to clear
        return v;
    }
    case kUFSTAT: {
        std::uint32_t rx = rxFifo_.size() >= kFifoDepth ? (1u << 8) : rxFifo_.size();
        std::uint32_t tx = txFifo_.size() >= kFifoDepth ? (1u << 9) : txFifo_.size() << 4;
        return fifoOn() ? rx | tx : 0;
    }
    case kUMSTAT: return 1;  // nCTS active: the host is always ready
    case kUTXH: return 0;
    case kURXH: {
        if (rxFifo_.empty()) return lastRx_;
        lastRx_ = rxFifo_.front();
        rxFifo_.pop_front();
        armTimeout(sched_.now());
        startRx(sched_.now());  // room again, for a far end held back by nRTS
        return lastRx_;
    }
    case kUBRDIV: return ubrdiv_;
    default: return 0;
    }
}

void Uart::write(std::uint32_t addr, std::uint32_t value, unsigned) {
    Time t = sched_.now();
    switch (addr - kBase) {
    case kULCON:
        ulcon_ = value & 0x7F;
        if (ulcon_ & kInfrared)
            unhonoured(addr, "ULCON0 selects the infrared mode; the line stays a plain UART");
        break;
    case kUCON:
        ucon_ = value & 0x3FF;
        if ((ucon_ & 3) >= 2 || (ucon_ >> 2 & 3) >= 2)
            unhonoured(addr, "UCON0 hands a direction to BDMA, which is not modelled: it transfers nothing");
        if (ucon_ & kSendBreak) unhonoured(addr, "UCON0 asks for a break, which is not sent");
        break;
    case kUFCON:
        ufcon_ = value & 0xF1;
        if (value & kRxFifoReset) rxFifo_.clear();
        if (value & kTxFifoReset) txFifo_.clear();
        break;
    case kUMCON: umcon_ = value & 0x11; break;
    case kUTXH:
        if (txFifo_.size() < depth()) txFifo_.push_back(static_cast<std::uint8_t>(value));
        break;
    case kUBRDIV: ubrdiv_ = value & 0xFFFF; break;
    default: return;
    }
    // A mode that now allows transfers starts them.
    startTx(t);
    startRx(t);
}

namespace {
// Bytes the host may have queued for the receiver and a snapshot keeps.
constexpr std::size_t kMaxHostInput = 16u << 20;

void queue(StateIo& io, std::deque<std::uint8_t>& q, std::size_t limit) {
    std::string s(q.begin(), q.end());
    io.blob(s, limit);
    if (!io.saving()) q.assign(s.begin(), s.end());
}
}  // namespace

void Uart::fields(StateIo& io) {
    for (std::uint32_t* v : {&ulcon_, &ucon_, &ufcon_, &umcon_, &ubrdiv_, &uerstat_}) io.u32(*v);
    queue(io, txFifo_, kFifoDepth);
    queue(io, rxFifo_, kFifoDepth);
    if (io.saving() && host_.size() > kMaxHostInput)
        io.cannot("over 16 MiB of input wait for UART0's receiver");
    queue(io, host_, kMaxHostInput);
    io.flag(shifting_);
    io.u8(shifter_);
    io.u8(lastRx_);
    for (Event* e : {&txDone_, &rxDone_, &rxTimeout_, &sourcePoll_}) io.event(*e);
}

void Uart::saveState(StateWriter& out) const {
    StateIo io(out);
    const_cast<Uart*>(this)->fields(io);
}

bool Uart::restoreState(StateReader& in) {
    StateIo io(in);
    fields(io);
    if (!in.ok() || ulcon_ & ~0x7Fu || ucon_ & ~0x3FFu || ufcon_ & ~0xF1u || umcon_ & ~0x11u ||
        ubrdiv_ > 0xFFFF || uerstat_ & ~kOverrun)
        return in.fail();
    io.requeue(sched_);
    return true;
}

}  // namespace sim
