// UART0 of the S3C44B0X (ULCON0 ... UBRDIV0 at 0x01D00000).
//
// One bit lasts 16·(UBRDIV0 + 1) MCLK cycles and a frame is a start bit,
// the data bits, the parity bit if any and the stop bits of ULCON0 (10 bits
// for 8N1). The transmitter takes a byte from its FIFO (16 bytes, or the
// one-byte holding register with UFCON0's FIFO off) into its shift register
// as soon as it is free and gives it to Probe::uartTx at the end of its stop
// bit. A byte written while the FIFO is full is lost, as on the chip.
//
// Host input (feed, or a source pulled as the queue runs dry) waits while
// the receiver is off, then arrives back to back at the line rate, one frame
// per byte, into the receive FIFO (the holding register with the FIFO off).
// The far end has no flow control: a byte that finds the FIFO full is lost,
// one that finds the holding register full takes its place, and either sets
// the overrun bit of UERSTAT0. Only under auto flow control (UMCON0
// bit 4) does it wait, while nRTS is inactive: while the buffer is full.
// With fewer than 8 data bits (ULCON0 bits 1:0) a frame carries the low
// bits of the byte only, either way: the high bits are neither sent nor
// received, in loop-back too (URXH0 reads 0x05 for 0xA5 sent in 5 bits).
//
// Transfers need the UART's clock (CLKCON bit 8) and their direction's mode
// in UCON0 other than 00; a frame cut by the clock gate starts again from
// its start bit. A new rate (UBRDIV0 or MCLK) applies from the next frame.
// Interrupts, in interrupt/polling mode only: UTXD0 as the transmit FIFO
// falls to its trigger level (each byte leaving the holding register when
// the FIFO is off), URXD0 as the receive FIFO reaches its trigger level,
// and after 3 frame times of a quiet line with data below that level when
// UCON0 enables the time-out. No modem is attached: nCTS reads active.
// The receive error interrupt (UERR01) is requested at an overrun when UCON0
// enables it. UART1, IrDA, parity and framing errors, DMA, level-type
// requests and auto flow control of the transmitter are not modelled.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "devices/chipbits.h"
#include "devices/device.h"

namespace sim {

class Uart : public Device {
public:
    static constexpr std::uint32_t kBase = 0x01D00000;
    static constexpr std::uint32_t kSize = 0x2C;
    // Register offsets.
    static constexpr std::uint32_t kULCON = 0x00;
    static constexpr std::uint32_t kUCON = 0x04;
    static constexpr std::uint32_t kUFCON = 0x08;
    static constexpr std::uint32_t kUMCON = 0x0C;
    static constexpr std::uint32_t kUTRSTAT = 0x10;
    static constexpr std::uint32_t kUERSTAT = 0x14;
    static constexpr std::uint32_t kUFSTAT = 0x18;
    static constexpr std::uint32_t kUMSTAT = 0x1C;
    static constexpr std::uint32_t kUTXH = 0x20;
    static constexpr std::uint32_t kURXH = 0x24;
    static constexpr std::uint32_t kUBRDIV = 0x28;
    // UTXH and URXH are byte registers.
    static constexpr Reg kRegs[] = {
        {kULCON, "ULCON0", kRegRW, false},    {kUCON, "UCON0", kRegRW, false},
        {kUFCON, "UFCON0", kRegRW, false},    {kUMCON, "UMCON0", kRegRW, false},
        {kUTRSTAT, "UTRSTAT0", kRegR, false}, {kUERSTAT, "UERSTAT0", kRegR, false},
        {kUFSTAT, "UFSTAT0", kRegR, false},   {kUMSTAT, "UMSTAT0", kRegR, false},
        {kUTXH, "UTXH0", kRegW, true},        {kURXH, "URXH0", kRegR, true},
        {kUBRDIV, "UBRDIV0", kRegRW, false},
    };

    static constexpr unsigned kIrqTx = irq::UTXD0;
    static constexpr unsigned kIrqRx = irq::URXD0;
    static constexpr unsigned kIrqError = irq::UERR01;
    static constexpr unsigned kClkconUart0 = clkcon::UART0;
    static constexpr unsigned kFifoDepth = 16;

    Uart(Scheduler& scheduler, IrqSink& irq, ClockSource& clock, Probe& probe);

    const char* name() const override { return "uart0"; }
    RegTable registers() const override { return regTable(kBase, kRegs); }
    std::uint32_t read(std::uint32_t addr, unsigned size) override;
    void write(std::uint32_t addr, std::uint32_t value, unsigned size) override;
    void reset() override;
    std::uint32_t writeBase(std::uint32_t addr) override;

    // Queues host input for the receive FIFO.
    void feed(std::string_view bytes);
    // Host input to pull once the queue is empty: appends up to `max` bytes
    // that are there now to `out`; false when no more will ever come. An
    // empty pull that is still live is asked again kSourcePoll later.
    using Source = std::function<bool(std::string& out, std::size_t max)>;
    void setSource(Source source);
    // The source as a restored state had it (none once it ended), first
    // asked when the receiver next wants input, as it would have been.
    void restoreSource(Source source) { source_ = std::move(source); }
    bool hasSource() const { return source_ != nullptr; }
    static constexpr Time kSourcePoll = 1 * kMs;
    // Host input not yet received.
    std::size_t pendingInput() const { return host_.size(); }
    // One frame on the line with the present settings.
    Time frameTime() const;
    std::uint32_t dataMask() const;

private:
    bool fifoOn() const { return ufcon_ & 1u; }
    unsigned depth() const { return fifoOn() ? kFifoDepth : 1; }
    bool txEnabled() const;
    bool rxEnabled() const;
    bool rxRoom() const { return rxFifo_.size() < depth(); }
    bool pull(Time t);
    unsigned rxTrigger() const;
    unsigned txTrigger() const;
    void startTx(Time t);
    void endTx(Time due);
    void startRx(Time t);
    void endRx(Time due);
    void pushRx(std::uint8_t byte, Time t);
    void armTimeout(Time t);
    void timedOut();
    void clockChanged();

    Scheduler& sched_;
    IrqSink& irq_;
    ClockSource& clock_;
    Probe& probe_;
    Event txDone_{"uart0.tx", [this](Time due) { endTx(due); }};
    Event rxDone_{"uart0.rx", [this](Time due) { endRx(due); }};
    Event rxTimeout_{"uart0.timeout", [this](Time) { timedOut(); }};
    Event sourcePoll_{"uart0.poll", [this](Time due) { startRx(due); }};
    Source source_;
    std::uint32_t ulcon_ = 0, ucon_ = 0, ufcon_ = 0, umcon_ = 0, ubrdiv_ = 0;
    std::uint32_t uerstat_ = 0;
    std::deque<std::uint8_t> txFifo_, rxFifo_, host_;
    bool shifting_ = false;  // a byte is in the transmit shift register
    std::uint8_t shifter_ = 0;
    std::uint8_t lastRx_ = 0;  // URXH0 read with nothing received
    Subscription clockChange_;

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
