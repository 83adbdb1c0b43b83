// The script language: what it accepts and refuses, how it runs in simulated
// time, and reading text back off the LCD.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "board/board.h"
#include "outputs/lcdtext.h"
#include "script/script.h"
#include "support/test_board.h"

namespace {

using sim::Script;
using sim::ScriptCommand;
using sim::ScriptRunner;
using Op = ScriptCommand::Op;

// A text that parses by mistake is only a non-fatal failure, so the error still comes back, and
// the caller's comparison with the wanted message then fails too.
std::string parseError(const std::string& text) {
    Script s;
    std::string error;
    EXPECT_FALSE(sim::parseScript("t.txt", text, s, error)) << text;
    return error;
}

// ASSERT_TRUE cannot be used in a function that returns a value, so the checks here let the code
// go on. The empty case therefore needs its own answer: a default command instead of an index into
// an empty vector.
ScriptCommand parseOne(const std::string& line) {
    Script s;
    std::string error;
    EXPECT_TRUE(sim::parseScript("t.txt", line, s, error)) << line << ": " << error;
    EXPECT_EQ(s.commands.size(), 1u) << line;
    return s.commands.empty() ? ScriptCommand{} : s.commands[0];
}

// Every bad line is told at once, up to 20, then how many more there were.
TEST(ScriptParse, TellsEveryBadLineUpToABound) {
    // `bad` counts the faulty lines only; the text built from it is twice as long.
    struct Case {
        int bad;
        std::size_t told;  // lines of the error
        const char* last;
    };
    const Case cases[] = {
        {2, 2, "t.txt:4: unknown command 'kye'"},
        {20, 20, "t.txt:40: unknown command 'kye'"},
        {25, 21, "t.txt: 5 more bad lines"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bad);
        std::string text;
        for (int i = 1; i <= 2 * c.bad; ++i) text += i % 2 ? "wait 1s\n" : "kye\n";
        const std::string error = parseError(text);
        std::istringstream lines(error);
        std::vector<std::string> told;
        for (std::string line; std::getline(lines, line);) told.push_back(line);
        // This has to be fatal: told[0] and told.back() below need at least one line.
        ASSERT_EQ(told.size(), c.told) << error;
        EXPECT_EQ(told[0], "t.txt:2: unknown command 'kye'");
        EXPECT_EQ(told.back(), c.last);
    }
}

TEST(ScriptParse, ReadsEachCommandsArguments) {
    // The fields a command does not use are expected to be zero or empty, so an argument stored in
    // the wrong place also fails its row.
    struct Case {
        const char* line;
        Op op;
        std::uint32_t a, b;
        sim::Time duration;
        const char* text;
    };
    // Numbers are taken in hexadecimal or decimal: 31457292 is 0x01e0000c again. A key or button
    // without "hold" gets 150 ms. Interrupt names lose their BIT_ prefix and come out in capitals.
    // LCD text is kept as one font code per character, so the two UTF-8 bytes of ñ become the
    // single byte 0xf1. A # starts a comment only outside quotes.
    const Case cases[] = {
        {"wait 250ms", Op::Wait, 0, 0, 250 * sim::kMs, ""},
        {"wait 1.5s", Op::Wait, 0, 0, 1500 * sim::kMs, ""},
        {"poke 0x01E0000C 4294967295", Op::Poke, 0x01e0000c, 0xffffffff, 0, ""},
        {"peek 31457292", Op::Peek, 0x01e0000c, 0, 0, ""},
        {"print tiempoTotal", Op::Print, 0, 0, 0, "tiempoTotal"},
        {"key a", Op::Key, 10, 0, 150 * sim::kMs, ""},
        {"key F hold 20us", Op::Key, 15, 0, 20 * sim::kUs, ""},
        {"keydown 0", Op::KeyDown, 0, 0, 0, ""},
        {"keyup 9", Op::KeyUp, 9, 0, 0, ""},
        {"button right", Op::Button, 0, 0, 150 * sim::kMs, ""},
        {"button left hold 2s", Op::Button, 0, 0, 2 * sim::kSec, ""},
        {"raise timer4", Op::Raise, 0, 0, 0, "TIMER4"},
        {"raise BIT_TICK", Op::Raise, 0, 0, 0, "TICK"},
        {"raise KEYPAD", Op::Raise, 0, 0, 0, "KEYPAD"},
        {"expect var vMax 0x10", Op::ExpectVar, 0, 16, 0, "vMax"},
        {R"(expect uart "a\nb\\c\"d")", Op::ExpectUart, 0, 0, 0, "a\nb\\c\"d"},
        {R"(expect uart "# not a comment" # a comment)", Op::ExpectUart, 0, 0, 0, "# not a comment"},
        {R"(expect lcd 36 30 " Emulador")", Op::ExpectLcd, 36, 30, 0, " Emulador"},
        {"expect lcd 0 0 \"ñ\"", Op::ExpectLcd, 0, 0, 0, "\xf1"},
        {"shot \"my shot.png\"", Op::Shot, 0, 0, 0, "my shot.png"},
        {"fbdump frame.bin", Op::FbDump, 0, 0, 0, "frame.bin"},
        {R"(uart "-12\n\"q\"\\")", Op::Uart, 0, 0, 0, "-12\n\"q\"\\"},
        {R"(uart "#1 wait 5ms" # sent as it stands)", Op::Uart, 0, 0, 0, "#1 wait 5ms"},
        {"save ride.snap", Op::Save, 0, 0, 0, "ride.snap"},
        {"load \"a ride.snap\"", Op::Load, 0, 0, 0, "a ride.snap"},
        {"  quit   # done\r", Op::Quit, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ScriptCommand cmd = parseOne(c.line);
        EXPECT_EQ(cmd.op, c.op);
        EXPECT_EQ(cmd.a, c.a);
        EXPECT_EQ(cmd.b, c.b);
        EXPECT_EQ(cmd.duration, c.duration);
        EXPECT_EQ(cmd.text, c.text);
    }
    // The table has no column for the button, so its rows for left and right look alike there.
    // These two lines tell them apart.
    EXPECT_EQ(parseOne("button right").button, sim::Button::Right);
    EXPECT_EQ(parseOne("buttonup left").button, sim::Button::Left);
}

TEST(ScriptParse, KeepsLineNumbersAcrossCommentsAndBlankLines) {
    Script s;
    std::string error;
    ASSERT_TRUE(sim::parseScript("t.txt", "# boot\n\nwait 1s\n   \n  # menu\nkey 2\n", s, error)) << error;
    ASSERT_EQ(s.commands.size(), 2u);
    EXPECT_EQ(s.commands[0].line, 3);
    EXPECT_EQ(s.commands[1].line, 6);
    EXPECT_EQ(parseError("wait 1s\n\n# x\nkye 5\nwait 1s\n"), "t.txt:4: unknown command 'kye'");
}

TEST(ScriptParse, RefusesMalformedLines) {
    // Only a fragment of the message is compared, so a row pins down the reason for the refusal
    // and not the whole wording.
    struct Case {
        const char* line;
        const char* message;  // a part of the error
    };
    // Some rows also fix which check comes first. "wait 5 ms" is refused for its extra word, not
    // for a duration without a unit, and "key hold 1s" takes "hold" as the key and then misses the
    // word after it. The LCD rows follow from cells of 8 by 16 pixels on a screen of 320 by 240: a
    // cell at Y 225 would end at 241, and four cells from X 296 end at 296 + 32 = 328.
    const Case cases[] = {
        {"jump 5", "unknown command 'jump'"},
        {"wait", "missing argument (wait DURATION)"},
        {"wait 1s 2s", "extra argument '2s'"},
        {"wait -5ms", "bad duration '-5ms'"},
        {"wait 5", "bad duration '5'"},
        {"wait 5 ms", "extra argument 'ms'"},
        {"key hold 1s", "'hold' expected, found '1s'"},
        {"key 5 hold", "missing argument (key K [hold DURATION])"},
        {"key 5 for 1s", "'hold' expected, found 'for'"},
        {"key 5 hold -1s", "bad duration '-1s'"},
        {"key G", "bad key 'G' (0-9 or A-F)"},
        {"key 10", "bad key '10'"},
        {"keydown", "missing argument"},
        {"button up", "bad button 'up'"},
        {"buttondown left right", "extra argument 'right'"},
        {"poke 0x01e0000d 1", "not word-aligned"},
        {"poke 0x100000000 1", "bad number '0x100000000'"},
        {"peek 12ab", "bad number '12ab'"},
        {"raise TIMER9", "unknown interrupt source 'TIMER9'"},
        {"raise GLOBAL", "unknown interrupt source"},
        {"expect", "missing argument"},
        {"expect led 1", "unknown expectation 'led'"},
        {"expect uart Tavu", "must be in double quotes"},
        {"expect uart \"\"", "empty text"},
        {"expect uart \"Tavu", "unterminated string"},
        {"expect uart \"a\\qb\"", "unknown escape '\\q' in a string (\\n \\r \\t \\0 \\xNN"},
        {"expect uart \"\\u1234\"", "unknown escape '\\u'"},
        {"uart \"\\x\"", "'\\x' takes two hexadecimal digits"},
        {"uart \"\\xZZ\"", "'\\x' takes two hexadecimal digits"},
        {"uart \"\\x1\"", "'\\x' takes two hexadecimal digits"},
        {"uart \"\\012\"", "'\\0' is a NUL byte alone"},
        {"save \"a\\0b\"", "a file name cannot hold a NUL byte"},
        {"expect uart \"a\"b", "text right after a closing quote"},
        {"expect var vMax", "missing argument (expect var NAME VALUE)"},
        {"expect lcd 320 0 \"a\"", "X 320 is off the screen"},
        {"expect lcd 0 240 \"a\"", "Y 240 is off the screen"},
        {"expect lcd 0 225 \"a\"", "run past the bottom"},
        {"expect lcd 296 0 \"abcd\"", "runs past the right edge: 4 cells from X 296 end at 328"},
        {"expect lcd 0 0 \"\xe2\x82\xac\"", "a character the font cannot show"},
        {"shot", "missing argument (shot FILE)"},
        {"uart", "missing argument (uart \"TEXT\")"},
        {"uart hello", "must be in double quotes"},
        {"uart \"\"", "empty text: nothing to send"},
        {"uart \"a\" \"b\"", "extra argument 'b'"},
        {"save", "missing argument (save FILE)"},
        {"load a.snap b.snap", "extra argument 'b.snap' (load FILE)"},
        {"load \"\"", "empty file name"},
        {"quit now", "extra argument 'now'"},
    };
    for (const Case& c : cases) {
        const std::string error = parseError(std::string("wait 1ms\n") + c.line + "\n");
        // rfind with position 0 can match only at the start, which makes this a test of the
        // prefix.
        EXPECT_EQ(error.rfind("t.txt:2: ", 0), 0u) << c.line << " -> " << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.line << " -> " << error;
    }
    // The last cell may end exactly at the screen's edges.
    EXPECT_EQ(parseOne("expect lcd 288 224 \"abcd\"").a, 288u);
}

// Control bytes and any other byte in quoted strings, as a serial console
// wants them ("help\r\n"): what each escape stands for.
TEST(ScriptParse, TakesEscapesForControlAndOtherBytes) {
    // The expected values are std::string with explicit lengths where a NUL occurs, since a plain
    // literal would end at the first one. The raw literals hand the backslashes to the parser
    // untouched. In the last row the doubled backslash is used up as one escape, so the x41 after
    // it stays plain text and does not become a second A.
    const std::pair<const char*, std::string> cases[] = {
        {R"(uart "help\r\n")", "help\r\n"},
        {R"(uart "a\tb")", "a\tb"},
        {R"(uart "\0")", std::string(1, '\0')},
        {R"(uart "\0a\0")", std::string("\0a\0", 3)},
        {R"(uart "\x1b[0m\x7F\xff\x00")", std::string("\x1b[0m\x7f\xff\0", 7)},
        {R"(expect uart "\x41\\x41\"")", "A\\x41\""},
    };
    for (const auto& [line, text] : cases) {
        ScriptCommand c;
        std::string error;
        ASSERT_TRUE(sim::parseCommand(line, c, error)) << line << ": " << error;
        EXPECT_EQ(c.text, text) << line;
    }
}

// A single command has no file or line number to report, so its errors come without the "t.txt:N:
// " prefix. A blank or comment line, which a script simply skips, is an error here because there
// is nothing to run.
TEST(ScriptParse, TakesOneCommandOnItsOwn) {
    ScriptCommand c;
    std::string error;
    ASSERT_TRUE(sim::parseCommand(R"(uart "ride\n")", c, error)) << error;
    EXPECT_EQ(c.op, Op::Uart);
    EXPECT_EQ(c.text, "ride\n");
    // The source keeps the line as it was typed, with its escapes not decoded, while the text
    // above holds the real newline.
    EXPECT_EQ(c.source, R"(uart "ride\n")");
    struct Case {
        const char* line;
        const char* error;
    };
    // In the last row the closing quote stands where the second hexadecimal digit should be. The
    // message then gives '\x0d' as a well-formed example.
    const Case cases[] = {
        {"kye 5", "unknown command 'kye'"},
        {"uart \"a", "unterminated string"},
        {"  # only a comment", "no command"},
        {"", "no command"},
        {R"(uart "\x1")", "'\\x' takes two hexadecimal digits ('\\x0d')"},
    };
    for (const Case& k : cases) {
        EXPECT_FALSE(sim::parseCommand(k.line, c, error)) << k.line;
        EXPECT_EQ(error, k.error) << k.line;
    }
}

// A font and frames drawn by hand, as the firmware's lcd_putchar would.
class ScriptLcdText : public ::testing::Test {
protected:
    // The arrays list only 12 rows; the language sets the remaining four to zero, which leaves the
    // bottom of each cell blank. Codes 209 and 241 get the same picture on purpose, so that one
    // cell can match two codes.
    void SetUp() override {
        const std::uint8_t a[16] = {0, 0, 0, 0x10, 0x38, 0x6C, 0xC6, 0xC6, 0xFE, 0xC6, 0xC6, 0xC6};
        const std::uint8_t zero[16] = {0, 0, 0, 0x7C, 0xC6, 0xCE, 0xDE, 0xF6, 0xE6, 0xC6, 0xC6, 0x7C};
        const std::uint8_t enye[16] = {0, 0, 0x76, 0xDC, 0, 0, 0xDC, 0x66, 0x66, 0x66, 0x66, 0x66};
        setGlyph('A', a);
        setGlyph('0', zero);
        setGlyph(209, enye);
        setGlyph(241, enye);
        frame.assign(sim::kFrameBytes, 0);
    }
    // A glyph is 16 bytes, one for each row from the top, so 'A' (65) starts at byte 16 * 65 =
    // 1040.
    void setGlyph(unsigned code, const std::uint8_t rows[16]) {
        for (unsigned r = 0; r < 16; ++r) font.rows[16 * code + r] = rows[r];
    }
    // Two pixels share a byte and a line takes 160 bytes, with the even column in the high half.
    // Pixel (37, 30) is the low half of byte 18 + 4800 = 4818. The other half must be kept, or
    // drawing one pixel would wipe its neighbour. `grey` must stay within 0 to 15.
    void put(unsigned x, unsigned y, unsigned grey) {
        std::uint8_t& byte = frame[x / 2 + 160 * y];
        byte = (x & 1) ? static_cast<std::uint8_t>((byte & 0xF0) | grey)
                       : static_cast<std::uint8_t>((byte & 0x0F) | (grey << 4));
    }
    // Bit 7 of a row is its leftmost pixel. Pixels without ink are written as 0, so a glyph
    // replaces whatever its cell held before.
    void draw(unsigned x, unsigned y, unsigned code, unsigned grey) {
        for (unsigned r = 0; r < 16; ++r)
            for (unsigned k = 0; k < 8; ++k)
                put(x + k, y + r, (font.rows[16 * code + r] >> (7 - k)) & 1 ? grey : 0);
    }

    sim::Font font;
    std::vector<std::uint8_t> frame;
};

TEST_F(ScriptLcdText, RecognisesGlyphsInAnyInkAndAtOddColumns) {
    // Odd x puts every cell across byte boundaries; grey levels other than
    // black still count as ink.
    draw(37, 30, 'A', 15);
    // Cells are 8 pixels apart, so from X 37 they begin at 37, 45, 53 and 61. Nothing is drawn at
    // 53, and that cell must read as the space in "A0 ñ".
    draw(45, 30, '0', 5);
    draw(61, 30, 241, 10);
    EXPECT_EQ(sim::lcdText(frame, font, 37, 30, 4), "A0 ñ");
    EXPECT_TRUE(sim::cellShows(frame, font, 61, 30, 209));  // both codes hold the same glyph
    EXPECT_FALSE(sim::cellShows(frame, font, 37, 30, '0'));
    // One pixel off is another picture: the cell no longer reads as A.
    put(37 + 7, 30 + 15, 1);
    // The added pixel is at (44, 45), the bottom right corner of the cell, in the faintest grey
    // above 0. Even that has to break the match.
    EXPECT_FALSE(sim::cellShows(frame, font, 37, 30, 'A'));
    // A cell that matches no glyph reads as '?'. The 0 beside it begins at column 45 and is not
    // disturbed, though the stray pixel touches it.
    EXPECT_EQ(sim::lcdText(frame, font, 37, 30, 2), "?0");
}

// Five cells are asked for from X 304, but only those at 304 and 312 fit before column 320. The
// other three are left out, not returned as blanks or '?'.
TEST_F(ScriptLcdText, ReadsOnlyTheCellsOnTheScreen) {
    draw(312, 224, 'A', 15);
    EXPECT_EQ(sim::lcdText(frame, font, 304, 224, 5), " A");
}

TEST(ScriptLcdTextCodes, ConvertsBetweenUtf8AndFontCodes) {
    std::string codes;
    ASSERT_TRUE(sim::utf8ToCodes("año \xf1", codes));  // a stray Latin-1 byte stands for itself
    EXPECT_EQ(codes, "a\xf1o \xf1");
    // The way back is not byte for byte: the stray 0xf1 comes out as a proper two-byte ñ, the same
    // as the one that was UTF-8 from the start.
    EXPECT_EQ(sim::codesToUtf8(codes), "año ñ");
    // The euro sign is valid UTF-8 but has no font code, so the conversion reports failure.
    EXPECT_FALSE(sim::utf8ToCodes("\xe2\x82\xac", codes));
}

// The runner on the real image.
class ScriptRun : public ::testing::Test {
protected:
    // If the image does not load, the fatal assertion returns before the two files are opened and
    // the test body is skipped.
    void SetUp() override {
        ASSERT_TRUE(board.load(TAVU_ELF)) << board.error();
        out = std::tmpfile();
        err = std::tmpfile();
    }
    // TearDown runs even after SetUp has failed, when both pointers may still be null, and fclose
    // must not be given a null pointer.
    void TearDown() override {
        if (out) std::fclose(out);
        if (err) std::fclose(err);
    }
    // The rewind is needed between writing a stream and reading it. `c` is an int so that a 0xFF
    // byte is not taken for EOF. Reading leaves the position at the end of the file.
    static std::string contents(std::FILE* f) {
        std::string s;
        std::rewind(f);
        for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
        return s;
    }
    // The check against the image runs only when the syntax is good, so it needs the board already
    // loaded. False can come from either step, and lastError tells which.
    bool parse(const std::string& text) {
        std::string error;
        const bool ok =
            sim::parseScript("run.txt", text, script, error) && sim::checkScript(script, board, error);
        lastError = error;
        return ok;
    }

    sim::Board board{testBoardOptions()};
    Script script;
    std::string lastError;
    // Takes what peek and print write; reports of failed commands go to `err`, so each can be
    // compared on its own.
    std::FILE* out = nullptr;
    std::FILE* err = nullptr;
};

// The timeline is: wait until 10 ms, key 7 down from 10 to 50 ms, key 3 down at 50, wait until 55,
// key 3 up. The advances stop just before and just after these moments.
TEST_F(ScriptRun, HoldsAKeyForItsTimeAndGoesOnAfterTheRelease) {
    ASSERT_TRUE(parse("wait 10ms\nkey 7 hold 40ms\nkeydown 3\nwait 5ms\nkeyup 3\n")) << lastError;
    ScriptRunner runner(board, script, out, err);
    EXPECT_EQ(runner.advance(9 * sim::kMs), ScriptRunner::Status::Running);
    EXPECT_FALSE(board.keyHeld(7));
    EXPECT_EQ(runner.advance(11 * sim::kMs), ScriptRunner::Status::Running);
    EXPECT_TRUE(board.keyHeld(7));
    // Due at 10 + 40 = 50 ms: the release counts from the press, not from the 11 ms the board was
    // advanced to.
    EXPECT_EQ(runner.nextDue(), 50 * sim::kMs);
    EXPECT_EQ(runner.advance(49 * sim::kMs), ScriptRunner::Status::Running);
    EXPECT_TRUE(board.keyHeld(7));
    EXPECT_FALSE(board.keyHeld(3));
    EXPECT_EQ(runner.advance(52 * sim::kMs), ScriptRunner::Status::Running);
    EXPECT_FALSE(board.keyHeld(7));
    EXPECT_TRUE(board.keyHeld(3));  // pressed the moment 7 was let go
    EXPECT_EQ(runner.nextLine(), 5);
    EXPECT_EQ(runner.run(), ScriptRunner::Status::Finished);
    EXPECT_FALSE(board.keyHeld(3));
    // The script ends at 55 ms, and the board may go past that by less than a millisecond.
    EXPECT_GE(board.now(), 55 * sim::kMs);
    EXPECT_LT(board.now(), 56 * sim::kMs);
}

TEST_F(ScriptRun, PeeksPrintsAndChecksTheBootedBoard) {
    // The text passes through two readers. The doubled backslashes leave \n for the script parser,
    // which turns it into the newline compared with the UART output.
    ASSERT_TRUE(
        parse("wait 1s\n"
              "peek 0x01e0000c\n"
              "print mclk\n"
              "expect var mclk 64000000\n"
              "expect uart \"\\nTavu Firmware 0.01\\n\"\n"
              "poke 0x01e0000c 0x03ffffff\n"
              "peek 0x01e0000c\n"))
        << lastError;
    ScriptRunner runner(board, script, out, err);
    EXPECT_EQ(runner.run(), ScriptRunner::Status::Finished) << contents(err);
    // Every source masked by sys_init; the poke then clears the global mask bit.
    EXPECT_EQ(contents(out), "0x01e0000c = 0x07ffffff\nmclk = 64000000\n0x01e0000c = 0x03ffffff\n");
    // An expect that holds prints nothing, so the output above has lines for the peeks and the
    // print alone.
    EXPECT_EQ(contents(err), "");
}

TEST_F(ScriptRun, AFailedExpectStopsTheScriptAndSaysWhatItFound) {
    ASSERT_TRUE(parse("wait 1s\nexpect var mclk 8000000\nprint mclk\n")) << lastError;
    ScriptRunner runner(board, script, out, err);
    EXPECT_EQ(runner.run(), ScriptRunner::Status::Failed);
    // After a failure the next line stays at the command that failed and does not move past it.
    EXPECT_EQ(runner.nextLine(), 2);
    EXPECT_EQ(contents(out), "");  // the print after it never ran
    const std::string message = contents(err);
    EXPECT_NE(message.find("run.txt:2: expect failed"), std::string::npos) << message;
    EXPECT_NE(message.find("expected: mclk = 8000000"), std::string::npos) << message;
    EXPECT_NE(message.find("found:    mclk = 64000000"), std::string::npos) << message;
}

// The expect after quit could not hold, so a status of Quit and an empty error file show that it
// was never tried.
TEST_F(ScriptRun, QuitEndsTheScriptWhereItStands) {
    ASSERT_TRUE(parse("wait 5ms\nquit\nexpect uart \"never printed\"\n")) << lastError;
    ScriptRunner runner(board, script, out, err);
    EXPECT_EQ(runner.run(), ScriptRunner::Status::Quit);
    EXPECT_LT(board.now(), 6 * sim::kMs);
    EXPECT_EQ(contents(err), "");
}

// These faults are found by parse(), before any simulated time passes. The limit for a 1-byte
// variable is exact: 256 is refused and 255 is taken.
TEST_F(ScriptRun, RefusesNamesTheImageDoesNotHave) {
    struct Case {
        const char* line;
        const char* message;
    };
    const Case cases[] = {
        {"print noSuchVariable", "run.txt:2: the image has no variable 'noSuchVariable'"},
        {"expect var main 0", "run.txt:2: 'main' is a function, not a variable"},
        {"expect var wheelTick 256", "run.txt:2: 256 does not fit in 'wheelTick' (1 byte)"},
        {"print font", "run.txt:2: 'font' is 4096 bytes; only 1, 2 or 4 can be read"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(parse(std::string("wait 1ms\n") + c.line + "\n")) << c.line;
        EXPECT_EQ(lastError, c.message);
    }
    EXPECT_TRUE(parse("expect var wheelTick 255\n")) << lastError;  // a file's own variable
}

TEST_F(ScriptRun, UartSendsItsTextToTheReceiverAtTheLineRate) {
    // 117647 baud, 85 us a frame: four bytes are in after 400 us, all six by 1 ms.
    ASSERT_TRUE(
        parse("wait 1s\n"
              "uart \"-12\\n\\\"\\\\\"\n"
              "wait 400us\n"
              "peek 0x01d00018\n"
              "wait 600us\n"
              "peek 0x01d00018\n"))
        << lastError;
    // The text is six bytes: '-', '1', '2', a newline, a quote and a backslash. At 85 us each, 400
    // us hold four whole frames (340 us) while the fifth ends at 425. All six need 510 us, well
    // before the second peek.
    ScriptRunner runner(board, script, out, err);
    EXPECT_EQ(runner.run(), ScriptRunner::Status::Finished) << contents(err);
    EXPECT_EQ(contents(out), "0x01d00018 = 0x00000004\n0x01d00018 = 0x00000006\n")
        << "UFSTAT0's receive count";
    // What the firmware reads of it.
    EXPECT_EQ(board.call("uart0_getint", {}, 10 * sim::kMs),
              std::optional<std::uint32_t>(static_cast<std::uint32_t>(-12)));
    // The next character is the quote, so uart0_getint has also used up the newline that ended the
    // number. The calls must keep this order, because each takes its bytes from the receiver.
    EXPECT_EQ(board.call("uart0_getchar", {}, 10 * sim::kMs), std::optional<std::uint32_t>('"'));
    EXPECT_EQ(board.call("uart0_getchar", {}, 10 * sim::kMs), std::optional<std::uint32_t>('\\'));
    EXPECT_EQ(contents(err), "");
}

// The RTC's seconds show where the board is in time: back at the save after
// the load, and the script goes on from the line after it.
TEST_F(ScriptRun, LoadPutsTheBoardBackAndTheScriptGoesOn) {
    // The process number in the name keeps test processes that run at the same time from using
    // each other's files.
    const std::string snap = ::testing::TempDir() + std::to_string(getpid()) + "-script_load.snap";
    const std::string missing = ::testing::TempDir() + std::to_string(getpid()) + "-script_load_missing.snap";
    // A file left by an earlier run would make the last load succeed, so it is removed first.
    std::remove(missing.c_str());
    ASSERT_TRUE(
        parse("wait 1s\n"
              "save \"" +
              snap +
              "\"\n"
              "wait 1s\n"
              "peek 0x01d70070\n"
              "load \"" +
              snap +
              "\"\n"
              "wait 1s\n"
              "peek 0x01d70070\n"
              "wait 1s\n"
              "peek 0x01d70070\n"
              "load \"" +
              missing +
              "\"\n"
              "peek 0x01d70070\n"))
        << lastError;
    ScriptRunner runner(board, script, out, err);
    EXPECT_EQ(runner.run(), ScriptRunner::Status::Failed);
    EXPECT_EQ(runner.nextLine(), 10);
    const std::string lines = contents(out);
    // Each peek prints 24 characters with its newline: 10 for the address, 3 for " = " and 10 for
    // the value. The fixed width is what lets substr pick out the lines below.
    ASSERT_EQ(lines.size(), 3 * 24u) << lines;
    // The save is at 1 s and the first peek at 2 s. The load goes back to 1 s, so the second peek
    // is at 2 s again and must match; the third is at 3 s and must differ.
    EXPECT_EQ(lines.substr(0, 24), lines.substr(24, 24));
    EXPECT_NE(lines.substr(24, 24), lines.substr(48, 24));
    // The waits add up to 4 s, but the load took one of them back.
    EXPECT_GE(board.now(), 3 * sim::kSec);
    EXPECT_LT(board.now(), 3 * sim::kSec + sim::kMs);
    const std::string message = contents(err);
    EXPECT_NE(message.find("run.txt:10: cannot read snapshot '" + missing + "': No such file or directory"),
              std::string::npos)
        << message;
    std::remove(snap.c_str());
}

// One line run at the board's own time, as a debugger's monitor command
// runs it: the board is saved or loaded and does not run on.
TEST_F(ScriptRun, AOneLineSaveOrLoadRunsTheBoardNoFurther) {
    const std::string snap = ::testing::TempDir() + std::to_string(getpid()) + "-script_one_line.snap";
    board.runUntil(700 * sim::kMs);
    // The time is read from the board, not assumed to be 700 ms, since the comparison below is
    // exact.
    const sim::Time saved = board.now();
    // The order matters: the save writes the file that the load reads. Before the load the board
    // runs on to 900 ms, so coming back to the saved time proves that it was restored.
    for (const char* op : {"save", "load"}) {
        SCOPED_TRACE(op);
        if (std::string(op) == "load") board.runUntil(900 * sim::kMs);
        ASSERT_TRUE(parse(std::string(op) + " \"" + snap + "\"\n")) << lastError;
        ScriptRunner runner(board, script, out, err);
        // The limit is the present time, which leaves the command no simulated time at all, and it
        // must still finish.
        EXPECT_EQ(runner.advance(board.now()), ScriptRunner::Status::Finished) << contents(err);
        EXPECT_EQ(board.now(), saved);
    }
    std::remove(snap.c_str());
}

TEST_F(ScriptRun, ReadsTheMainMenuOffTheLcd) {
    ASSERT_TRUE(
        parse("wait 2s\n"
              "expect lcd 36 30 \" Emulador del par rueda+sensor \"\n"
              "expect lcd 20 90 \" F) Salir\"\n"
              "expect lcd 20 60 \" 1) Settings \"\n"))
        << lastError;
    ScriptRunner runner(board, script, out, err);
    EXPECT_EQ(runner.run(), ScriptRunner::Status::Failed);
    EXPECT_EQ(runner.nextLine(), 4);
    const std::string message = contents(err);
    EXPECT_NE(message.find("expected: \" 1) Settings \""), std::string::npos) << message;
    // The report reads back as many cells as the expected text has, 13 here, which is why the
    // menu's word stops at "Configura".
    EXPECT_NE(message.find("found:    \" 1) Configura\""), std::string::npos) << message;
}

}  // namespace
