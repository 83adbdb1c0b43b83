// The RTC driver of the image, run on the virtual board: the start date,
// the BCD registers, a read across a carry, and the tick interrupt.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "support/bsp_board.h"
#include "support/chip.h"

namespace bsp {
namespace {

using namespace chip;

// Sets and reads the board's clock through the image's RTC routines, comparing the results with
// the BCD registers and with the tick interrupts taken. Clock has the byte layout the routines
// use, so put and get copy it whole through board memory at kData: put writes it before calling
// rtc_puttime, and get reads it after rtc_gettime. The field order matters too, as one test
// watches single bytes of that area while rtc_gettime is still running.
struct Clock {
    std::uint8_t sec, min, hour, mday, wday, mon, year;
    bool operator==(const Clock& o) const {
        return sec == o.sec && min == o.min && hour == o.hour && mday == o.mday && wday == o.wday &&
               mon == o.mon && year == o.year;
    }
};
static_assert(sizeof(Clock) == 7, "rtc_time_t layout");

// Lets a failed comparison print a readable date, such as 13-1-1 (3) 0:0:0. The casts are needed
// because a stream writes 8-bit values as characters.
std::ostream& operator<<(std::ostream& os, const Clock& c) {
    return os << unsigned(c.year) << "-" << unsigned(c.mon) << "-" << unsigned(c.mday) << " ("
              << unsigned(c.wday) << ") " << unsigned(c.hour) << ":" << unsigned(c.min) << ":"
              << unsigned(c.sec);
}

class BspRtc : public DriverBoard {
protected:
    Clock get() {
        call("rtc_gettime", {kData});
        Clock c{};
        b.readMemory(kData, &c, sizeof c);
        return c;
    }
    void put(const Clock& c) {
        b.writeMemory(kData, &c, sizeof c);
        call("rtc_puttime", {kData});
    }
};

TEST_F(BspRtc, InitSetsTheStartDate) {
    call("rtc_init");
    EXPECT_EQ(io(BCDYEAR), 0x13u);
    EXPECT_EQ(io(BCDDATE), 0x03u);
    EXPECT_EQ(io(RTCCON) & 1, 0u);  // access closed again
    const Clock c = get();
    // The seconds are taken from the result itself, so this compares the other fields only. The
    // clock may have advanced since rtc_init, hence the separate bound of one second below.
    EXPECT_EQ(c, (Clock{c.sec, 0, 0, 1, 3, 1, 13}));
    EXPECT_LE(c.sec, 1);
}

TEST_F(BspRtc, FieldsGoToTheirBcdRegistersAndBack) {
    const Clock c{7, 59, 23, 25, 4, 12, 99};
    put(c);
    struct Reg {
        std::uint32_t addr, bcd;
    };
    // Each register holds two decimal digits, one per nibble, so 59 is stored as 0x59 and not
    // 0x3B. BCDDAY takes the day of the month and BCDDATE the day of the week.
    for (const Reg& r : {Reg{BCDSEC, 0x07}, Reg{BCDMIN, 0x59}, Reg{BCDHOUR, 0x23}, Reg{BCDDAY, 0x25},
                         Reg{BCDDATE, 0x04}, Reg{BCDMON, 0x12}, Reg{BCDYEAR, 0x99}})
        EXPECT_EQ(io(r.addr), r.bcd) << std::hex << "register " << r.addr;
    EXPECT_EQ(io(RTCCON) & 1, 0u);
    EXPECT_EQ(get(), c);
}

TEST_F(BspRtc, GettimeReadsAgainWhenTheSecondsWereZero) {
    // Stops rtc_gettime once its first pass has stored the minutes but not
    // yet read the seconds, and moves the counters as a carry would then.
    struct Case {
        const char* what;
        std::uint32_t hour, min, sec;  // BCD, the counters after the move
        // In the first case, a single pass would give 12:59:00, an hour behind. In the second,
        // 12:59:30 pairs the old hour and minutes with the new seconds, which shows that nonzero
        // seconds cause no second read.
        Clock expected;
    };
    const Case cases[] = {
        {"a carry to 13:00:00 reads the whole set again", 0x13, 0x00, 0x00, {0, 0, 13, 1, 2, 6, 24}},
        {"other seconds keep the first pass", 0x12, 0x33, 0x30, {30, 59, 12, 1, 2, 6, 24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put({58, 59, 12, 1, 2, 6, 24});
        // 0xEE cannot be mistaken for the 59 minutes or 58 seconds set above, so a changed byte
        // means the routine has stored it.
        const std::uint8_t unset[7] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        b.writeMemory(kData, unset, sizeof unset);

        begin("rtc_gettime", {kData});
        int steps = 0;
        while (b.read8(kData + 1) == 0xEE && steps++ < 200) b.step();
        ASSERT_LT(steps, 200) << "the minutes were never stored";
        EXPECT_EQ(b.read8(kData), 0xEE) << "the seconds were stored before the minutes";
        // The counters are moved while the call is paused, then finish lets it run on and read the
        // new seconds.
        setIo(BCDHOUR, c.hour);  // rtc_gettime has opened register access
        setIo(BCDMIN, c.min);
        setIo(BCDSEC, c.sec);
        finish();

        Clock got{};
        b.readMemory(kData, &got, sizeof got);
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(BspRtc, TickComesEveryCountPlusOneOver128SecondsUntilClosed) {
    const std::uint32_t handler = placeHandler(BIT_TICK);
    struct Case {
        std::uint32_t count;
        // The period is (count + 1) / 128 s: 128 / 128 is 1 s, and 64 / 128 is 500 ms.
        Time period;
    };
    for (const Case& c : {Case{127, 1 * kSec}, Case{63, 500 * kMs}}) {
        SCOPED_TRACE(::testing::Message() << "tick count " << c.count);
        irqs.taken.clear();
        call("rtc_open", {handler, c.count});
        EXPECT_EQ(b.read32(pISR_TICK), handler);
        // Bit 7 is set beside the count in the low seven bits, giving 0xFF for 127 and 0xBF for
        // 63.
        EXPECT_EQ(io(TICNT), 0x80u | c.count);
        // Three and a half periods leave half a period of margin on either side of exactly three
        // ticks.
        b.runFor(c.period * 7 / 2);
        const std::vector<Time>& t = irqsOf("TICK");
        ASSERT_EQ(t.size(), 3u);
        EXPECT_NEAR(double(t[2] - t[1]), double(c.period), double(kUs));
        EXPECT_NEAR(double(t[1] - t[0]), double(c.period), double(kUs));

        call("rtc_close");
        EXPECT_EQ(io(TICNT), 0u);
        EXPECT_EQ(b.read32(pISR_TICK), addr("isr_TICK_dummy"));
        EXPECT_NE(io(INTMSK) & BIT_TICK, 0u);
        // Emptied again so that ticks from before the close do not count in the two silent periods
        // that follow.
        irqs.taken.clear();
        b.runFor(2 * c.period);
        EXPECT_TRUE(irqsOf("TICK").empty());
    }
}

}  // namespace
}  // namespace bsp
