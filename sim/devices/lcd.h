// The LCD controller of the S3C44B0X (LCDCON1 ... DITHMODE at 0x01F00000)
// driving the S3CEV40's 320x240 panel.
//
// The controller reads its frame continuously, so the model schedules
// nothing: frame() fetches the frame as the controller would at that
// moment. The fetch starts at LCDBANK:LCDBASEU (LCDSADDR1), takes PAGEWIDTH
// half-words per line and skips OFFSIZE (LCDSADDR3), counting within the
// 4 MB window of LCDBANK. With BSWP (LCDSADDR2 bit 29) the bytes of each
// word are shown in ascending address order, without it in descending
// order. A frame the controller cannot show is blank (all zeros): video off
// (LCDCON1 ENVID), the LCD clock off (CLKCON bit 6), a mode other than 16
// grey levels in 4-bit single scan at 320x240, CLKVAL below 2, or memory
// that cannot be read.
//
// LINECNT (LCDCON1 bits 31:22) counts the lines down while the video is on,
// worked out from the time since ENVID was set and the line time of the
// manual's frame-rate formula, 1/frame = ((HOZVAL+1)/VCLK + (WLH + WDLY +
// LINEBLANK)/MCLK)·(LINEVAL+1) with VCLK = MCLK/(2·CLKVAL): HOZVAL+1 VCLKs
// of 2·CLKVAL MCLKs, plus WLH and WDLY (4, 8, 12 or 16 MCLKs each) and the
// line blank. The formula counts the blank in MCLKs; LCDCON2's description
// of LINEBLANK gives its unit as 8 MCLKs (a value of 10 blanks for 80
// MCLKs), so the blank is 8·LINEBLANK MCLKs.
#pragma once

#include <cstdint>
#include <vector>

#include "devices/chipbits.h"
#include "devices/device.h"

namespace sim {

class Lcd : public Device {
public:
    static constexpr std::uint32_t kBase = 0x01F00000;
    static constexpr std::uint32_t kSize = 0x48;
    // Register offsets.
    static constexpr std::uint32_t kLCDCON1 = 0x00;
    static constexpr std::uint32_t kLCDCON2 = 0x04;
    static constexpr std::uint32_t kLCDSADDR1 = 0x08;
    static constexpr std::uint32_t kLCDSADDR2 = 0x0C;
    static constexpr std::uint32_t kLCDSADDR3 = 0x10;
    static constexpr std::uint32_t kREDLUT = 0x14;
    static constexpr std::uint32_t kGREENLUT = 0x18;
    static constexpr std::uint32_t kBLUELUT = 0x1C;
    static constexpr std::uint32_t kDP1_2 = 0x20;
    static constexpr std::uint32_t kDP4_7 = 0x24;
    static constexpr std::uint32_t kDP3_5 = 0x28;
    static constexpr std::uint32_t kDP2_3 = 0x2C;
    static constexpr std::uint32_t kDP5_7 = 0x30;
    static constexpr std::uint32_t kDP3_4 = 0x34;
    static constexpr std::uint32_t kDP4_5 = 0x38;
    static constexpr std::uint32_t kDP6_7 = 0x3C;
    static constexpr std::uint32_t kLCDCON3 = 0x40;
    static constexpr std::uint32_t kDITHMODE = 0x44;
    static constexpr Reg kRegs[] = {
        {kLCDCON1, "LCDCON1", kRegRW, false},     {kLCDCON2, "LCDCON2", kRegRW, false},
        {kLCDSADDR1, "LCDSADDR1", kRegRW, false}, {kLCDSADDR2, "LCDSADDR2", kRegRW, false},
        {kLCDSADDR3, "LCDSADDR3", kRegRW, false}, {kREDLUT, "REDLUT", kRegRW, false},
        {kGREENLUT, "GREENLUT", kRegRW, false},   {kBLUELUT, "BLUELUT", kRegRW, false},
        {kDP1_2, "DP1_2", kRegRW, false},         {kDP4_7, "DP4_7", kRegRW, false},
        {kDP3_5, "DP3_5", kRegRW, false},         {kDP2_3, "DP2_3", kRegRW, false},
        {kDP5_7, "DP5_7", kRegRW, false},         {kDP3_4, "DP3_4", kRegRW, false},
        {kDP4_5, "DP4_5", kRegRW, false},         {kDP6_7, "DP6_7", kRegRW, false},
        {kLCDCON3, "LCDCON3", kRegRW, false},     {kDITHMODE, "DITHMODE", kRegRW, false},
    };

    static constexpr unsigned kWidth = 320;
    static constexpr unsigned kHeight = 240;
    static constexpr std::size_t kFrameBytes = kWidth * kHeight / 2;  // 38400
    static constexpr unsigned kClkconLcd = clkcon::LCDC;
    static constexpr std::uint32_t kEnvid = 1u << 0;      // LCDCON1
    static constexpr std::uint32_t kByteSwap = 1u << 29;  // LCDSADDR2

    Lcd(Scheduler& scheduler, ClockSource& clock, Probe& probe, MemoryPort& memory);

    const char* name() const override { return "lcd"; }
    RegTable registers() const override { return regTable(kBase, kRegs); }
    std::uint32_t read(std::uint32_t addr, unsigned size) override;
    void write(std::uint32_t addr, std::uint32_t value, unsigned size) override;
    void reset() override;
    bool readVaries(std::uint32_t addr) const override;

    // The 38400 bytes on the panel, 2 pixels a byte, high nibble first,
    // rows top to bottom; all zero when the controller shows nothing.
    std::vector<std::uint8_t> frame() const;
    bool videoOn() const { return regs_[kLCDCON1 / 4] & kEnvid; }
    // Which setting keeps the controller from showing a frame, or nullptr
    // when the settings are right (the memory can still be unreadable).
    const char* blankReason() const;

private:
    std::uint32_t lineCount() const;

    Scheduler& sched_;
    ClockSource& clock_;
    Probe& probe_;
    MemoryPort& memory_;
    std::uint32_t regs_[kSize / 4] = {};
    Time videoSince_ = 0;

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
