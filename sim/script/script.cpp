// Parsing scripts into commands before the run, and checking them against the image.
#include "script/script.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "devices/irqnames.h"
#include "outputs/lcdtext.h"
#include "script/scripttext.h"

namespace sim {

namespace {

using Op = ScriptCommand::Op;
using namespace scripttext;

// Gives -1 for anything that is not a hexadecimal digit, so the '\x' escape can treat a wrong
// digit and a missing one with the same test.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The quotes are stripped from `text`, so `quoted` is the only trace that a token was a string.
// LineParser relies on it to refuse "left" in quotes where a bare word is due, and a bare word
// where a string is due.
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
        // The cast matters: a plain char may be negative for bytes above 0x7F, such as UTF-8 text,
        // and isspace() is undefined for those.
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        // Reached only between tokens. A '#' inside quotes is taken as text by the string loop,
        // while a bare word stops at one, so `wait 5ms#x` yields `wait` and `5ms`.
        if (c == '#') break;
        Token t;
        if (c == '"') {
            t.quoted = true;
            ++i;
            bool closed = false;
            while (i < n) {
                const char d = line[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d != '\\') {
                    t.text += d;
                    continue;
                }
                // A backslash as the very last character leaves `closed` false, so the line is
                // reported as an unterminated string.
                if (i == n) break;
                const char e = line[i++];
                if (e == 'n') t.text += '\n';
                else if (e == 'r') t.text += '\r';
                else if (e == 't') t.text += '\t';
                else if (e == '\\' || e == '"') t.text += e;
                else if (e == '0') {
                    // Not octal: "\012" would read as a NUL and two digits.
                    if (i < n && std::isdigit(static_cast<unsigned char>(line[i]))) {
                        error = "'\\0' is a NUL byte alone; other bytes as '\\xNN'";
                        return false;
                    }
                    t.text += '\0';
                } else if (e == 'x') {
                    // `i` already stands past the 'x'. A line that ends too early gives -1 here
                    // instead of a read past the end.
                    const int hi = i < n ? hexValue(line[i]) : -1;
                    const int lo = i + 1 < n ? hexValue(line[i + 1]) : -1;
                    if (hi < 0 || lo < 0) {
                        error = "'\\x' takes two hexadecimal digits ('\\x0d')";
                        return false;
                    }
                    // For '\x0d', hi is 0 and lo is 13, so 0 << 4 | 13 appends the byte 13.
                    t.text += static_cast<char>(hi << 4 | lo);
                    i += 2;
                } else {
                    error = "unknown escape '\\" + printable(std::string(1, e)) +
                            "' in a string (\\n \\r \\t \\0 \\xNN \\\" \\\\)";
                    return false;
                }
            }
            if (!closed) {
                error = "unterminated string";
                return false;
            }
            // A string must be followed by a space, a comment or the end of the line. Without this
            // test `"a"b` would pass as two tokens.
            if (i < n && !std::isspace(static_cast<unsigned char>(line[i])) && line[i] != '#') {
                error = "text right after a closing quote";
                return false;
            }
        } else {
            while (i < n && !std::isspace(static_cast<unsigned char>(line[i])) && line[i] != '#') {
                if (line[i] == '"') {
                    error = "a quote inside a word";
                    return false;
                }
                t.text += line[i++];
            }
        }
        // An empty string "" is pushed too, as a quoted token with no text, which lets the parser
        // complain about it by name rather than report a missing argument.
        out.push_back(std::move(t));
    }
    return true;
}

// Takes unsigned decimal or 0x-hex, with no sign, and writes `out` only on success. A leading zero
// does not mean octal: "010" is 10. A bare "0x" is too short for the prefix test, stays decimal
// and fails at the 'x'.
bool parseNumber(const std::string& s, std::uint32_t& out) {
    if (s.empty()) return false;
    int base = 10;
    std::size_t start = 0;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        start = 2;
    }
    std::uint64_t v = 0;
    for (std::size_t i = start; i < s.size(); ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else return false;
        v = v * static_cast<unsigned>(base) + digit;
        // Testing after each digit keeps `v` within 32 bits before the next multiplication, so the
        // 64-bit sum cannot wrap however long the input is. 4294967295 passes and 4294967296 is
        // refused.
        if (v > 0xFFFFFFFFULL) return false;
    }
    out = static_cast<std::uint32_t>(v);
    return true;
}

// Exactly one hexadecimal digit in either case: "7" gives 7, and both "b" and "B" give 11.
bool parseKey(const std::string& s, std::uint32_t& key) {
    if (s.size() != 1 || !std::isxdigit(static_cast<unsigned char>(s[0]))) return false;
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    key = static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    return true;
}

// Parses the arguments of one command; `usage` describes them for messages.
class LineParser {
public:
    // Both arguments are held by reference and must outlive the parser. The token list must not be
    // empty, because parse() reads the first token at once.
    LineParser(const std::vector<Token>& tokens, std::string& error) : t_(tokens), error_(error) {}

    // Each command is a chain of && steps whose order counts. shape() or held() comes first, since
    // it proves that the tokens indexed later exist and stores the usage text; set() comes last,
    // so `op` is written only when every argument was accepted. After a failure `c` may be half
    // filled and must be dropped, as the callers do.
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
    // Returning false lets a check store its message and end the && chain in one expression.
    bool bad(const std::string& message) {
        error_ = message;
        return false;
    }
    // Returns true so that it can close a chain.
    static bool set(ScriptCommand& c, Op op) {
        c.op = op;
        return true;
    }

    // `count` includes the command word, so `wait DURATION` is 2. The usage text is kept for the
    // helpers that run later in the chain and quote it in their messages.
    bool shape(ScriptCommand&, const std::string& usage, std::size_t count) {
        usage_ = usage;
        if (t_.size() < count) return bad("missing argument (" + usage + ")");
        if (t_.size() > count) return bad("extra argument '" + t_[count].text + "' (" + usage + ")");
        return true;
    }
    // "key K" and "button SIDE", each with an optional "hold DURATION".
    bool held(ScriptCommand& c, const std::string& usage) {
        usage_ = usage;
        // The default goes in first, and a given "hold DURATION" overwrites it at the end.
        c.duration = kShortestHold;
        if (t_.size() > 4) return bad("extra argument '" + t_[4].text + "' (" + usage + ")");
        // Checked before the count, so `key 5 foo` is told that 'hold' was expected, while `key 5
        // hold` passes here and is told that an argument is missing.
        if (t_.size() > 2 && (t_[2].quoted || t_[2].text != "hold"))
            return bad("'hold' expected, found '" + t_[2].text + "' (" + usage + ")");
        // Only 2 or 4 tokens are valid. The test for 4 below catches both a lone `key` and a
        // `hold` without its duration.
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
        // Only multiples of 4 pass: 0x1002 leaves 2 and is refused.
        if (out % 4 != 0) return bad("address '" + t_[i].text + "' is not word-aligned");
        return true;
    }
    // Any bare word is accepted here. Whether the image has such a variable is settled later by
    // checkScript(), which has the board.
    bool name(std::size_t i, std::string& out) {
        if (!word(i, "a name")) return false;
        out = t_[i].text;
        return true;
    }
    // The case of the source is ignored, and a leading "BIT_" is dropped once the lookup has
    // accepted the name, so later code sees one spelling: `bit_tick` and `tick` are both stored as
    // TICK.
    bool source(std::size_t i, std::string& out) {
        if (!word(i, "a source")) return false;
        std::string upper = t_[i].text;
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
        if (!t_[i].quoted && t_[i].text == "left") {
            out = sim::Button::Left;
            return true;
        }
        if (!t_[i].quoted && t_[i].text == "right") {
            out = sim::Button::Right;
            return true;
        }
        return bad("bad button '" + t_[i].text + "' (left or right)");
    }
    // Takes a bare word or a string, so a name with spaces can be given in quotes.
    bool file(std::size_t i, std::string& out) {
        out = t_[i].text;
        if (out.empty()) return bad("empty file name");
        // The escapes '\0' and '\x00' can put a NUL into a string, and a C-style file call would
        // cut the name off there.
        if (out.find('\0') != std::string::npos) return bad("a file name cannot hold a NUL byte");
        return true;
    }
    bool text(std::size_t i, std::string& out) {
        if (!t_[i].quoted) return bad("the text must be in double quotes (" + usage_ + ")");
        if (t_[i].text.empty()) return bad("empty text: it would always be found (" + usage_ + ")");
        out = t_[i].text;
        return true;
    }

    // The same tests as text(), with a message that fits sending. NUL bytes are allowed, since the
    // text is kept as a counted string.
    bool sent(std::size_t i, std::string& out) {
        if (!t_[i].quoted) return bad("the text must be in double quotes (" + usage_ + ")");
        if (t_[i].text.empty()) return bad("empty text: nothing to send (" + usage_ + ")");
        out = t_[i].text;
        return true;
    }

    bool expect(ScriptCommand& c) {
        // A missing or quoted second token leaves `kind` empty, so it matches no expectation and
        // falls through to the two messages at the end.
        const std::string kind = t_.size() > 1 && !t_[1].quoted ? t_[1].text : "";
        if (kind == "uart")
            return shape(c, "expect uart \"TEXT\"", 3) && text(2, c.text) && set(c, Op::ExpectUart);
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
        // From here on `c.text` holds the converted codes rather than UTF-8, and its size counts
        // screen cells. Measuring the UTF-8 string would make text with multi-byte characters look
        // too wide.
        if (!utf8ToCodes(utf8, c.text)) return bad("the text has a character the font cannot show");
        // X and Y are bounded on their own first, so the sums below start from small values and
        // huge inputs get the plainer message.
        if (c.a >= kLcdWidth) return bad("X " + t_[2].text + " is off the screen (0-319)");
        if (c.b >= kLcdHeight) return bad("Y " + t_[3].text + " is off the screen (0-239)");
        // The whole cell must fit, not just its top row: Y 224 ends exactly at 240 and passes,
        // while 225 would end at 241.
        if (c.b + kCellHeight > kLcdHeight)
            return bad("the cells at Y " + t_[3].text + " run past the bottom of the screen (Y at most 224)");
        if (c.a + kCellWidth * c.text.size() > kLcdWidth)
            return bad("the text runs past the right edge: " + std::to_string(c.text.size()) +
                       " cells from X " + t_[2].text + " end at " +
                       std::to_string(c.a + kCellWidth * c.text.size()) + ", the screen at 320");
        return true;
    }

    const std::vector<Token>& t_;
    std::string& error_;
    // Set by shape() or held(), so one of them must run before any helper that quotes it.
    std::string usage_;
};

std::string trimmed(const std::string& s) {
    const auto begin = s.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return "";
    // The count runs from the first to the last character kept, inclusive: for "  wait 5ms " these
    // are at 2 and 9, giving 9 - 2 + 1 = 8 characters.
    return s.substr(begin, s.find_last_not_of(" \t\r") - begin + 1);
}

// One line: false with `why` when it is malformed; `blank` when it holds no command.
bool parseLine(const std::string& line, ScriptCommand& c, bool& blank, std::string& why) {
    std::vector<Token> tokens;
    blank = false;
    if (!tokenize(line, tokens, why)) return false;
    if (tokens.empty()) {
        blank = true;
        return true;
    }
    if (!LineParser(tokens, why).parse(c)) return false;
    // Keeps the line as written, with its comment if it has one, and only for a command that
    // parsed.
    c.source = printable(trimmed(line));
    return true;
}

}  // namespace

// Parses a single command given on its own. Unlike in a script, a blank or comment-only line is an
// error here. `out` is left untouched on failure because the work is done on a local command.
bool parseCommand(const std::string& line, ScriptCommand& out, std::string& error) {
    bool blank = false;
    std::string why;
    ScriptCommand c;
    if (!parseLine(line, c, blank, why) || blank) {
        // `blank` is true only when parseLine() succeeded, so `why` is always filled in the other
        // case.
        error = printable(blank ? "no command" : why);
        return false;
    }
    out = std::move(c);
    return true;
}

bool parseScript(const std::string& name, const std::string& text, Script& out, std::string& error) {
    // Every bad line is told, as a compiler tells its errors, up to a bound.
    constexpr int kMaxTold = 20;
    // The old contents of `out` are replaced even if the parse fails later.
    out.name = name;
    out.commands.clear();
    std::istringstream in(text);
    std::string line;
    int number = 0, bad = 0;
    error.clear();
    while (std::getline(in, line)) {
        // Blank and comment lines count too, so the numbers in messages match the file.
        ++number;
        // getline() splits at '\n' only, so a file with CRLF endings leaves a '\r' on each line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string why;
        ScriptCommand c;
        bool blank = false;
        if (!parseLine(line, c, blank, why)) {
            // `bad` goes on counting past the bound, though only the first 20 lines are described.
            // With 25 bad lines, 20 are told and the summary says 5 more.
            if (bad++ < kMaxTold)
                error +=
                    (error.empty() ? "" : "\n") + printable(name + ":" + std::to_string(number) + ": " + why);
            continue;
        }
        if (blank) continue;
        c.line = number;
        out.commands.push_back(std::move(c));
    }
    if (bad > kMaxTold)
        error += "\n" + printable(name) + ": " + std::to_string(bad - kMaxTold) + " more bad lines";
    // One bad line empties the whole script, so a caller never gets just the lines that happened
    // to parse.
    if (bad > 0) out.commands.clear();
    return bad == 0;
}

bool loadScript(const std::string& path, Script& out, std::string& error) {
    constexpr std::size_t kMaxScript = 1u << 20;
    struct stat st {};
    // On some systems a directory opens as a stream and fails only when read, so it is named here.
    // If stat() itself fails, the open below reports the reason.
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = "cannot read script '" + printable(path) + "': a directory";
        return false;
    }
    // Cleared because stat() or earlier code may have left a value behind. Streams are not bound
    // to set errno, hence the fallback texts in the messages.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read script '" + printable(path) +
                "': " + (errno ? std::strerror(errno) : "cannot be opened");
        return false;
    }
    // One byte more than the limit is enough to tell a file that is too large from one of exactly
    // 1 MiB, without reading the rest.
    std::string text(kMaxScript + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets the fail and end-of-file flags, which is the normal case
    // here; only bad() marks a real read error.
    if (in.bad()) {
        error = "cannot read script '" + printable(path) +
                "': " + (errno ? std::strerror(errno) : "a read failed");
        return false;
    }
    // Cuts off the zero padding that the read did not fill.
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxScript) {
        error = "script '" + printable(path) + "' is larger than 1 MiB";
        return false;
    }
    return parseScript(path, text, out, error);
}

// Makes the checks that need the loaded image. Only print, `expect var` and `expect lcd` are
// looked at; other commands pass as they are. The script is not changed.
bool checkScript(const Script& script, const Board& board, std::string& error) {
    constexpr int kMaxTold = 20;
    int bad = 0;
    error.clear();
    for (const ScriptCommand& c : script.commands) {
        std::string why;
        if (c.op == Op::Print || c.op == Op::ExpectVar) {
            const auto sym = board.symbol(c.text);
            // The order of these tests matters: the symbol must exist before it is read, and its
            // size must be 1, 2 or 4 before the value is measured against it. For one byte, 255 >>
            // 8 is 0 and fits, while 256 >> 8 is 1 and does not. Four-byte variables skip the
            // shift, since shifting a 32-bit value by 32 is undefined and any such value fits.
            if (!sym) why = "the image has no variable '" + c.text + "'";
            else if (sym->function) why = "'" + c.text + "' is a function, not a variable";
            else if (sym->size != 1 && sym->size != 2 && sym->size != 4)
                why =
                    "'" + c.text + "' is " + std::to_string(sym->size) + " bytes; only 1, 2 or 4 can be read";
            else if (c.op == Op::ExpectVar && sym->size < 4 && c.b >> (8 * sym->size) != 0)
                why = std::to_string(c.b) + " does not fit in '" + c.text + "' (" +
                      std::to_string(sym->size) + (sym->size == 1 ? " byte)" : " bytes)");
        } else if (c.op == Op::ExpectLcd) {
            // The result is not needed, as a message left in `why` is what marks the command as
            // bad.
            hasFont(board, &why);
        }
        if (!why.empty()) {
            error += (error.empty() ? "" : "\n") +
                     printable(script.name + ":" + std::to_string(c.line) + ": " + why);
            // Stops at the 20th problem without counting the rest, so unlike parseScript() there
            // is no closing summary.
            if (++bad == kMaxTold) break;
        }
    }
    return bad == 0;
}

}  // namespace sim
