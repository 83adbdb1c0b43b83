// The LCD controller's registers, LINECNT and the frame fetch.
#include "devices/lcd.h"

#include <string>

#include <algorithm>
#include "devices/signals.h"
#include "devices/state.h"

namespace sim {

namespace {

// Keeps the controller's registers and works out from them, on demand, the picture on the panel
// and the line being drawn. write() masks each value, notes in videoSince_ when the video goes on
// and signals a change of ENVID; lineCount() counts from that moment. frame() asks blankReason()
// whether the settings allow a picture before it copies bytes out of memory.
constexpr std::uint32_t kWindow = 0x400000;  // LCDBANK fixes address bits 27:22
constexpr unsigned kGrey16 = 2;              // MODESEL 10
constexpr unsigned kSingleScan4 = 1;         // DISMODE 01
constexpr unsigned kMinClkval = 2;

// Writable bits of each register (LINECNT in LCDCON1 is read-only).
constexpr std::uint32_t kMask[Lcd::kSize / 4] = {
    0x003FFFFF, 0xFFFFFFFF, 0x1FFFFFFF, 0x3FFFFFFF, 0x000FFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0x0000FFFF, 0x0000FFFF, 0x0FFFFFFF, 0x000FFFFF, 0x00000FFF,
    0x0FFFFFFF, 0x0000FFFF, 0x000FFFFF, 0x0FFFFFFF, 0xFFFFFFFF, 0x0007FFFF,
};

}  // namespace

Lcd::Lcd(Scheduler& scheduler, ClockSource& clock, Probe& probe, MemoryPort& memory)
    : sched_(scheduler), clock_(clock), probe_(probe), memory_(memory) {}

void Lcd::reset() {
    // Taken before the registers are cleared, since videoOn() reads them. videoSince_ can stay as
    // it is: it is not used while the video is off, and write() sets it at the next switch-on.
    bool wasOn = videoOn();
    std::fill(std::begin(regs_), std::end(regs_), 0);
    if (wasOn) probe_.signal(sig::kLcdEnvid, 0, 1);
}

std::uint32_t Lcd::lineCount() const {
    std::uint32_t con1 = regs_[kLCDCON1 / 4], con2 = regs_[kLCDCON2 / 4];
    std::uint32_t lineval = con2 & 0x3FF, hozval = (con2 >> 10) & 0x7FF, lineblank = con2 >> 21;
    std::uint32_t clkval = (con1 >> 12) & 0x3FF, wdly = (con1 >> 8) & 3, wlh = (con1 >> 10) & 3;
    if (!videoOn() || clkval < kMinClkval) return 0;
    // Example: CLKVAL 8, HOZVAL 79, WLH and WDLY 0 and LINEBLANK 10 give 1280 + 4 + 4 + 80 = 1368
    // MCLKs a line.
    Time mclks = Time{2} * clkval * (hozval + 1) + 4 * (wlh + 1) + 4 * (wdly + 1) + 8 * Time{lineblank};
    Time line = mclks * clock_.mclkPeriod();
    Time lines = (sched_.now() - videoSince_) / line;
    // Runs from LINEVAL down to 0 and starts over: with LINEVAL 239, three whole lines give 236
    // and 240 give 239 again. The present settings are applied to the whole time since the video
    // went on, so changing them moves the count.
    return lineval - static_cast<std::uint32_t>(lines % (lineval + 1));
}

bool Lcd::readVaries(std::uint32_t addr) const {
    return addr == kBase + kLCDCON1 && videoOn();
}

// The registers the controller only stores, each read back as written.
#define SIM_LCD_STORED \
    case kLCDCON2:     \
    case kLCDSADDR1:   \
    case kLCDSADDR2:   \
    case kLCDSADDR3:   \
    case kREDLUT:      \
    case kGREENLUT:    \
    case kBLUELUT:     \
    case kDP1_2:       \
    case kDP4_7:       \
    case kDP3_5:       \
    case kDP2_3:       \
    case kDP5_7:       \
    case kDP3_4:       \
    case kDP4_5:       \
    case kDP6_7:       \
    case kLCDCON3:     \
    case kDITHMODE

std::uint32_t Lcd::read(std::uint32_t addr, unsigned) {
    std::uint32_t off = addr - kBase;
    switch (off) {
    case kLCDCON1:
        // The mask keeps bits 31:22 of the stored value at 0, so the count can be ORed in; LINEVAL
        // has 10 bits, so it fits.
        return regs_[kLCDCON1 / 4] | lineCount() << 22;
    SIM_LCD_STORED:
        return regs_[off / 4];
    default: return 0;
    }
}

void Lcd::write(std::uint32_t addr, std::uint32_t value, unsigned) {
    std::uint32_t off = addr - kBase;
    switch (off) {
    case kLCDCON1: {
        bool wasOn = videoOn();
        regs_[kLCDCON1 / 4] = value & kMask[kLCDCON1 / 4];
        // Only a change of ENVID restarts the line count; rewriting LCDCON1 with the video already
        // on leaves it running.
        if (videoOn() != wasOn) {
            if (videoOn()) videoSince_ = sched_.now();
            probe_.signal(sig::kLcdEnvid, videoOn(), 1);
        }
        // The clock may come later; a mode the model cannot show is told.
        if (const char* why = videoOn() ? blankReason() : nullptr)
            if (std::string(why) != "LCD clock off")
                unhonoured(addr, std::string("the video is on in a mode the board shows blank: ") + why);
        break;
    }
    SIM_LCD_STORED:
        regs_[off / 4] = value & kMask[off / 4];
        break;
    default: break;
    }
}

#undef SIM_LCD_STORED

// The first obstacle found is the one returned, so a wrong mode stays hidden while the clock is
// off. write() compares the text "LCD clock off", so the two must change together.
const char* Lcd::blankReason() const {
    std::uint32_t con1 = regs_[kLCDCON1 / 4], con2 = regs_[kLCDCON2 / 4];
    if (!videoOn()) return "video off";
    if (!clock_.clockOn(kClkconLcd)) return "LCD clock off";
    if (((regs_[kLCDSADDR1 / 4] >> 27) & 3) != kGrey16) return "not 16 grey levels";
    if (((con1 >> 5) & 3) != kSingleScan4) return "not 4-bit single scan";
    // HOZVAL counts groups of 4 pixels: 320 / 4 - 1 = 79.
    if ((con2 & 0x3FF) != kHeight - 1 || ((con2 >> 10) & 0x7FF) != kWidth / 4 - 1) return "not 320x240";
    if (((con1 >> 12) & 0x3FF) < kMinClkval) return "CLKVAL below 2";
    // frame() relies on this test: with a page of 0 bytes its loop would never advance.
    if ((regs_[kLCDSADDR3 / 4] & 0x1FF) == 0) return "PAGEWIDTH 0";
    return nullptr;
}

std::vector<std::uint8_t> Lcd::frame() const {
    std::vector<std::uint8_t> out(kFrameBytes, 0);
    if (blankReason()) return out;
    std::uint32_t saddr1 = regs_[kLCDSADDR1 / 4], saddr3 = regs_[kLCDSADDR3 / 4];
    // LCDSADDR1 holds the bank in bits 26:21 and a half-word address below it. A frame at
    // 0x0C100000 has bank 0x30, giving 0x0C000000, and 0x80000 in the low field, giving a counter
    // of 0x100000.
    std::uint32_t bank = ((saddr1 >> 21) & 0x3F) << 22;
    std::uint32_t counter = (saddr1 & 0x1FFFFF) << 1;
    // Both fields count half-words: a PAGEWIDTH of 80 is 160 bytes, one row of 320 pixels.
    std::uint32_t page = (saddr3 & 0x1FF) * 2, skip = ((saddr3 >> 9) & 0x7FF) * 2;
    bool ascending = regs_[kLCDSADDR2 / 4] & kByteSwap;
    std::vector<std::uint8_t> words;
    std::size_t done = 0;
    while (done < kFrameBytes) {
        std::uint32_t run = static_cast<std::uint32_t>(std::min<std::size_t>(page, kFrameBytes - done));
        for (std::uint32_t from = counter % kWindow; run > 0;) {
            // One piece that does not cross the end of the window, read as
            // whole words so that the swapped bytes are at hand.
            std::uint32_t n = std::min(run, kWindow - from);
            // Example: from 6 with n 4 reads bytes 4 to 11. In descending order byte 6 is taken
            // from 6 ^ 3 = 5 and byte 8 from 11, both inside the words read. The window's size is
            // a multiple of 4, so the rounding up never passes its end.
            std::uint32_t first = from & ~3u, last = (from + n + 3) & ~3u;
            words.resize(last - first);
            // One unreadable piece blanks the whole frame, the part already copied included.
            if (!memory_.readMemory(bank | first, words.data(), words.size()))
                return std::vector<std::uint8_t>(kFrameBytes, 0);
            for (std::uint32_t k = 0; k < n; ++k) {
                std::uint32_t a = from + k;
                out[done++] = words[(ascending ? a : a ^ 3) - first];
            }
            run -= n;
            from = (from + n) % kWindow;
        }
        counter += page + skip;
    }
    return out;
}

void Lcd::fields(StateIo& io) {
    io.u32s(regs_);
    io.u64(videoSince_);
}

void Lcd::saveState(StateWriter& out) const {
    StateIo io(out);
    const_cast<Lcd*>(this)->fields(io);
}

bool Lcd::restoreState(StateReader& in) {
    const bool wasOn = videoOn();
    StateIo io(in);
    fields(io);
    // A bit that write() could not have stored marks the snapshot as bad; in LCDCON1 it would also
    // spoil the LINECNT that read() ORs in.
    for (unsigned i = 0; i < kSize / 4; ++i)
        if (regs_[i] & ~kMask[i]) in.fail();
    // A switch-on later than now would make the unsigned subtraction in lineCount() wrap, so the
    // scheduler must already stand at the snapshot's time.
    if (!in.ok() || videoSince_ > sched_.now()) return in.fail();
    if (videoOn() != wasOn) probe_.signal(sig::kLcdEnvid, videoOn(), 1);
    return true;
}

}  // namespace sim
