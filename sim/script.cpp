// Parsing scripts into commands before the run, and running them on the board.
#include "script.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "irqnames.h"
#include "lcdtext.h"
#include "outfile.h"
#include "png.h"

namespace sim {

namespace {

using Op = ScriptCommand::Op;

// Turns script text into a list of commands and plays it against the board's simulated clock. Each
// line goes through tokenize() and LineParser into a ScriptCommand whose operands are already
// converted and range-checked; checkScript() then compares names and sizes with the loaded image.
// ScriptRunner::advance() alternates between running every command that is due and letting the
// board run to the next due time or the caller's limit, and may be called again to go on. A
// command that fails prints its message and ends the run.
constexpr Time kDefaultHold = 150 * kMs;

// `quoted` is kept because a string never stands for a keyword or a number: "left" in quotes is
// not the button left.
struct Token {
    std::string text;
    bool quoted = false;
};

// Splits a line into words and quoted strings, dropping a comment.
bool tokenize(const std::string& line, std::vector<Token>& out, std::string& error) {
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (i < n) {
        const char c = line[i];
        if (std::isspace(static_cast<unsigned char>(c))) { ++i; continue; }
        // A comment needs no blank before it: `wait 5ms#x` is read as `wait 5ms`. Inside quotes
        // this test is not reached, so # is ordinary text there.
        if (c == '#') break;
        Token t;
        if (c == '"') {
            t.quoted = true;
            ++i;
            bool closed = false;
            while (i < n) {
                const char d = line[i++];
                if (d == '"') { closed = true; break; }
                if (d != '\\') { t.text += d; continue; }
                // A backslash as the last character leaves `closed` false, so the line is reported
                // as an unterminated string.
                if (i == n) break;
                const char e = line[i++];
                if (e == 'n') t.text += '\n';
                else if (e == '\\' || e == '"') t.text += e;
                else { error = std::string("unknown escape '\\") + e + "' in a string"; return false; }
            }
            if (!closed) { error = "unterminated string"; return false; }
            // `"a"b` is refused rather than split into two tokens, while `"a"#note` is a string
            // and a comment.
            if (i < n && !std::isspace(static_cast<unsigned char>(line[i])) && line[i] != '#') {
                error = "text right after a closing quote";
                return false;
            }
        } else {
            while (i < n && !std::isspace(static_cast<unsigned char>(line[i])) && line[i] != '#') {
                if (line[i] == '"') { error = "a quote inside a word"; return false; }
                t.text += line[i++];
            }
        }
        out.push_back(std::move(t));
    }
    return true;
}

bool parseNumber(const std::string& s, std::uint32_t& out) {
    // Accepts unsigned decimal or 0x-hex only. A leading zero does not mean octal, so 010 is 10; a
    // bare 0x stays in base 10 and fails at the x. `out` is written only on success.
    if (s.empty()) return false;
    int base = 10;
    std::size_t start = 0;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) { base = 16; start = 2; }
    std::uint64_t v = 0;
    for (std::size_t i = start; i < s.size(); ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else return false;
        v = v * static_cast<unsigned>(base) + digit;
        // Checked after each digit, so `v` is at most 0xFFFFFFFF before the next multiplication
        // and the 64-bit sum cannot overflow, however long the text.
        if (v > 0xFFFFFFFFULL) return false;
    }
    out = static_cast<std::uint32_t>(v);
    return true;
}

bool parseKey(const std::string& s, std::uint32_t& key) {
    if (s.size() != 1 || !std::isxdigit(static_cast<unsigned char>(s[0]))) return false;
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    // isxdigit() has already passed, so anything above '9' is a letter from a to f: B gives 11 -
    // the same as b.
    key = static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    return true;
}

// Reads a variable as the firmware stores it (little-endian, unsigned).
bool readVariable(const Board& board, const Symbol& sym, std::uint32_t& value) {
    std::uint8_t bytes[4] = {};
    // Sizes above 4 are refused before the read, which would otherwise run past `bytes`.
    if (sym.size == 0 || sym.size > 4 || !board.readMemory(sym.addr, bytes, sym.size)) return false;
    value = 0;
    // Starts at the highest address, so the bytes 34 12 give 0x1234.
    for (std::uint32_t i = sym.size; i-- > 0;) value = (value << 8) | bytes[i];
    return true;
}

// A string as it would be written in a script, for messages: UART bytes that
// are not printable ASCII as \xNN, LCD text (UTF-8) as it stands.
enum class Bytes { Uart, Utf8 };
std::string quote(const std::string& text, Bytes kind, std::size_t keepTail = std::string::npos) {
    std::string shown = text;
    std::string lead;
    // The cut counts bytes before escaping, so the result can be longer than `keepTail`. The dots
    // go outside the opening quote to set them apart from the text itself. The default, npos,
    // never cuts.
    if (shown.size() > keepTail) {
        shown = shown.substr(shown.size() - keepTail);
        lead = "...";
    }
    std::string out = lead + "\"";
    // Taken as unsigned so that bytes from 0x80 up compare as large values, not as negative ones
    // below 0x20.
    for (unsigned char c : shown) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F || (c > 0x7F && kind == Bytes::Uart)) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Control bytes of a script or an image shown as \xNN, so that a message
// never drives the terminal it is printed on.
std::string printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        // Unlike quote(), this leaves backslashes, quotes and bytes above 0x7F alone. A line feed
        // becomes \x0a, so the result stays on one line.
        if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Saturates at kNever. The comparison subtracts instead of adding because t + d could wrap round
// to an early time.
Time later(Time t, Time d) { return d > kNever - t ? kNever : t + d; }

// Parses the arguments of one command; `usage` describes them for messages.
class LineParser {
public:
    // Holds references to both arguments, which must outlive the parser. There must be at least
    // one token, as parse() reads the first without looking; parseLine() sees to that.
    LineParser(const std::vector<Token>& tokens, std::string& error) : t_(tokens), error_(error) {}

    // Each command is a chain that stops at its first failure. shape() or held() comes first
    // because the converters index tokens without a bounds check, and set() comes last, so the op
    // is assigned only when all arguments are good. In `poke 0x10 5` the address goes to `a` and
    // the value to `b`.
    bool parse(ScriptCommand& c) {
        const std::string& cmd = t_[0].text;
        if (t_[0].quoted) return bad("unknown command " + quote(cmd, Bytes::Utf8));
        if (cmd == "wait") return shape(c, "wait DURATION", 2) && duration(1, c.duration) && set(c, Op::Wait);
        if (cmd == "poke")
            return shape(c, "poke ADDRESS VALUE", 3) && address(1, c.a) && number(2, c.b) && set(c, Op::Poke);
        if (cmd == "peek") return shape(c, "peek ADDRESS", 2) && address(1, c.a) && set(c, Op::Peek);
        if (cmd == "print") return shape(c, "print NAME", 2) && name(1, c.text) && set(c, Op::Print);
        if (cmd == "raise") return shape(c, "raise SOURCE", 2) && source(1, c.text) && set(c, Op::Raise);
        if (cmd == "quit") return shape(c, "quit", 1) && set(c, Op::Quit);
        if (cmd == "keydown") return shape(c, "keydown K", 2) && key(1, c.a) && set(c, Op::KeyDown);
        if (cmd == "keyup") return shape(c, "keyup K", 2) && key(1, c.a) && set(c, Op::KeyUp);
        if (cmd == "key") return held(c, "key K [hold DURATION]") && key(1, c.a) && set(c, Op::Key);
        if (cmd == "buttondown")
            return shape(c, "buttondown left|right", 2) && button(1, c.button) && set(c, Op::ButtonDown);
        if (cmd == "buttonup")
            return shape(c, "buttonup left|right", 2) && button(1, c.button) && set(c, Op::ButtonUp);
        if (cmd == "button")
            return held(c, "button left|right [hold DURATION]") && button(1, c.button) && set(c, Op::Button);
        if (cmd == "shot") return shape(c, "shot FILE", 2) && file(1, c.text) && set(c, Op::Shot);
        if (cmd == "fbdump") return shape(c, "fbdump FILE", 2) && file(1, c.text) && set(c, Op::FbDump);
        if (cmd == "uart") return shape(c, "uart \"TEXT\"", 2) && sent(1, c.text) && set(c, Op::Uart);
        if (cmd == "save") return shape(c, "save FILE", 2) && file(1, c.text) && set(c, Op::Save);
        if (cmd == "load") return shape(c, "load FILE", 2) && file(1, c.text) && set(c, Op::Load);
        if (cmd == "expect") return expect(c);
        return bad("unknown command '" + cmd + "'");
    }

private:
    bool bad(const std::string& message) { error_ = message; return false; }
    static bool set(ScriptCommand& c, Op op) { c.op = op; return true; }

    bool shape(ScriptCommand&, const std::string& usage, std::size_t count) {
        // `count` includes the command word itself. The usage text is remembered because the
        // converters that run later quote it in their messages.
        usage_ = usage;
        if (t_.size() < count) return bad("missing argument (" + usage + ")");
        if (t_.size() > count) return bad("extra argument '" + t_[count].text + "' (" + usage + ")");
        return true;
    }
    // "key K" and "button SIDE", each with an optional "hold DURATION".
    bool held(ScriptCommand& c, const std::string& usage) {
        usage_ = usage;
        // `key 5` keeps this default, and `key 5 hold 1s` replaces it through duration(). With
        // three tokens, as in `key 5 hold`, the word is checked first and then the missing
        // duration is reported.
        c.duration = kDefaultHold;
        if (t_.size() > 4) return bad("extra argument '" + t_[4].text + "' (" + usage + ")");
        if (t_.size() > 2 && (t_[2].quoted || t_[2].text != "hold"))
            return bad("'hold' expected, found '" + t_[2].text + "' (" + usage + ")");
        if (t_.size() == 2) return true;
        if (t_.size() != 4) return bad("missing argument (" + usage + ")");
        return duration(3, c.duration);
    }
    bool word(std::size_t i, const char* what) {
        if (!t_[i].quoted) return true;
        return bad(std::string(what) + " expected, found a string (" + usage_ + ")");
    }
    bool duration(std::size_t i, Time& out) {
        if (!word(i, "a duration") || !parseDuration(t_[i].text, out))
            return bad("bad duration '" + t_[i].text + "' (a number with us, ms or s, e.g. 250ms)");
        return true;
    }
    bool number(std::size_t i, std::uint32_t& out) {
        if (!word(i, "a number") || !parseNumber(t_[i].text, out))
            return bad("bad number '" + t_[i].text + "' (decimal or 0x-hex, 32 bits)");
        return true;
    }
    bool address(std::size_t i, std::uint32_t& out) {
        if (!number(i, out)) return false;
        // peek and poke access four bytes at once, so 0x1002 is refused here, before the run.
        if (out % 4 != 0) return bad("address '" + t_[i].text + "' is not word-aligned");
        return true;
    }
    bool name(std::size_t i, std::string& out) {
        if (!word(i, "a name")) return false;
        // Only the form is checked; whether the image has such a variable is for checkScript() to
        // find out, since the parser has no board.
        out = t_[i].text;
        return true;
    }
    bool source(std::size_t i, std::string& out) {
        if (!word(i, "a source")) return false;
        std::string upper = t_[i].text;
        // Makes sources case-insensitive. Together with the prefix removal below, `bit_tick` is
        // stored as TICK, the form that execute() hands to the board.
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
        if (irqBitByName(upper) >= 0) {
            out = upper.rfind("BIT_", 0) == 0 ? upper.substr(4) : upper;
            return true;
        }
        return bad("unknown interrupt source '" + t_[i].text + "' (TIMER4, TICK, KEYPAD, EINT1, WDT, ...)");
    }
    bool key(std::size_t i, std::uint32_t& out) {
        if (!word(i, "a key") || !parseKey(t_[i].text, out))
            return bad("bad key '" + t_[i].text + "' (0-9 or A-F)");
        return true;
    }
    bool button(std::size_t i, sim::Button& out) {
        if (!t_[i].quoted && t_[i].text == "left") { out = sim::Button::Left; return true; }
        if (!t_[i].quoted && t_[i].text == "right") { out = sim::Button::Right; return true; }
        return bad("bad button '" + t_[i].text + "' (left or right)");
    }
    bool file(std::size_t i, std::string& out) {
        // Takes a bare word or a string, so a file name with blanks or a # can be given in quotes.
        out = t_[i].text;
        if (out.empty()) return bad("empty file name");
        return true;
    }
    bool text(std::size_t i, std::string& out) {
        if (!t_[i].quoted) return bad("the text must be in double quotes (" + usage_ + ")");
        if (t_[i].text.empty()) return bad("empty text: it would always be found (" + usage_ + ")");
        out = t_[i].text;
        return true;
    }

    bool sent(std::size_t i, std::string& out) {
        if (!t_[i].quoted) return bad("the text must be in double quotes (" + usage_ + ")");
        if (t_[i].text.empty()) return bad("empty text: nothing to send (" + usage_ + ")");
        out = t_[i].text;
        return true;
    }

    bool expect(ScriptCommand& c) {
        // The kind is looked at before the token count, because each kind takes a different number
        // of arguments. A quoted kind counts as none and ends as an unknown expectation.
        const std::string kind = t_.size() > 1 && !t_[1].quoted ? t_[1].text : "";
        if (kind == "uart") return shape(c, "expect uart \"TEXT\"", 3) && text(2, c.text) && set(c, Op::ExpectUart);
        if (kind == "var")
            return shape(c, "expect var NAME VALUE", 4) && name(2, c.text) && number(3, c.b) &&
                   set(c, Op::ExpectVar);
        if (kind == "lcd") return shape(c, "expect lcd X Y \"TEXT\"", 5) && lcd(c) && set(c, Op::ExpectLcd);
        if (t_.size() < 2) return bad("missing argument (expect uart|var|lcd ...)");
        return bad("unknown expectation '" + t_[1].text + "' (expect uart|var|lcd ...)");
    }
    bool lcd(ScriptCommand& c) {
        std::string utf8;
        if (!number(2, c.a) || !number(3, c.b) || !text(4, utf8)) return false;
        // From here on `c.text` holds font codes, one byte per cell, and no longer UTF-8. That is
        // why its size() can serve as the number of cells below, and why execute() converts it
        // back for messages.
        if (!utf8ToCodes(utf8, c.text)) return bad("the text has a character the font cannot show");
        if (c.a >= kLcdWidth) return bad("X " + t_[2].text + " is off the screen (0-319)");
        if (c.b >= kLcdHeight) return bad("Y " + t_[3].text + " is off the screen (0-239)");
        // Y is known to be below 240 at this point, so the sum cannot wrap as it could with an
        // arbitrary 32-bit number. Y 224 ends at 240 and passes; 225 does not.
        if (c.b + kCellHeight > kLcdHeight)
            return bad("the cells at Y " + t_[3].text + " run past the bottom of the screen (Y at most 224)");
        // The whole text must fit on one row of cells, as the comparison in execute() never wraps
        // to the next.
        if (c.a + kCellWidth * c.text.size() > kLcdWidth)
            return bad("the text runs past the right edge: " + std::to_string(c.text.size()) +
                       " cells from X " + t_[2].text + " end at " +
                       std::to_string(c.a + kCellWidth * c.text.size()) + ", the screen at 320");
        return true;
    }

    const std::vector<Token>& t_;
    std::string& error_;
    std::string usage_;
};

std::string trimmed(const std::string& s) {
    // Carriage returns are stripped as well, so they do not show up as \x0d in `source`.
    const auto begin = s.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return "";
    return s.substr(begin, s.find_last_not_of(" \t\r") - begin + 1);
}


// One line: false with `why` when it is malformed; `blank` when it holds no command.
bool parseLine(const std::string& line, ScriptCommand& c, bool& blank, std::string& why) {
    std::vector<Token> tokens;
    blank = false;
    if (!tokenize(line, tokens, why)) return false;
    // A line of blanks or only a comment yields no tokens. It must return here, before LineParser
    // reads the first one.
    if (tokens.empty()) {
        blank = true;
        return true;
    }
    if (!LineParser(tokens, why).parse(c)) return false;
    // The line as typed is kept for failure messages. It is escaped here once, so execute() can
    // insert it without doing so again.
    c.source = printable(trimmed(line));
    return true;
}

}  // namespace

bool parseCommand(const std::string& line, ScriptCommand& out, std::string& error) {
    bool blank = false;
    std::string why;
    ScriptCommand c;
    // A line without a command is an error here, whereas parseScript() skips it. Parsing goes into
    // a local command, so `out` is left untouched on failure.
    if (!parseLine(line, c, blank, why) || blank) {
        error = printable(blank ? "no command" : why);
        return false;
    }
    out = std::move(c);
    return true;
}

bool parseScript(const std::string& name, const std::string& text, Script& out, std::string& error) {
    out.name = name;
    // A reused Script starts empty. After an error it holds the commands parsed before the bad
    // line, so callers must go by the return value.
    out.commands.clear();
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Blank and comment lines are counted too, so the number in a message matches the line in
        // the file.
        ++number;
        // getline() removes only the line feed; this takes off the other half of a CRLF ending.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string why;
        ScriptCommand c;
        bool blank = false;
        if (!parseLine(line, c, blank, why)) {
            error = printable(name + ":" + std::to_string(number) + ": " + why);
            return false;
        }
        if (blank) continue;
        c.line = number;
        out.commands.push_back(std::move(c));
    }
    return true;
}

bool loadScript(const std::string& path, Script& out, std::string& error) {
    constexpr std::size_t kMaxScript = 1u << 20;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read script '" + printable(path) + "'";
        return false;
    }
    // One byte more than the limit is requested: getting 1048577 bytes proves the script too large
    // without asking for the file's size.
    std::string text(kMaxScript + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A shorter script ends the read early and puts the stream in a failed state, which is
    // expected; gcount() tells how much arrived.
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxScript) {
        error = "script '" + printable(path) + "' is larger than 1 MiB";
        return false;
    }
    return parseScript(path, text, out, error);
}

// Finds what parsing could not know without the image, so that a misspelt name stops the script at
// once and not after minutes of simulated time. Reports the first problem only.
bool checkScript(const Script& script, const Board& board, std::string& error) {
    for (const ScriptCommand& c : script.commands) {
        std::string why;
        if (c.op == Op::Print || c.op == Op::ExpectVar) {
            // For an expected value, the bits above the variable's size must be zero: with one
            // byte, 255 >> 8 is 0 and passes, 256 >> 8 is 1 and is refused. Four-byte variables
            // skip the test, as every 32-bit value fits and a shift by 32 would be undefined.
            const auto sym = board.symbol(c.text);
            if (!sym) why = "the image has no variable '" + c.text + "'";
            else if (sym->function) why = "'" + c.text + "' is a function, not a variable";
            else if (sym->size != 1 && sym->size != 2 && sym->size != 4)
                why = "'" + c.text + "' is " + std::to_string(sym->size) + " bytes; only 1, 2 or 4 can be read";
            else if (c.op == Op::ExpectVar && sym->size < 4 && c.b >> (8 * sym->size) != 0)
                why = std::to_string(c.b) + " does not fit in '" + c.text + "' (" +
                      std::to_string(sym->size) + (sym->size == 1 ? " byte)" : " bytes)");
        } else if (c.op == Op::ExpectLcd) {
            // The result is not needed: text left in `why` is what makes the check fail below.
            hasFont(board, &why);
        }
        if (!why.empty()) {
            error = printable(script.name + ":" + std::to_string(c.line) + ": " + why);
            return false;
        }
    }
    return true;
}

// The first command is due at the board's present time, whatever that is, so a script may start on
// a board that has already run.
ScriptRunner::ScriptRunner(Board& board, const Script& script, std::FILE* out, std::FILE* err)
    : board_(board), script_(script), out_(out), err_(err), due_(board.now()) {}

int ScriptRunner::nextLine() const {
    // Zero means that no command is left; real lines count from 1.
    return pc_ < script_.commands.size() ? script_.commands[pc_].line : 0;
}

ScriptRunner::Status ScriptRunner::advance(Time until) {
    // Finished, Quit, Failed and Fault are final, and further calls just repeat them. Halted is
    // not: the next call carries on with the same command and due time.
    if (status_ != Status::Running && status_ != Status::Halted) return status_;
    status_ = Status::Running;
    const std::size_t n = script_.commands.size();
    for (;;) {
        // Every command due by now runs, in order, before the board moves on.
        while (pc_ < n && due_ <= board_.now()) {
            const ScriptCommand& c = script_.commands[pc_];
            // key and button take two passes. The first presses, moves `due_` on by the hold time
            // and leaves `pc_` in place; the second, once that time has come, lands here to
            // release and move on. The next command therefore waits for the release.
            if (releasing_) {
                if (c.op == Op::Key) board_.keyUp(static_cast<int>(c.a));
                else board_.buttonUp(c.button);
                releasing_ = false;
                ++pc_;
                continue;
            }
            // `pc_` stays on the failed command, so nextLine() still gives its line.
            if (!execute(c)) return status_ = Status::Failed;
            if (c.op == Op::Quit) {
                ++pc_;
                return status_ = Status::Quit;
            }
            // Counts from the time the command was due, not from the board's clock, so that
            // overshoot does not add up: due at 100 ms and run at 100.2 ms, `wait 50ms` ends at
            // 150 ms.
            if (c.op == Op::Wait || c.op == Op::Key || c.op == Op::Button) due_ = later(due_, c.duration);
            if (c.op == Op::Key || c.op == Op::Button) releasing_ = true;
            else ++pc_;
        }
        // A script that ends in a wait finishes only when the wait is over, since `due_` then
        // still lies ahead.
        if (pc_ == n && due_ <= board_.now()) return status_ = Status::Finished;
        // Tested after the due commands, so one that is due exactly at `until` still runs in this
        // call.
        if (board_.now() >= until) return status_;
        // Runs to the next command or the caller's limit, whichever is earlier. Stop reasons not
        // listed below go round the loop, where the clock decides what comes next.
        switch (stop_ = board_.runUntil(std::min(due_, until))) {
        case StopReason::Fault: return status_ = Status::Fault;
        // Stops that a debugger may resume from; `pc_` and `due_` are left as they are for the
        // next call.
        case StopReason::Halt:
        case StopReason::Breakpoint:
        case StopReason::Watchpoint:
        case StopReason::Step: return status_ = Status::Halted;
        default: break;
        }
    }
}

bool ScriptRunner::fail(const ScriptCommand& c, const std::string& message) {
    // The message's own line breaks stay; what came from the script or the
    // image is escaped where it was put in.
    std::fprintf(err_, "%s:%d: %s\n", printable(script_.name).c_str(), c.line, message.c_str());
    // Flushed so that the message is out even if the process is ended soon after. The constant
    // false lets callers write `return fail(...)`.
    std::fflush(err_);
    return false;
}

// Does only the immediate effect of a command; the passing of time belongs to advance(). False
// means that a message has already been printed.
bool ScriptRunner::execute(const ScriptCommand& c) {
    switch (c.op) {
    case Op::Wait:
    case Op::Quit:
        return true;
    case Op::Poke:
        if (!board_.busWrite(c.a, 4, c.b)) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "poke: nothing answers at 0x%08x", c.a);
            return fail(c, buf);
        }
        return true;
    case Op::Peek: {
        std::uint32_t v = 0;
        char buf[64];
        if (!board_.busRead(c.a, 4, v)) {
            std::snprintf(buf, sizeof buf, "peek: nothing answers at 0x%08x", c.a);
            return fail(c, buf);
        }
        std::fprintf(out_, "0x%08x = 0x%08x\n", c.a, v);
        // Flushed line by line so that a reader on a pipe sees the value while the run goes on.
        std::fflush(out_);
        return true;
    }
    case Op::Print:
    case Op::ExpectVar: {
        const auto sym = board_.symbol(c.text);
        std::uint32_t v = 0;
        // Covers an unknown symbol, a size of 0 or above 4, and memory that cannot be read.
        if (!sym || !readVariable(board_, *sym, v)) return fail(c, "cannot read '" + printable(c.text) + "'");
        if (c.op == Op::Print) {
            std::fprintf(out_, "%s = %u\n", printable(c.text).c_str(), v);
            std::fflush(out_);
            return true;
        }
        // Both sides are unsigned: a one-byte variable that the firmware set to -1 reads as 255
        // and has to be expected as such.
        if (v == c.b) return true;
        const std::string shown = printable(c.text);
        return fail(c, "expect failed: " + c.source + "\n  expected: " + shown + " = " +
                           std::to_string(c.b) + "\n  found:    " + shown + " = " + std::to_string(v));
    }
    case Op::ExpectUart: {
        const std::string& output = board_.uartOutput();
        // Searches everything uartOutput() returns and remembers no position, so text matched by
        // an earlier `expect uart` matches again, and the order of expectations proves nothing
        // about the order of output.
        if (output.find(c.text) != std::string::npos) return true;
        // Only the last 600 bytes are shown, as the output of a long run would bury the message.
        return fail(c, "expect failed: " + c.source + "\n  expected: " + quote(c.text, Bytes::Uart) +
                           " in the UART0 output\n  found:    " +
                           (output.empty() ? std::string("no output") : quote(output, Bytes::Uart, 600)));
    }
    case Op::ExpectLcd: {
        Font font;
        std::string why;
        if (!readFont(board_, font, &why)) return fail(c, why);
        const std::vector<std::uint8_t> frame = board_.frame();
        bool same = true;
        // The character at index i is compared with the cell at X + i * kCellWidth; the first
        // mismatch ends the loop.
        for (std::size_t i = 0; i < c.text.size() && same; ++i)
            same = cellShows(frame, font, c.a + kCellWidth * static_cast<unsigned>(i), c.b,
                             static_cast<std::uint8_t>(c.text[i]));
        if (same) return true;
        // The screen is turned back into text only after a mismatch, over as many cells as were
        // expected, so the two lines of the message can be compared directly.
        const std::string shown = lcdText(frame, font, c.a, c.b, static_cast<unsigned>(c.text.size()));
        return fail(c, "expect failed: " + c.source + "\n  expected: " + quote(codesToUtf8(c.text), Bytes::Utf8) +
                           "\n  found:    " + quote(shown, Bytes::Utf8));
    }
    case Op::Raise:
        if (!board_.raise(c.text)) return fail(c, "raise: the board has no source '" + printable(c.text) + "'");
        return true;
    // A `key` only presses here, just like `keydown`; its release comes from the second pass in
    // advance().
    case Op::Key:
    case Op::KeyDown: board_.keyDown(static_cast<int>(c.a)); return true;
    case Op::KeyUp: board_.keyUp(static_cast<int>(c.a)); return true;
    // Shares the press with `buttondown` in the same way; advance() calls buttonUp() when the hold
    // is over.
    case Op::Button:
    case Op::ButtonDown: board_.buttonDown(c.button); return true;
    case Op::ButtonUp: board_.buttonUp(c.button); return true;
    case Op::Uart: board_.uartInput(c.text); return true;
    case Op::Shot:
    case Op::FbDump: {
        std::string why;
        const std::vector<std::uint8_t> frame = board_.frame();
        // Both commands write the same frame, `shot` encoded as PNG and `fbdump` as the raw bytes.
        if (!writeFileBytes(c.text, c.op == Op::Shot ? lcdPng(frame) : frame, &why)) return fail(c, printable(why));
        return true;
    }
    case Op::Save:
        if (!board_.saveState(c.text)) return fail(c, printable(board_.error()));
        return true;
    // Loading at 5 s a state saved at 2 s moves `due_` back to 2 s as well. Left at 5 s, the next
    // command would wait for three more simulated seconds.
    case Op::Load:
        if (!board_.loadState(c.text)) return fail(c, printable(board_.error()));
        // The script goes on from its next line, its clock at the board's
        // restored time: a load never sends the script back to its save.
        due_ = board_.now();
        return true;
    }
    return true;
}

}  // namespace sim
