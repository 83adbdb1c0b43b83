// System tests of the cycle-computer application and the wheel emulator: the
// real image on the virtual board, driven through its keys and buttons and
// checked on its screen, its clock and its ride state.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "board/board.h"
#include "support/chip.h"
#include "support/app_rig.h"
#include "support/app_screen.h"

namespace {

using app::Canvas;
using app::Clock;
using app::kMs;
using app::kSec;
using app::kUs;
using app::Refresh;
using app::Rig;
using app::Text;
using app::Time;
using namespace chip;

// ---------------------------------------------------------------------------
// The screens, as the user is meant to see them.

struct Framed {
    Text title;
    std::vector<Text> lines;
};

const Framed kMainEs{
    {36, 30, " Emulador del par rueda+sensor "},
    {{20, 60, " 1) Configuracion "}, {20, 75, " 2) Comenzar emulacion "}, {20, 90, " F) Salir"}}};
const Framed kMainEn{{36, 30, " Emulator bike speedometer "},
                     {{20, 60, " 1) Settings "}, {20, 75, " 2) Start emulator "}, {20, 90, " F) Exit"}}};

const Framed kSettingsEs{{36, 30, " Configuracion "},
                         {{20, 60, " 1) Ajustar hora "},
                          {20, 75, " 2) Ajustar diametro "},
                          {20, 90, " 3) Ajustar peso"},
                          {20, 105, " 4) Idiomas"},
                          {20, 120, " F) Volver"}}};
const Framed kSettingsEn{{36, 30, " Settings "},
                         {{20, 60, " 1) Set time "},
                          {20, 75, " 2) Set diameter of the wheel"},
                          {20, 90, " 3) Set weight"},
                          {20, 105, " 4) Set  language"},
                          {20, 120, " F) Back"}}};

const Framed kDateEs{{10, 30, "  Ajuste fecha/hora"},
                     {{10, 60, " Anio (0-99): "},
                      {10, 75, " Mes  (1-12): "},
                      {10, 90, " Dia de la semana (1-7): "},
                      {10, 105, " Dia del mes (1-31): "},
                      {10, 120, " Hora (0-23): "},
                      {10, 135, " Minutos (0-59): "},
                      {90, 175, " B) Siguiente "},
                      {150, 190, " A) Confirmar "},
                      {20, 190, " F)Volver "}}};
const Framed kDateEn{{10, 30, " Set date"},
                     {{10, 60, " Set year (0-99): "},
                      {10, 75, " Set month  (1-12): "},
                      {10, 90, " Set day of the week (1-7)  : "},
                      {10, 105, " Set day of month  (1-31): "},
                      {10, 120, " Set hour (0-23): "},
                      {10, 135, " Set minutes (0-59):  "},
                      {90, 175, " B) Next"},
                      {150, 190, " A) Confirm "},
                      {20, 190, "  F) Back  "}}};

const Framed kWheelEs{{36, 30, "  Ajustar diametro de la rueda"},
                      {{20, 60, "  Selecciona el diametro:  "},
                       {20, 90, " 1) 20 pulgadas "},
                       {20, 105, " 2) 24 pulgadas "},
                       {20, 120, " 3) 26 pulgadas"},
                       {20, 135, " 4) 27 pulgadas "},
                       {20, 150, " 5) 29 pulgadas "},
                       {150, 190, " A) Confirmar "},
                       {20, 190, " F)Volver "}}};
const Framed kWheelEn{{36, 30, "  Set diameter of the wheel"},
                      {{20, 60, "  Select the diameter: "},
                       {20, 90, " 1) 20 inch "},
                       {20, 105, " 2) 24 inch "},
                       {20, 120, " 3) 26 inch"},
                       {20, 135, " 4) 27 inch "},
                       {20, 150, " 5) 29 inch"},
                       {150, 190, " A) Confirm "},
                       {20, 190, "  F)  Back  "}}};

const Framed kWeightEs{{36, 30, "  Ajuste de peso"}, {{20, 60, "  Introduce el peso:  "}}};
const Framed kWeightEn{{36, 30, "  Set weight"}, {{20, 60, "  Enter the weight:   "}}};

const Framed kLanguageEs{{36, 30, " Set language"},
                         {{20, 60, " 1) Espaniol "}, {20, 75, " 2) Ingles"}, {20, 105, " F) Back"}}};
const Framed kLanguageEn{{36, 30, " Set language"},
                         {{20, 60, " 1) Spanish "}, {20, 75, " 2) English"}, {20, 105, " F) Back"}}};

const std::string kDashes = " ----------------------------------- ";
const std::vector<Text> kConfirmEs{{20, 16, kDashes}, {36, 30, " Parametro introducido"}, {20, 45, kDashes}};
const std::vector<Text> kConfirmEn{{20, 16, kDashes}, {36, 30, " Parameter confirmed"}, {20, 45, kDashes}};

const std::vector<Text> kRideEs{{10, 10, "Vel Act: "},
                                {10, 60, "Vel Med: "},
                                {10, 110, "Vel Max: "},
                                {120, 10, "CRONO "},
                                {120, 130, "DISTANCIA "},
                                {10, 165, "HORA "},
                                {70, 220, "Cualquier tecla para finalizar "}};
const std::vector<Text> kRideEn{{10, 10, "Current speed: "},     {10, 60, "Avg speed: "},
                                {10, 110, "Max speed: "},        {120, 10, "CRONO "},
                                {120, 130, "DISTANCE "},         {10, 165, "HOUR "},
                                {70, 220, "Any key for finish "}};

void drawFramed(Canvas& c, const Framed& s) {
    c.framed(s.title, s.lines);
}

void drawPlain(Canvas& c, const std::vector<Text>& texts) {
    c.clear();
    c.texts(texts);
}

// The date on the title line of the date/time screen.
void drawTitleDate(Canvas& c, const Clock& k) {
    c.putint(170, 30, k.mday);
    c.puts(180, 30, "/");
    c.putint(190, 30, k.mon);
    c.puts(200, 30, "/");
    c.putint(210, 30, k.year);
}

// A ride value followed by blanks up to its field's width.
void field(Canvas& c, unsigned x, unsigned y, unsigned long v, unsigned width) {
    c.putint(x, y, static_cast<long>(v));
    for (unsigned n = static_cast<unsigned>(std::to_string(v).size()); n < width; ++n)
        c.putchar(x + 8 * n, y, ' ');
}

void fieldX2(Canvas& c, unsigned x, unsigned y, unsigned long v, unsigned width) {
    c.putintX2(x, y, static_cast<long>(v));
    for (unsigned n = static_cast<unsigned>(std::to_string(v).size()); n < width; ++n)
        c.putcharX2(x + 16 * n, y, ' ');
}

// The ride screen after a refresh that drew `r`.
void drawRide(Canvas& c, const std::vector<Text>& labels, const Refresh& r) {
    drawPlain(c, labels);
    field(c, 14, 40, r.vAct, 5);
    field(c, 14, 90, r.vMed, 5);
    field(c, 14, 140, r.vMax, 5);
    fieldX2(c, 120, 150, r.distancia / 100, 7);
    c.putcharX2(235, 150, 'm');
    field(c, 120, 40, r.tiempo, 5);
    field(c, 14, 190, r.clock.hour, 2);
    c.putchar(30, 190, ':');
    field(c, 45, 190, r.clock.min, 2);
    c.putchar(60, 190, ':');
    field(c, 75, 190, r.clock.sec, 2);
}

// ---------------------------------------------------------------------------
// The emulator's figures.

constexpr Time kTimerCount = 64 * kUs;  // timers 4 and 5 at 15625 Hz

// One revolution at speed index i, in timer counts.
constexpr unsigned revolutionCounts(unsigned i) {
    return i == 0 ? 0 : i == 1 ? 65535 : (225000 + i) / (2 * i);
}

constexpr Time kPressDebounce = 469 * kTimerCount;  // 30.016 ms
constexpr Time kHoldDelay = 15625 * kTimerCount;    // 1 s
constexpr Time kRepeat = 1563 * kTimerCount;        // 100.032 ms

// A moment measured on the board, give or take interrupt latency.
::testing::AssertionResult near(Time got, Time want, Time tolerance = 100 * kUs) {
    const Time d = got > want ? got - want : want - got;
    if (d <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "at " << got / 1000 << " ns, expected " << want / 1000 << " ns";
}

std::vector<Time> between(const std::vector<Time>& ts, Time from, Time to) {
    std::vector<Time> out;
    for (Time t : ts)
        if (t > from && t < to) out.push_back(t);
    return out;
}

class App : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(rig.boot(error)) << error;
        ASSERT_TRUE(Canvas(b).fontLoaded()) << "the image has no font table";
    }

    std::string shows(const Framed& s) {
        Canvas c(b);
        drawFramed(c, s);
        return app::compare(b, c);
    }

    void toEnglish() { rig.keys("1 4 2 F F"); }

    // Starts the emulator as a ride does, but from the main menu and at any
    // index.
    void startWheel(unsigned index) {
        ASSERT_TRUE(rig.call("startWheelEmulator", {rig.addressOf("wheelTickHandler"), index}));
    }

    Time now() const { return b.now(); }

    Rig rig;
    sim::Board& b = rig.board;
};

// ---------------------------------------------------------------------------
// Screens

struct ScreenCase {
    const char* name;
    bool english;
    const char* keys;     // after the main menu has come up
    const char* lastKey;  // pressed last, when the screen stands only briefly
    const char* seenAt;   // the function whose first entry after it ends that screen
    std::function<void(Canvas&)> draw;
};

void PrintTo(const ScreenCase& c, std::ostream* os) {
    *os << c.name;
}

class AppScreens : public App, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(AppScreens, ShowTheirTextsPixelForPixel) {
    const ScreenCase& sc = GetParam();
    if (sc.english) toEnglish();
    rig.keys(sc.keys);
    Canvas want(b);
    sc.draw(want);
    if (!sc.lastKey) {
        EXPECT_EQ(app::compare(b, want), "");
        return;
    }
    rig.watch({sc.seenAt}, {sc.seenAt});
    rig.keys(sc.lastKey);
    ASSERT_FALSE(rig.frameAt(sc.seenAt).empty()) << sc.seenAt << " was not reached";
    EXPECT_EQ(app::compare(rig.frameAt(sc.seenAt), want), "");
}

// Right after power-on the clock's date is all zeros.
void dateScreen(Canvas& c, const Framed& s) {
    drawFramed(c, s);
    drawTitleDate(c, Clock{});
}

INSTANTIATE_TEST_SUITE_P(
    App, AppScreens,
    ::testing::Values(
        ScreenCase{"MainEs", false, "", nullptr, nullptr, [](Canvas& c) { drawFramed(c, kMainEs); }},
        ScreenCase{"MainEn", true, "", nullptr, nullptr, [](Canvas& c) { drawFramed(c, kMainEn); }},
        ScreenCase{"SettingsEs", false, "1", nullptr, nullptr, [](Canvas& c) { drawFramed(c, kSettingsEs); }},
        ScreenCase{"SettingsEn", true, "1", nullptr, nullptr, [](Canvas& c) { drawFramed(c, kSettingsEn); }},
        ScreenCase{"DateEs", false, "1 1", nullptr, nullptr, [](Canvas& c) { dateScreen(c, kDateEs); }},
        ScreenCase{"DateEn", true, "1 1", nullptr, nullptr, [](Canvas& c) { dateScreen(c, kDateEn); }},
        ScreenCase{"WheelEs", false, "1 2", nullptr, nullptr, [](Canvas& c) { drawFramed(c, kWheelEs); }},
        ScreenCase{"WheelEn", true, "1 2", nullptr, nullptr, [](Canvas& c) { drawFramed(c, kWheelEn); }},
        ScreenCase{"LanguageEs", false, "1 4", nullptr, nullptr,
                   [](Canvas& c) { drawFramed(c, kLanguageEs); }},
        ScreenCase{"LanguageEn", true, "1 4", nullptr, nullptr,
                   [](Canvas& c) { drawFramed(c, kLanguageEn); }},
        // The weight screen and the confirmations stand until the settings
        // menu draws itself again.
        ScreenCase{"WeightEs", false, "1", "3", "menuCidioma1", [](Canvas& c) { drawFramed(c, kWeightEs); }},
        ScreenCase{"WeightEn", true, "1", "3", "menuCidioma2", [](Canvas& c) { drawFramed(c, kWeightEn); }},
        ScreenCase{"ConfirmEs", false, "1 4", "F", "menuCidioma1",
                   [](Canvas& c) { drawPlain(c, kConfirmEs); }},
        ScreenCase{"ConfirmEn", true, "1 4", "F", "menuCidioma2",
                   [](Canvas& c) { drawPlain(c, kConfirmEn); }},
        // A ride shows its labels only until the first tick.
        ScreenCase{"RideEs", false, "", "2", "keypad_open", [](Canvas& c) { drawPlain(c, kRideEs); }},
        ScreenCase{"RideEn", true, "", "2", "keypad_open", [](Canvas& c) { drawPlain(c, kRideEn); }}),
    [](const ::testing::TestParamInfo<ScreenCase>& info) { return std::string(info.param.name); });

// Each field is drawn where its language puts it when the field is left with
// B, and the title line carries the date read at entry.
TEST_F(App, DateEntryShowsEachFieldItLeaves) {
    const Clock k{5, 41, 9, 15, 3, 7, 24};
    for (bool english : {false, true}) {
        SCOPED_TRACE(english ? "English" : "Spanish");
        if (english) toEnglish();
        rig.setClock(k);
        rig.keys("1 1 B B B B B");
        Canvas want(b);
        drawFramed(want, english ? kDateEn : kDateEs);
        drawTitleDate(want, k);
        want.putint(english ? 180 : 190, 60, k.year);
        want.putint(english ? 180 : 190, 75, k.mon);
        want.putint(english ? 180 : 230, 90, k.wday);
        want.putint(180, 105, k.mday);
        want.putint(180, 120, k.hour);
        want.putint(180, 135, k.min);
        EXPECT_EQ(app::compare(b, want), "");
        rig.keys("F F");  // back to the main menu
    }
}

// ---------------------------------------------------------------------------
// Rides

TEST_F(App, FirstRideTakesARevolutionAtOnceThenMeasuresOnePeriod) {
    rig.keys("1 2 A F");  // 20-inch wheel: 160 cm
    b.keyDown(2);
    rig.run(now() + 50 * kMs);
    b.keyUp(2);
    ASSERT_TRUE(rig.runToEntry("timer3_start"));
    const Time started = now();
    EXPECT_TRUE(b.ledLit(sim::Button::Left));
    EXPECT_EQ(rig.var("distancia"), 0u);

    ASSERT_TRUE(rig.runToEntry("wheelTickHandler"));
    EXPECT_TRUE(near(now() - started, revolutionCounts(10) * kTimerCount, kMs));
    rig.run(now() + 5 * kMs);
    EXPECT_EQ(rig.var("distancia"), 160u);
    EXPECT_NEAR(rig.var("tiempo"), 7200, 5);
    EXPECT_EQ(rig.var("tiempoTotal"), rig.var("tiempo"));
    EXPECT_EQ(rig.var("vAct"), 8u);  // 160 cm in 0.72 s
    EXPECT_FALSE(b.ledLit(sim::Button::Left));

    // A few revolutions on: the average is everything over everything, and
    // the screen shows the distance in whole metres, truncated.
    rig.run(now() + 2 * kSec);
    ASSERT_TRUE(rig.runToEntry("wheelTickHandler"));
    rig.run(now() + 5 * kMs);
    const std::uint64_t d = rig.var("distancia"), total = rig.var("tiempoTotal");
    EXPECT_EQ(d % 160, 0u);
    EXPECT_EQ(rig.var("vMed"), 3600 * d / (10 * total));
    Refresh r;
    ASSERT_TRUE(rig.nextRefresh(r));
    Canvas want(b);
    drawRide(want, kRideEs, r);
    EXPECT_EQ(app::compare(b, want), "");
}

TEST_F(App, SecondRideContinuesTheFiguresOfTheFirst) {
    rig.keys("1 2 A F");
    rig.press(2);
    rig.run(now() + 2 * kSec);
    rig.press(0);  // any key ends the ride
    ASSERT_EQ(rig.var("running"), 0u);
    const std::uint32_t d1 = rig.var("distancia"), t1 = rig.var("tiempoTotal"), max1 = rig.var("vMax");
    ASSERT_GT(d1, 0u);

    // Between rides the wheel keeps turning, but adds nothing to the
    // distance, while the stopwatch runs out.
    rig.watch({"wheelTickHandler"});
    rig.run(now() + 7 * kSec);
    rig.unwatch();
    const std::size_t turns = rig.hitsOf("wheelTickHandler").size();
    EXPECT_GE(turns, 9u);
    EXPECT_EQ(rig.var("distancia"), d1);

    // The second ride takes the pending revolution at once and, as the
    // first ride does, only starts its stopwatch with it: the time between
    // the rides is not measured.
    b.keyDown(2);
    rig.run(now() + 50 * kMs);
    b.keyUp(2);
    ASSERT_TRUE(rig.runToEntry("startWheelEmulator"));
    ASSERT_TRUE(rig.runToEntry("timer3_start"));
    rig.run(now() + 2 * kMs);
    EXPECT_EQ(rig.var("tiempoTotal"), t1);
    EXPECT_EQ(rig.var("distancia"), d1);
    EXPECT_EQ(rig.var("vMax"), max1);

    // The wheel restarted at index 10; the first period measured is one
    // revolution.
    ASSERT_TRUE(rig.runToEntry("wheelTickHandler"));
    rig.run(now() + 5 * kMs);
    EXPECT_NEAR(rig.var("tiempo"), 7200, 5);
    EXPECT_EQ(rig.var("tiempoTotal"), t1 + rig.var("tiempo"));
    EXPECT_EQ(rig.var("distancia"), d1 + 160);

    Refresh r;
    ASSERT_TRUE(rig.nextRefresh(r));
    EXPECT_GT(r.distancia, d1);
    Canvas want(b);
    drawRide(want, kRideEs, r);
    EXPECT_EQ(app::compare(b, want), "");
}

// Until the first tick the ride screen shows its labels only, not even the
// colons of the time of day or the distance's unit; the first refresh draws
// them with the figures.
TEST_F(App, TheFirstRefreshDrawsTheColonsAndTheUnit) {
    rig.keys("1 2 A F");
    b.keyDown(2);
    rig.run(now() + 50 * kMs);
    b.keyUp(2);
    ASSERT_TRUE(rig.runToEntry("keypad_open"));
    rig.run(now() + 300 * kMs);
    Canvas labels(b);
    drawPlain(labels, kRideEs);
    EXPECT_EQ(app::compare(b, labels), "");

    Refresh r;
    ASSERT_TRUE(rig.nextRefresh(r));
    Canvas want(b);
    drawRide(want, kRideEs, r);
    EXPECT_EQ(app::compare(b, want), "");
}

TEST_F(App, RideWithoutAWheelSizeShowsZerosAndThePeriod) {
    rig.press(2);
    rig.run(now() + 2 * kSec);
    Refresh r;
    ASSERT_TRUE(rig.nextRefresh(r));
    EXPECT_EQ(r.vAct, 0u);
    EXPECT_EQ(r.vMed, 0u);
    EXPECT_EQ(r.vMax, 0u);
    EXPECT_EQ(r.distancia, 0u);
    EXPECT_NEAR(r.tiempo, 7200, 5);
    Canvas want(b);
    drawRide(want, kRideEs, r);
    EXPECT_EQ(app::compare(b, want), "");
}

// A value that gets shorter leaves nothing of the longer one: the speed going
// from two digits to one, and the clock from 23:59:59 to 0:0:0.
TEST_F(App, ShorterValuesLeaveNoOlderDigitsBehind) {
    rig.keys("1 2 5 A F");  // 29-inch wheel: 232 cm, 11 km/h at index 10
    rig.setClock(Clock{56, 59, 23, 1, 1, 1, 20});
    rig.press(2);
    Refresh r;
    bool longValues = false;
    for (int i = 0; i < 4 && !longValues; ++i) {
        ASSERT_TRUE(rig.nextRefresh(r));
        longValues = r.vAct >= 10 && r.clock.hour == 23 && r.clock.sec >= 10;
    }
    ASSERT_TRUE(longValues);

    rig.run(now() + 300 * kMs);
    b.buttonDown(sim::Button::Left);  // two steps down: 9 km/h
    rig.run(now() + 50 * kMs);
    b.buttonUp(sim::Button::Left);
    rig.run(now() + 300 * kMs);
    b.buttonDown(sim::Button::Left);
    rig.run(now() + 50 * kMs);
    b.buttonUp(sim::Button::Left);

    bool shortValues = false;
    for (int i = 0; i < 6 && !shortValues; ++i) {
        ASSERT_TRUE(rig.nextRefresh(r));
        shortValues = r.vAct < 10 && r.clock.hour == 0 && r.clock.min == 0 && r.clock.sec < 10;
    }
    ASSERT_TRUE(shortValues) << "vAct " << r.vAct << " at " << r.clock.hour << ":" << r.clock.min;
    Canvas want(b);
    drawRide(want, kRideEs, r);
    EXPECT_EQ(app::compare(b, want), "");
}

// A refresh draws only what changed: the whole screen must still be the one
// drawn afresh from the figures, at every refresh of a ride whose speed
// climbs and falls and whose clock turns a day over.
TEST_F(App, EveryRefreshShowsTheScreenDrawnAfresh) {
    rig.keys("1 2 5 A F");
    rig.setClock(Clock{50, 59, 23, 1, 1, 1, 20});
    rig.press(2);
    b.buttonDown(sim::Button::Right);
    Refresh r;
    for (int i = 0; i < 24; ++i) {
        if (i == 8) b.buttonUp(sim::Button::Right);
        if (i == 12) b.buttonDown(sim::Button::Left);
        if (i == 16) b.buttonUp(sim::Button::Left);
        ASSERT_TRUE(rig.nextRefresh(r));
        rig.run(now() + 10 * kMs);  // past the refresh's end
        SCOPED_TRACE(::testing::Message() << "refresh " << i << ": vAct " << r.vAct << " at " << r.clock.hour
                                          << ":" << r.clock.min << ":" << r.clock.sec);
        Canvas want(b);
        drawRide(want, kRideEs, r);
        ASSERT_EQ(app::compare(b, want), "");
    }
}

TEST_F(App, MaximumSpeedNeverFalls) {
    rig.keys("1 2 5 A F");
    rig.press(2);
    std::uint32_t lastMax = 0, highest = 0;
    auto ride = [&](Time span) {
        for (Time end = now() + span; now() < end;) {
            rig.run(now() + 100 * kMs);
            const std::uint32_t vMax = rig.var("vMax");
            EXPECT_GE(vMax, lastMax);
            lastMax = vMax;
            highest = std::max(highest, rig.var("vAct"));
        }
    };
    ride(1 * kSec);
    b.buttonDown(sim::Button::Right);  // up to index 17
    ride(1600 * kMs);
    b.buttonUp(sim::Button::Right);
    ride(2 * kSec);
    b.buttonDown(sim::Button::Left);  // down to index 5
    ride(2 * kSec);
    b.buttonUp(sim::Button::Left);
    ride(3 * kSec);
    EXPECT_GE(highest, 19u);
    EXPECT_EQ(rig.var("vMax"), highest);
    EXPECT_LT(rig.var("vAct"), highest);
}

TEST_F(App, TheKeyThatEndsARideIsReadByTheMainMenu) {
    rig.press(2);
    rig.run(now() + 1500 * kMs);
    rig.press(1, 600 * kMs);  // still held when the main menu reads a key
    EXPECT_EQ(rig.var("running"), 0u);
    std::uint32_t mask = 0;
    ASSERT_TRUE(b.busRead(INTMSK, 4, mask));
    EXPECT_EQ(mask & (BIT_KEYPAD | BIT_TICK), BIT_KEYPAD | BIT_TICK);
    EXPECT_EQ(shows(kSettingsEs), "");
}

TEST_F(App, LeavingTheMainMenuKeepsTheWheelTurning) {
    rig.keys("1 2 A F");
    rig.press(2);
    rig.run(now() + 1 * kSec);
    rig.keys("0 F");
    const std::uint32_t d = rig.var("distancia");
    rig.watch({"wheelTickHandler"});
    rig.run(now() + 3 * kSec);
    rig.unwatch();
    EXPECT_GE(rig.hitsOf("wheelTickHandler").size(), 4u);
    EXPECT_EQ(rig.var("distancia"), d);  // no ride, no distance
    rig.keys("1 2");                     // nobody reads keys any more
    EXPECT_EQ(shows(kMainEs), "");
}

// Interrupt handlers run on the 256-byte IRQ stack: the ride refresh is the
// deepest of them.
TEST_F(App, InterruptHandlersStayWithinTheirStack) {
    rig.keys("1 2 5 A F");
    rig.press(2);
    b.buttonDown(sim::Button::Right);
    rig.run(now() + 1300 * kMs);
    b.buttonUp(sim::Button::Right);
    rig.run(now() + 2 * kSec);
    EXPECT_GT(b.stackPeak(0x12), 0u);
    EXPECT_LT(b.stackPeak(0x12), 256u);
}

// ---------------------------------------------------------------------------
// Wheel emulator

const std::vector<std::string> kButtonHandlers{"timer5_down_isr", "timer5_autoinc_isr", "pbs_up_isr",
                                               "timer5_up_isr", "wheelTickHandler"};

// A held button steps 30 ms after the press, again 1 s after that step, then
// every 100.032 ms; every step restarts the revolution, and below index 72
// the repeat comes before any revolution could.
TEST_F(App, HeldButtonStepsWithItsTiming) {
    rig.press(2);
    rig.run(now() + 300 * kMs);
    rig.watch(kButtonHandlers);
    const Time t0 = now();
    b.buttonDown(sim::Button::Right);
    rig.run(t0 + 1350 * kMs);
    b.buttonUp(sim::Button::Right);
    rig.run(t0 + 2500 * kMs);

    const auto first = rig.hitsOf("timer5_down_isr");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(near(first[0] - t0, kPressDebounce));
    const auto repeats = rig.hitsOf("timer5_autoinc_isr");
    ASSERT_EQ(repeats.size(), 4u);
    for (std::size_t k = 0; k < repeats.size(); ++k)
        EXPECT_TRUE(near(repeats[k] - t0, kPressDebounce + kHoldDelay + k * kRepeat)) << "repeat " << k;
    EXPECT_EQ(rig.var("ci"), 15u);

    const auto revolutions = rig.hitsOf("wheelTickHandler");
    EXPECT_TRUE(between(revolutions, repeats.front(), repeats.back()).empty());
    const auto after = between(revolutions, repeats.back(), t0 + 2500 * kMs);
    ASSERT_FALSE(after.empty());
    EXPECT_TRUE(near(after[0] - repeats.back(), revolutionCounts(15) * kTimerCount));

    const auto up = rig.hitsOf("pbs_up_isr"), idle = rig.hitsOf("timer5_up_isr");
    ASSERT_EQ(up.size(), 1u);
    ASSERT_EQ(idle.size(), 1u);
    EXPECT_TRUE(near(idle[0] - up[0], kRepeat));
}

struct StepCase {
    const char* name;
    unsigned start;
    bool left, right;
    unsigned expected;
};

void PrintTo(const StepCase& c, std::ostream* os) {
    *os << c.name;
}

class AppSteps : public App, public ::testing::WithParamInterface<StepCase> {};

// One press, one step, and the revolution restarted from the step even when
// the index saturates.
TEST_P(AppSteps, OnePressOneStep) {
    const StepCase& sc = GetParam();
    startWheel(sc.start);
    if (sc.start != 0) {  // at index 0 the wheel stands
        ASSERT_TRUE(rig.runToEntry("wheelTickHandler", 5 * kSec));
    }
    rig.run(now() + 10 * kMs);
    rig.watch(kButtonHandlers);
    if (sc.left) b.buttonDown(sim::Button::Left);
    if (sc.right) b.buttonDown(sim::Button::Right);
    rig.run(now() + 60 * kMs);
    if (sc.left) b.buttonUp(sim::Button::Left);
    if (sc.right) b.buttonUp(sim::Button::Right);
    rig.run(now() + revolutionCounts(sc.expected) * kTimerCount + 200 * kMs);

    EXPECT_EQ(rig.var("ci"), sc.expected);
    const auto step = rig.hitsOf("timer5_down_isr");
    ASSERT_EQ(step.size(), 1u);
    if (sc.expected == 0) return;  // no period to measure
    const auto next = between(rig.hitsOf("wheelTickHandler"), step[0], now());
    ASSERT_FALSE(next.empty());
    EXPECT_TRUE(near(next[0] - step[0], revolutionCounts(sc.expected) * kTimerCount));
}

INSTANTIATE_TEST_SUITE_P(App, AppSteps,
                         ::testing::Values(StepCase{"RightAt99Stays99", 99, false, true, 99},
                                           StepCase{"LeftAt0Stays0", 0, true, false, 0},
                                           StepCase{"LeftFrom1Reaches0", 1, true, false, 0},
                                           StepCase{"RightFrom10", 10, false, true, 11},
                                           StepCase{"BothButtonsStepDown", 10, true, true, 9}),
                         [](const ::testing::TestParamInfo<StepCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(App, PressRightAfterAReleaseIsNotSeen) {
    startWheel(10);
    const Time t0 = now();
    b.buttonDown(sim::Button::Right);
    rig.run(t0 + 50 * kMs);
    b.buttonUp(sim::Button::Right);
    rig.run(t0 + 120 * kMs);  // 70 ms after the release
    b.buttonDown(sim::Button::Right);
    rig.run(t0 + 170 * kMs);
    b.buttonUp(sim::Button::Right);
    rig.run(t0 + 400 * kMs);
    EXPECT_EQ(rig.var("ci"), 11u);

    b.buttonDown(sim::Button::Right);  // 350 ms after: taken
    rig.run(t0 + 450 * kMs);
    b.buttonUp(sim::Button::Right);
    rig.run(t0 + 700 * kMs);
    EXPECT_EQ(rig.var("ci"), 12u);
}

// A press over before its debounce ends steps nothing, yet the machine goes
// on as if the button were held: the repeat keeps restarting the revolution
// until the next release.
TEST_F(App, PressOverBeforeItsDebounceHoldsTheWheel) {
    rig.press(2);
    rig.run(now() + 300 * kMs);
    rig.watch(kButtonHandlers);
    const Time t0 = now();
    b.buttonDown(sim::Button::Right);
    rig.run(t0 + 10 * kMs);
    b.buttonUp(sim::Button::Right);
    rig.run(t0 + 2000 * kMs);
    EXPECT_EQ(rig.var("ci"), 10u);
    ASSERT_EQ(rig.hitsOf("timer5_down_isr").size(), 1u);
    const auto repeats = rig.hitsOf("timer5_autoinc_isr");
    ASSERT_GE(repeats.size(), 9u);
    EXPECT_TRUE(between(rig.hitsOf("wheelTickHandler"), repeats.front(), now()).empty());

    // The next press, between two repeats, is not seen (no step 30 ms into
    // it); its release ends the sequence.
    const Time nextRepeat = rig.hitsOf("timer5_autoinc_isr").back() + kRepeat;
    rig.run(nextRepeat + 15 * kMs);
    b.buttonDown(sim::Button::Right);
    rig.run(nextRepeat + 75 * kMs);
    b.buttonUp(sim::Button::Right);
    rig.run(t0 + 2400 * kMs);
    EXPECT_EQ(rig.var("ci"), 10u);
    EXPECT_EQ(rig.hitsOf("timer5_up_isr").size(), 1u);

    b.buttonDown(sim::Button::Right);
    rig.run(t0 + 2450 * kMs);
    b.buttonUp(sim::Button::Right);
    rig.run(t0 + 2700 * kMs);
    EXPECT_EQ(rig.var("ci"), 11u);
}

// Every ride starts the wheel afresh at index 10; a button still held from
// before is abandoned and steps again only once pressed anew.
TEST_F(App, ANewRideResetsTheSpeedAndAbandonsAHeldButton) {
    rig.press(2);
    b.buttonDown(sim::Button::Right);
    rig.run(now() + 1300 * kMs);
    ASSERT_GT(rig.var("ci"), 10u);
    rig.keys("0 2");  // end the ride and start the next one
    EXPECT_EQ(rig.var("ci"), 10u);
    rig.run(now() + 1500 * kMs);
    EXPECT_EQ(rig.var("ci"), 10u);
    b.buttonUp(sim::Button::Right);
    rig.run(now() + 300 * kMs);
    EXPECT_EQ(rig.var("ci"), 10u);
    b.buttonDown(sim::Button::Right);
    rig.run(now() + 50 * kMs);
    b.buttonUp(sim::Button::Right);
    rig.run(now() + 200 * kMs);
    EXPECT_EQ(rig.var("ci"), 11u);
}

// ---------------------------------------------------------------------------
// Settings

struct DateCase {
    const char* name;
    const char* keys;                                // on the date/time screen
    std::uint32_t year, mon, mday, wday, hour, min;  // the clock's BCD registers after
};

void PrintTo(const DateCase& c, std::ostream* os) {
    *os << c.name;
}

class AppDateEntry : public App, public ::testing::WithParamInterface<DateCase> {};

const Clock kEntryStart{30, 45, 10, 20, 4, 6, 24};

TEST_P(AppDateEntry, WritesTheClock) {
    const DateCase& dc = GetParam();
    rig.setClock(kEntryStart);
    rig.keys("1 1");
    rig.keys(dc.keys);
    EXPECT_EQ(rig.bcd(BCDYEAR), dc.year);
    EXPECT_EQ(rig.bcd(BCDMON), dc.mon);
    EXPECT_EQ(rig.bcd(BCDDAY), dc.mday);
    EXPECT_EQ(rig.bcd(BCDDATE), dc.wday);
    EXPECT_EQ(rig.bcd(BCDHOUR), dc.hour);
    EXPECT_EQ(rig.bcd(BCDMIN), dc.min);
    EXPECT_EQ(shows(kSettingsEs), "");
}

INSTANTIATE_TEST_SUITE_P(
    App, AppDateEntry,
    ::testing::Values(
        DateCase{"HourAndMinutes", "B B B B 1 2 0 5 A", 0x24, 0x06, 0x20, 4, 0x12, 0x05},
        DateCase{"MinutesTensAbove5Dropped", "B B B B 1 2 7 5 A", 0x24, 0x06, 0x20, 4, 0x12, 0x05},
        DateCase{"MinutesTens6Dropped", "B B B B 0 9 6 4 A", 0x24, 0x06, 0x20, 4, 0x09, 0x04},
        DateCase{"ThirdDigitIgnored", "1 2 3 B 0 3 A", 0x12, 0x03, 0x20, 4, 0x10, 0x45},
        DateCase{"FifthTimeDigitIgnored", "B B B B 2 3 5 9 1 A", 0x24, 0x06, 0x20, 4, 0x23, 0x59},
        DateCase{"OneDigitKeepsTheField", "7 B 1 1 F", 0x24, 0x11, 0x20, 4, 0x10, 0x45},
        DateCase{"OutOfRangeWritten", "9 9 B 1 3 B 0 0 B 3 2 B 2 4 5 9 A", 0x99, 0x13, 0x32, 0, 0x24, 0x59},
        DateCase{"NothingPastTheLastField", "B B B B B B 1 2 A", 0x24, 0x06, 0x20, 4, 0x10, 0x45},
        DateCase{"OtherKeysIgnored", "C D E A", 0x24, 0x06, 0x20, 4, 0x10, 0x45}),
    [](const ::testing::TestParamInfo<DateCase>& info) { return std::string(info.param.name); });

// A and F write back what was read at entry, so the seconds lose the time
// spent on the screen.
TEST_F(App, LeavingTheDateEntryAtOnceWritesBackWhatWasRead) {
    for (const char* key : {"A", "F"}) {
        SCOPED_TRACE(key);
        rig.setClock(kEntryStart);
        rig.keys("1 1");
        rig.run(now() + 3 * kSec);
        rig.keys(key);
        EXPECT_LE(rig.bcd(BCDSEC), 0x32u);
        EXPECT_EQ(rig.bcd(BCDMIN), 0x45u);
        EXPECT_EQ(rig.bcd(BCDHOUR), 0x10u);
        EXPECT_EQ(rig.bcd(BCDDAY), 0x20u);
        rig.keys("F");
    }
}

struct WheelCase {
    const char* name;
    const char* keys;
    unsigned di;
};

void PrintTo(const WheelCase& c, std::ostream* os) {
    *os << c.name;
}

class AppWheelSize : public App, public ::testing::WithParamInterface<WheelCase> {};

// Every entry starts at size 1 whatever the wheel was before (here 207 cm).
TEST_P(AppWheelSize, SetsTheCircumference) {
    rig.keys("1 2 3 A");
    ASSERT_EQ(rig.var("di"), 207u);
    rig.keys("2");
    rig.keys(GetParam().keys);
    EXPECT_EQ(rig.var("di"), GetParam().di);
    EXPECT_EQ(shows(kSettingsEs), "");
}

INSTANTIATE_TEST_SUITE_P(
    App, AppWheelSize,
    ::testing::Values(WheelCase{"AAtOnceIsSize1", "A", 160}, WheelCase{"LastSizeWins", "3 5 A", 232},
                      WheelCase{"Size2", "2 A", 191}, WheelCase{"Size4", "4 A", 213},
                      WheelCase{"OtherKeysIgnored", "0 6 9 B C D E 2 A", 191},
                      WheelCase{"FKeepsTheWheel", "4 F", 207}, WheelCase{"FAtOnce", "F", 207}),
    [](const ::testing::TestParamInfo<WheelCase>& info) { return std::string(info.param.name); });

struct LanguageCase {
    const char* name;
    std::vector<std::pair<int, Time>> presses;  // key and how long it is held
    unsigned idioma;
    const Framed* after;  // the screen once the keys are taken
};

void PrintTo(const LanguageCase& c, std::ostream* os) {
    *os << c.name;
}

class AppLanguage : public App, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(AppLanguage, SwitchesOnF) {
    const LanguageCase& lc = GetParam();
    rig.keys("1 4");
    for (const auto& p : lc.presses) rig.press(p.first, p.second);
    EXPECT_EQ(rig.var("idioma"), lc.idioma);
    EXPECT_EQ(shows(*lc.after), "");
}

INSTANTIATE_TEST_SUITE_P(
    App, AppLanguage,
    ::testing::Values(
        LanguageCase{"ToEnglish", {{1, 50 * kMs}, {2, 50 * kMs}, {0xF, 50 * kMs}}, 2, &kSettingsEn},
        LanguageCase{"BackToSpanish", {{2, 50 * kMs}, {1, 50 * kMs}, {0xF, 50 * kMs}}, 1, &kSettingsEs},
        LanguageCase{"OtherKeysIgnored", {{2, 50 * kMs}, {7, 50 * kMs}, {0xF, 50 * kMs}}, 2, &kSettingsEn},
        LanguageCase{"FAtOnceKeepsSpanish", {{0xF, 50 * kMs}}, 1, &kSettingsEs},
        // The first key is taken while held: a long first F ends the language
        // screen and is then read again by the settings menu.
        LanguageCase{"HeldFirstFLeavesTheSettings", {{0xF, 800 * kMs}}, 1, &kMainEs}),
    [](const ::testing::TestParamInfo<LanguageCase>& info) { return std::string(info.param.name); });

TEST_F(App, FirstLanguageKeyIsTakenWhileHeld) {
    rig.keys("1 4");
    b.keyDown(2);
    rig.run(now() + 500 * kMs);
    EXPECT_EQ(rig.var("idioma"), 2u);
    EXPECT_EQ(shows(kLanguageEs), "");  // the screen keeps its language until F
    b.keyUp(2);
    rig.run(now() + 200 * kMs);
    rig.keys("F");
    EXPECT_EQ(shows(kSettingsEn), "");
    rig.keys("F");
    EXPECT_EQ(shows(kMainEn), "");
}

// ---------------------------------------------------------------------------
// Ride arithmetic, called in the image

struct ArithmeticCase {
    const char* function;
    std::uint32_t a, b;
    std::uint32_t expected;
};

void PrintTo(const ArithmeticCase& c, std::ostream* os) {
    *os << c.function << "(" << c.a << ", " << c.b << ")";
}

class AppArithmetic : public App, public ::testing::WithParamInterface<ArithmeticCase> {};

TEST_P(AppArithmetic, Computes) {
    const ArithmeticCase& ac = GetParam();
    const auto got = b.call(ac.function, {ac.a, ac.b});
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, ac.expected) << ac.function << "(" << ac.a << ", " << ac.b << ")";
}

INSTANTIATE_TEST_SUITE_P(
    App, AppArithmetic,
    ::testing::Values(
        ArithmeticCase{"conversionVelocidad", 200, 7200, 10},
        ArithmeticCase{"conversionVelocidad", 200, 7201, 9},   // truncated
        ArithmeticCase{"conversionVelocidad", 232, 65535, 1},  // the slowest measurable period
        ArithmeticCase{"conversionVelocidad", 0, 7200, 0},     // no wheel size
        ArithmeticCase{"conversionVelocidad", 0, 0, 0},
        ArithmeticCase{"conversionVelocidad", 160, 0, 65535},  // no time
        ArithmeticCase{"conversionVelocidad", 232, 1, 65535},  // 83520 saturates
        ArithmeticCase{"velocidadMedia", 20000, 72000, 100},
        ArithmeticCase{"velocidadMedia", 2000000, 36000000, 20},    // 20 km in 1 h: 3600 x cm passes 32 bits
        ArithmeticCase{"velocidadMedia", 19500000, 468000000, 15},  // 13 h: 10 x counts passes 32 bits
        ArithmeticCase{"velocidadMedia", 4294967295u, 4294967295u, 360},
        ArithmeticCase{"calculoDistancia", 36, 10000, 10},
        ArithmeticCase{"calculoDistancia", 100, 36000000, 100000},              // 1 h at 100 km/h
        ArithmeticCase{"calculoDistancia", 65535, 4294967295u, 4294967295u}));  // saturates

}  // namespace
