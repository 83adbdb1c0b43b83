// The debugger's commands: each packet of the remote protocol answered on
// the board (registers, memory and device registers, breakpoints,
// watchpoints, steps and range steps, monitor commands). The target
// description offers gdb the ARM core registers r0-r15 and cpsr only.
#include "debug/gdbstub.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board/history.h"

namespace sim {
namespace gdb {

namespace {

// Answers debugger packets against the board: handle() finds the packet's prefix in a table and
// calls the member listed there, which replies through the link and tells the caller to stay, run,
// detach or kill. Single steps and reverse moves happen inside their handler and are reported at
// once. A continue or a range step that has to go on only returns Run, and its stop reply comes
// later through stopped() or ended(). The latest stop reason is kept so that a status query can
// repeat it, and breakpoints and watchpoints are remembered so that the destructor can remove
// them. answerGdbPackets() drives the same handlers without a socket.
constexpr int kCpsrRegnum = 25;                  // gdb's number for cpsr on ARM
constexpr std::size_t kMaxMemoryReply = 0x1000;  // bytes per m reply, well inside PacketSize
constexpr std::size_t kMaxConsoleChunk = 0x400;  // bytes of monitor output per O packet

// A register without regnum takes the number after the one before it, so r1 to pc become 1 to 15.
// The 25 given for cpsr must agree with kCpsrRegnum, which the register packets and stop replies
// use.
constexpr const char* kTargetXml =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
    "<target version=\"1.0\">\n"
    "<architecture>arm</architecture>\n"
    "<feature name=\"org.gnu.gdb.arm.core\">\n"
    "<reg name=\"r0\" bitsize=\"32\" regnum=\"0\"/>\n"
    "<reg name=\"r1\" bitsize=\"32\"/>\n<reg name=\"r2\" bitsize=\"32\"/>\n"
    "<reg name=\"r3\" bitsize=\"32\"/>\n<reg name=\"r4\" bitsize=\"32\"/>\n"
    "<reg name=\"r5\" bitsize=\"32\"/>\n<reg name=\"r6\" bitsize=\"32\"/>\n"
    "<reg name=\"r7\" bitsize=\"32\"/>\n<reg name=\"r8\" bitsize=\"32\"/>\n"
    "<reg name=\"r9\" bitsize=\"32\"/>\n<reg name=\"r10\" bitsize=\"32\"/>\n"
    "<reg name=\"r11\" bitsize=\"32\"/>\n<reg name=\"r12\" bitsize=\"32\"/>\n"
    "<reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
    "<reg name=\"lr\" bitsize=\"32\"/>\n"
    "<reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\"/>\n"
    "<reg name=\"cpsr\" bitsize=\"32\" regnum=\"25\"/>\n"
    "</feature>\n"
    "</target>\n";

// Little-endian, as gdb sends ARM registers. The top byte is widened to unsigned before the shift,
// since a promoted int would have its sign bit hit. The caller guarantees four bytes from off.
std::uint32_t wordAt(const std::vector<std::uint8_t>& b, std::size_t off) {
    return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | static_cast<std::uint32_t>(b[off + 3]) << 24;
}

// "addr,len" from pos on.
bool parseRange(const std::string& p, std::size_t& pos, std::uint32_t& addr, std::uint32_t& len) {
    return parseHex(p, pos, addr) && pos < p.size() && p[pos++] == ',' && parseHex(p, pos, len);
}

}  // namespace

// Longest prefixes first where one starts another.
const Stub::Command Stub::kCommands[] = {
    {"qXfer:features:read:", &Stub::features},
    {"qRcmd,", &Stub::monitorCommand},
    {"q", &Stub::query},
    {"Q", &Stub::query},
    {"vCont", &Stub::vCont},
    {"vKill", &Stub::kill},
    {"?", &Stub::status},
    {"g", &Stub::readRegisters},
    {"G", &Stub::writeRegisters},
    {"p", &Stub::readRegister},
    {"P", &Stub::writeRegister},
    {"m", &Stub::readMem},
    {"M", &Stub::writeMem},
    {"X", &Stub::writeMem},
    {"c", &Stub::resume},
    {"C", &Stub::resume},
    {"s", &Stub::step},
    {"S", &Stub::step},
    {"bs", &Stub::reverse},
    {"bc", &Stub::reverse},
    {"Z", &Stub::breakpoint},
    {"z", &Stub::breakpoint},
    {"H", &Stub::ok},
    {"T", &Stub::ok},
    {"D", &Stub::detach},
    {"k", &Stub::kill},
    {"\x01", &Stub::tooLong},
};

Stub::Stub(Board& board, Link& link, Monitor& monitor, std::size_t historyBytes)
    : board_(board), link_(link), monitor_(monitor) {
    if (historyBytes) board_.recordHistory(historyBytes);
}

// Leaves the board free of everything this debugger set. The step range is cleared as well,
// because a connection may be lost in the middle of a range step.
Stub::~Stub() {
    board_.stopHistory();
    for (std::uint32_t a : breakpoints_) board_.clearBreakpoint(a);
    for (const Watch& w : watches_) board_.clearWatchpoint(w.addr, w.len, w.kind);
    board_.setStepRange(0, 0);
}

Stub::After Stub::handle(const std::string& p) {
    // The first matching prefix wins, so the table's order matters: "qRcmd," has to be met before
    // "q", which would answer it as an unknown query.
    for (const Command& c : kCommands)
        if (p.rfind(c.prefix, 0) == 0) return (this->*c.handler)(p);
    link_.reply("");  // unknown, the empty packet included
    return After::Stay;
}

Stub::After Stub::ok(const std::string&) {
    link_.reply("OK");
    return After::Stay;
}

Stub::After Stub::tooLong(const std::string&) {
    link_.reply("E01");
    return After::Stay;
}

Stub::After Stub::status(const std::string&) {
    link_.reply(stopReply());
    return After::Stay;
}

Stub::After Stub::detach(const std::string&) {
    link_.reply("OK");
    return After::Detach;
}

Stub::After Stub::kill(const std::string& p) {
    // Only vKill expects an answer; the plain k packet has none in the protocol.
    if (p[0] == 'v') link_.reply("OK");
    return After::Kill;
}

Stub::After Stub::query(const std::string& p) {
    // PacketSize in the reply below is hexadecimal text, so it has to be changed by hand together
    // with kMaxPacket. The thread queries present a single thread numbered 1, the same one
    // stopReply() names.
    static_assert(RspFramer::kMaxPacket == 0x4000);
    if (p.rfind("qSupported", 0) == 0)
        link_.reply(
            "PacketSize=4000;qXfer:features:read+;QStartNoAckMode+;vContSupported+;ReverseStep+;"
            "ReverseContinue+");
    else if (p == "QStartNoAckMode") {
        link_.setNoAck();
        link_.reply("OK");
    } else if (p == "qAttached" || p.rfind("qAttached:", 0) == 0) link_.reply("1");
    else if (p == "qC") link_.reply("QC1");
    else if (p == "qfThreadInfo") link_.reply("m1");
    else if (p == "qsThreadInfo") link_.reply("l");
    else if (p.rfind("qSymbol", 0) == 0) link_.reply("OK");
    else link_.reply("");
    return After::Stay;
}

Stub::After Stub::features(const std::string& p) {
    const std::string xfer = "qXfer:features:read:";
    std::size_t colon = p.find(':', xfer.size());
    std::string annex = p.substr(xfer.size(), colon == std::string::npos ? 0 : colon - xfer.size());
    std::uint32_t off = 0, len = 0;
    // Without a second colon this wraps to 0, which does no harm: the test below looks at colon
    // before parseRange() gets to use pos.
    std::size_t pos = colon + 1;
    if (annex != "target.xml" || colon == std::string::npos || !parseRange(p, pos, off, len)) {
        link_.reply("E00");
        return After::Stay;
    }
    const std::string xml = kTargetXml;
    // An offset at or past the end gets an empty last part, which ends gdb's reading.
    if (off >= xml.size()) {
        link_.reply("l");
        return After::Stay;
    }
    std::string part = xml.substr(off, std::min<std::size_t>(len, kMaxMemoryReply));
    // The letter l marks the last part and m says more follows; gdb then asks again from the
    // offset it has reached.
    link_.reply((off + part.size() >= xml.size() ? "l" : "m") + part);
    return After::Stay;
}

// monitor COMMAND: its output as console packets, then OK; a command that
// failed (a bad one, a write that could not be made, an expect not met)
// has its message shown first and answers an error, so that a gdb script
// stops there.
Stub::After Stub::monitorCommand(const std::string& p) {
    std::vector<std::uint8_t> bytes;
    const std::size_t pos = std::strlen("qRcmd,");
    // The command comes as pairs of hex digits, so an odd count is refused. The subtraction cannot
    // wrap, since the table matched the whole prefix before calling this.
    if ((p.size() - pos) % 2 != 0 || !unhex(p, pos, (p.size() - pos) / 2, bytes)) {
        link_.reply("E01");
        return After::Stay;
    }
    std::string out;
    const bool done = monitor_.run(std::string(bytes.begin(), bytes.end()), out);
    // Each byte becomes two digits, so a full chunk makes a payload of 2049 characters with its
    // leading O.
    for (std::size_t i = 0; i < out.size(); i += kMaxConsoleChunk) {
        const std::string part = out.substr(i, kMaxConsoleChunk);
        link_.notify("O" + hexBytes(reinterpret_cast<const std::uint8_t*>(part.data()), part.size()));
    }
    link_.reply(done ? "OK" : "E01");
    // The quit request is looked at only after the reply, so gdb gets its answer before the
    // connection is dropped.
    return monitor_.takeQuit() ? After::Kill : After::Stay;
}

Stub::After Stub::vCont(const std::string& p) {
    if (p == "vCont?") {
        link_.reply("vCont;c;C;s;S;r");
        return After::Stay;
    }
    // One thread: the first action is the one.
    if (p.rfind("vCont;", 0) != 0 || p.size() < 7) {
        link_.reply(p.rfind("vCont;", 0) == 0 ? "E01" : "");
        return After::Stay;
    }
    // The size test above guarantees this character. Anything after the action, such as a signal
    // or a thread number, is left out of the bare "c" or "s" passed on, so resume() and step()
    // cannot take it for an address.
    const char action = p[6];
    if (action == 'c' || action == 'C') return resume("c");
    if (action == 's' || action == 'S') return step("s");
    if (action == 'r') {
        // For vCont;r8000,8010:1 the range starts at index 7, just after the r.
        std::size_t pos = 7;
        std::uint32_t begin = 0, end = 0;
        if (!parseRange(p, pos, begin, end)) {
            link_.reply("E01");
            return After::Stay;
        }
        return rangeStep(begin, end);
    }
    link_.reply("E01");
    return After::Stay;
}

static std::uint32_t regValue(const Board& board, int n) {
    return n == kCpsrRegnum ? board.reg(CPSR) : board.reg(n);
}

Stub::After Stub::readRegisters(const std::string&) {
    // Seventeen words in the order of the target description: r0 to r15, then cpsr.
    std::string s;
    for (int r = 0; r < 16; ++r) s += hexWord(board_.reg(r));
    s += hexWord(board_.reg(CPSR));
    link_.reply(s);
    return After::Stay;
}

Stub::After Stub::writeRegisters(const std::string& p) {
    std::vector<std::uint8_t> b;
    // Counts whole bytes after the G; 64 cover r0 to r15, the least accepted. In the old layout
    // eight FPA registers of 12 bytes and a 4-byte status follow, so cpsr sits at 64 + 96 + 4 =
    // 164 and needs 168 bytes in all. With 68 to 167 bytes it is taken from offset 64, and with
    // fewer it keeps its value.
    std::size_t n = (p.size() - 1) / 2;
    if (n < 64 || !unhex(p, 1, n, b)) {
        link_.reply("E01");
        return After::Stay;
    }
    for (int r = 0; r < 16; ++r) board_.setReg(r, wordAt(b, 4 * r));
    // r0-r15 then cpsr, or gdb's old layout with the FPA registers between.
    if (n >= 168) board_.setReg(CPSR, wordAt(b, 164));
    else if (n >= 68) board_.setReg(CPSR, wordAt(b, 64));
    link_.reply("OK");
    return After::Stay;
}

Stub::After Stub::readRegister(const std::string& p) {
    std::size_t pos = 1;
    std::uint32_t n = 0;
    // Numbers 16 to 23 are the 12-byte FPA registers, hence 24 zero digits, and 24 is their 4-byte
    // status word. They are answered with zeros and not an error, so a gdb using its old register
    // layout can go on.
    const bool known = parseHex(p, pos, n) && (n <= 24 || n == kCpsrRegnum);
    if (!known) link_.reply("E01");
    else if (n < 16 || n == kCpsrRegnum) link_.reply(hexWord(regValue(board_, static_cast<int>(n))));
    else if (n < 24) link_.reply(std::string(24, '0'));  // f0-f7: no FPA on this core
    else link_.reply("00000000");                        // fps
    return After::Stay;
}

Stub::After Stub::writeRegister(const std::string& p) {
    std::size_t pos = 1;
    std::uint32_t n = 0;
    std::vector<std::uint8_t> b;
    const bool wellFormed = parseHex(p, pos, n) && pos < p.size() && p[pos] == '=';
    if (wellFormed && n >= 16 && n <= 24) {
        link_.reply("OK");  // the FPA's registers, which this core has not: taken and dropped
    } else if (!wellFormed || (n >= 16 && n != kCpsrRegnum) || !unhex(p, pos + 1, 4, b)) {
        link_.reply("E01");
    } else {
        // Here n is below 16 or is cpsr, and b holds four bytes, lowest first: P0=78563412 puts
        // 0x12345678 into r0.
        board_.setReg(n == kCpsrRegnum ? CPSR : static_cast<int>(n), wordAt(b, 0));
        link_.reply("OK");
    }
    return After::Stay;
}

// Memory first; a device register (only what a bus access of natural
// size and alignment can reach) when there is no memory there.
bool Stub::peek(std::uint32_t addr, std::uint8_t* dst, std::size_t n) {
    // The whole range is tried as memory first, the common case; the loop below is for ranges that
    // lie at least partly outside it.
    if (board_.readMemory(addr, dst, n)) return true;
    for (std::size_t i = 0; i < n;) {
        std::uint32_t a = addr + static_cast<std::uint32_t>(i);
        // The widest access that both the alignment and the remaining length allow. Seven bytes
        // from an address ending in 2 go as a halfword, a word and a byte.
        unsigned size = (a % 4 == 0 && n - i >= 4) ? 4 : (a % 2 == 0 && n - i >= 2) ? 2 : 1;
        // Each piece is tried as memory again, so a range may cross from memory into device
        // registers.
        if (!board_.readMemory(a, dst + i, size)) {
            std::uint32_t v = 0;
            if (!board_.busRead(a, size, v)) return false;
            // The bus value is unpacked lowest byte first, the order memory reads deliver.
            for (unsigned k = 0; k < size; ++k) dst[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
        }
        i += size;
    }
    return true;
}

// Cuts the range as peek() does. When a piece fails, the ones before it stay written.
bool Stub::poke(std::uint32_t addr, const std::uint8_t* src, std::size_t n) {
    if (board_.writeMemory(addr, src, n)) return true;
    for (std::size_t i = 0; i < n;) {
        std::uint32_t a = addr + static_cast<std::uint32_t>(i);
        unsigned size = (a % 4 == 0 && n - i >= 4) ? 4 : (a % 2 == 0 && n - i >= 2) ? 2 : 1;
        std::uint32_t v = 0;
        for (unsigned k = 0; k < size; ++k) v |= static_cast<std::uint32_t>(src[i + k]) << (8 * k);
        // The bus is used only for a piece that memory refused, so no piece is written twice.
        if (!board_.writeMemory(a, src + i, size) && !board_.busWrite(a, size, v)) return false;
        i += size;
    }
    return true;
}

Stub::After Stub::readMem(const std::string& p) {
    std::size_t pos = 1;
    std::uint32_t addr = 0, len = 0;
    if (!parseRange(p, pos, addr, len)) {
        link_.reply("E01");
        return After::Stay;
    }
    if (len == 0) {
        link_.reply("");
        return After::Stay;
    }
    // A longer request gets a shorter answer, which the protocol allows; gdb asks for the rest
    // itself.
    std::vector<std::uint8_t> b(std::min<std::size_t>(len, kMaxMemoryReply));
    if (!peek(addr, b.data(), b.size())) link_.reply("E14");
    else link_.reply(hexBytes(b.data(), b.size()));
    return After::Stay;
}

Stub::After Stub::writeMem(const std::string& p) {
    const bool binary = p[0] == 'X';
    std::size_t pos = 1;
    std::uint32_t addr = 0, len = 0;
    if (!parseRange(p, pos, addr, len) || pos >= p.size() || p[pos] != ':') {
        link_.reply("E01");
        return After::Stay;
    }
    ++pos;
    std::vector<std::uint8_t> b;
    bool good = true;
    if (binary) {
        // A closing brace escapes the next byte, which is sent xored with 0x20: the brace followed
        // by 0x03 stands for 0x23, the # that would otherwise end a packet. The loop stops once
        // one byte more than len is decoded, which is enough to fail the size test.
        for (std::size_t i = pos; i < p.size() && b.size() <= len; ++i) {
            std::uint8_t c = static_cast<std::uint8_t>(p[i]);
            if (c == '}' && i + 1 < p.size()) c = static_cast<std::uint8_t>(p[++i] ^ 0x20);
            b.push_back(c);
        }
        good = b.size() == len;
    } else {
        // The length is bounded before unhex() sees it, so a huge claimed length is refused at
        // once.
        good = len <= RspFramer::kMaxPacket && unhex(p, pos, len, b);
    }
    // A write of no bytes is answered OK without touching the board; gdb sends an empty X packet
    // to find out whether binary writes are supported.
    if (!good) link_.reply("E01");
    else if (len > 0 && !poke(addr, b.data(), b.size())) link_.reply("E14");
    else link_.reply("OK");
    return After::Stay;
}

// Z0/Z1 breakpoints (software and hardware alike) on code in memory, at an
// even address; Z2/Z3/Z4 write, read and access watchpoints of any length
// on memory or device registers.
Stub::After Stub::breakpoint(const std::string& p) {
    // An empty reply tells gdb that the type is not supported, whereas E01 below means a supported
    // one that could not be carried out.
    if (p.size() < 2 || p[1] < '0' || p[1] > '4') {
        link_.reply("");
        return After::Stay;
    }
    const bool set = p[0] == 'Z';
    std::size_t pos = 2;
    std::uint32_t addr = 0, kind = 0;
    if (pos >= p.size() || p[pos++] != ',' || !parseRange(p, pos, addr, kind)) {
        link_.reply("E01");
        return After::Stay;
    }
    if (p[1] <= '1') {
        std::uint16_t code = 0;
        // Reading two bytes proves there is memory to hold an instruction. Removal skips the test,
        // so a breakpoint can always be taken off.
        if (set && ((addr & 1) || !board_.readMemory(addr, &code, sizeof code))) {
            link_.reply("E01");
            return After::Stay;
        }
        if (set) {
            board_.setBreakpoint(addr);
            breakpoints_.insert(addr);
        } else if (breakpoints_.erase(addr)) {
            // Reached only for an address this debugger set. Removing another one changes nothing
            // and still answers OK, so a repeated z packet does no harm.
            board_.clearBreakpoint(addr);
        }
        link_.reply("OK");
        return After::Stay;
    }
    const WatchKind wk = p[1] == '2' ? WatchKind::Write : p[1] == '3' ? WatchKind::Read : WatchKind::Access;
    const Watch w{addr, kind, wk};
    if (set) {
        // A duplicate is refused because the set keeps one entry for each address, length and
        // kind, and a single z removes it. A watchpoint is remembered only after the board has
        // accepted it.
        if (watches_.count(w) || !board_.setWatchpoint(addr, kind, wk)) {
            link_.reply("E01");
            return After::Stay;
        }
        watches_.insert(w);
    } else if (watches_.erase(w)) {
        board_.clearWatchpoint(addr, kind, wk);
    }
    link_.reply("OK");
    return After::Stay;
}

// "c addr" resumes at addr; "C sig" ignores the signal.
Stub::After Stub::resume(const std::string& p) {
    std::size_t pos = 1;
    std::uint32_t addr = 0;
    // A bare c has no digits to parse and leaves PC alone. PC is set before the interrupt test, so
    // the address holds even when the board does not get to run.
    if (p[0] == 'c' && parseHex(p, pos, addr)) board_.setReg(PC, addr);
    if (link_.takeInterrupt()) {
        report(StopReason::Halt);
        return After::Stay;
    }
    // No reply is sent here: gdb waits for the stop, which stopped() or ended() delivers.
    link_.setRunning(true);
    return After::Run;
}

Stub::After Stub::step(const std::string& p) {
    std::size_t pos = 1;
    std::uint32_t addr = 0;
    if (p[0] == 's' && parseHex(p, pos, addr)) board_.setReg(PC, addr);
    return stepOnce();
}

Stub::After Stub::stepOnce() {
    if (link_.takeInterrupt()) {
        report(StopReason::Halt);
        return After::Stay;
    }
    // The step is finished when this returns, so the debugger keeps the board and the run loop
    // never sees it running.
    report(board_.step());
    return After::Stay;
}

// One step, then on at the board's speed while the PC stays in the range.
Stub::After Stub::rangeStep(std::uint32_t begin, std::uint32_t end) {
    if (link_.takeInterrupt()) {
        report(StopReason::Halt);
        return After::Stay;
    }
    const StopReason first = board_.step();
    // The unsigned difference tests both ends at once. With 0x8000 to 0x8010, a PC of 0x8004 gives
    // 4 and goes on; 0x7ffc wraps to 0xfffffffc and stops. An empty or reversed range amounts to
    // one step, and a first step that ended for another reason is reported as it is.
    if (first != StopReason::Step || board_.reg(PC) - begin >= end - begin || end <= begin) {
        report(first);
        return After::Stay;
    }
    board_.setStepRange(begin, end);
    link_.setRunning(true);
    return After::Run;
}

// bs, bc: back one instruction, or to the last breakpoint or watchpoint
// hit; the start of the history (or no history) is told as gdb expects.
Stub::After Stub::reverse(const std::string& p) {
    if (link_.takeInterrupt()) {
        report(StopReason::Halt);
        return After::Stay;
    }
    switch (p == "bs" ? board_.reverseStep() : board_.reverseContinue()) {
    case Board::Reverse::Step: report(StopReason::Step); break;
    case Board::Reverse::Breakpoint: report(StopReason::Breakpoint); break;
    case Board::Reverse::Watchpoint: report(StopReason::Watchpoint); break;
    case Board::Reverse::Start:
        // No StopReason stands for the start of the history, so this bypasses report(). Storing
        // the text keeps a later status query consistent with it.
        lastStop_ = "T05replaylog:begin;";
        link_.reply(stopReply());
        break;
    }
    return After::Stay;
}

// The interrupt is taken only when the reason is Halt. One that arrives together with a breakpoint
// stays pending, and the next resume or step reports it.
void Stub::stopped(StopReason why) {
    link_.setRunning(false);
    // The board may have stopped inside the range, at a breakpoint for instance; a range left set
    // would also affect the next plain continue.
    board_.setStepRange(0, 0);
    // A halt that no interrupt byte asked for (a reset, the simulator's
    // own Ctrl-C) is a plain stop.
    report(why == StopReason::Halt && !link_.takeInterrupt() ? StopReason::Step : why);
}

void Stub::ended() {
    link_.setRunning(false);
    board_.setStepRange(0, 0);
    // W00 says that the target exited with status 0.
    link_.reply("W00");
}

// The stop with every register gdb reads after one (its `g`), so that a
// step costs it no further packet for them.
std::string Stub::stopReply() const {
    std::string s = lastStop_;
    char pair[8];
    for (int r = 0; r <= 16; ++r) {
        // Register numbers are hexadecimal here, so cpsr, number 25, goes out as 19.
        std::snprintf(pair, sizeof pair, "%02x:", r < 16 ? r : kCpsrRegnum);
        s += pair;
        s += hexWord(r < 16 ? board_.reg(r) : board_.reg(CPSR));
        s += ';';
    }
    return s + "thread:1;";
}

void Stub::report(StopReason why) {
    switch (why) {
    // The two digits are a signal number in hex: 02 is SIGINT, 0b SIGSEGV and 05 SIGTRAP, which
    // covers breakpoints, steps and everything else.
    case StopReason::Halt: lastStop_ = "T02"; break;
    case StopReason::Fault: lastStop_ = "T0b"; break;
    case StopReason::Watchpoint: {
        const Board::WatchHit hit = board_.watchHit();
        const char* name = hit.kind == WatchKind::Write  ? "watch"
                           : hit.kind == WatchKind::Read ? "rwatch"
                                                         : "awatch";
        char buf[40];
        // The longest text, for awatch, takes 19 characters and its terminator, well within the
        // buffer.
        std::snprintf(buf, sizeof buf, "T05%s:%08x;", name, hit.addr);
        lastStop_ = buf;
        break;
    }
    default: lastStop_ = "T05"; break;
    }
    link_.reply(stopReply());
}

namespace {

// Collects the replies; nothing runs in the background.
class RecordingLink : public Link {
public:
    std::vector<std::string> replies;
    void reply(const std::string& payload) override { replies.push_back(payload); }
    void setNoAck() override {}
    void setRunning(bool) override {}
    // With no interrupt ever pending, steps and resumes always reach the board, and a Halt passed
    // to stopped() comes out as a plain T05.
    bool takeInterrupt() override { return false; }
    bool closed() override { return false; }
};

}  // namespace

}  // namespace gdb

std::vector<std::string> answerGdbPackets(Board& board, const std::vector<std::string>& packets,
                                          Time stopAt) {
    gdb::RecordingLink link;
    Monitor monitor(board);
    {
        // The inner block destroys the stub, and with it its breakpoints and history on the board,
        // while the link it refers to still exists.
        gdb::Stub stub(board, link, monitor, History::kDefaultBytes);
        for (const std::string& p : packets) {
            const gdb::Stub::After after = stub.handle(p);
            if (after == gdb::Stub::After::Detach || after == gdb::Stub::After::Kill) break;
            if (after != gdb::Stub::After::Run) continue;
            StopReason why = StopReason::Time;
            // Plays the run loop's part for a resume: slices of up to 100 ms until something other
            // than time stops the board, or stopAt is reached.
            while (why == StopReason::Time && board.now() < stopAt)
                why = board.runFor(std::min<Time>(100 * kMs, stopAt - board.now()));
            // Simulated time is used up, so the debugger is told of the exit and the remaining
            // packets go unanswered.
            if (why == StopReason::Time) {
                stub.ended();
                break;
            }
            stub.stopped(why);
        }
    }
    // A member of a local object is not moved implicitly on return, so without std::move the whole
    // list would be copied.
    return std::move(link.replies);
}

}  // namespace sim
