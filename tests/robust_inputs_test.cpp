// Hostile images, scripts and debugger input that once broke the board, as
// small fixtures made here: each gets a clear refusal or a correct answer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/elfimage.h"
#include "debug/gdbserver.h"
#include "debug/gdbstub.h"
#include "script/script.h"
#include "support/elf_writer.h"
#include "support/guest_asm.h"
#include "support/test_board.h"
#include "support/workbench_support.h"

namespace sim {
namespace {

// ---------------------------------------------------------------------------
// Images

struct Seg {
    std::uint32_t addr;
    std::uint32_t fileSize;
    std::uint32_t memSize;
};

// An ARM executable: program headers, their bytes (0xA5), and a symbol
// table of functions at the image's base. phnumXnum puts the count in
// section 0, as PN_XNUM images do.
struct ElfFixture {
    std::vector<Seg> segs;
    std::vector<std::string> symbols;
    std::uint32_t phnumXnum = 0;
};

std::vector<std::uint8_t> build(const ElfFixture& x) {
    elfw::Spec e;
    e.entry = kImageBase;
    for (const Seg& g : x.segs)
        e.segs.push_back({g.addr, std::vector<std::uint8_t>(g.fileSize, 0xA5), g.memSize});
    e.sections = true;
    e.symbols = x.symbols;
    e.phnumXnum = x.phnumXnum;
    return elfw::build(e);
}

std::string write(const std::vector<std::uint8_t>& bytes, const std::string& stem) {
    const std::string path = wb::tempPath(stem);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::vector<Seg> segments(std::size_t n, std::uint32_t fileSize, std::uint32_t memSize) {
    std::vector<Seg> s;
    for (std::size_t i = 0; i < n; ++i)
        s.push_back({kImageBase + static_cast<std::uint32_t>(i) * 0x100, fileSize, memSize});
    return s;
}

TEST(RobustImages, RefusedWithAReasonOrLoadedWithinTheBoardsMemory) {
    ElfFixture fileOverMem{{{kImageBase, 16, 8}}, {}};
    ElfFixture many{segments(257, 4, 4), {}};
    ElfFixture most{segments(256, 4, 4), {}};
    // No file bytes at all: a null source for a copy of none.
    ElfFixture empty{{{kImageBase, 4, 4}, {kImageBase + 0x1000, 0, 0x1000}}, {}};
    // Together more than ROM and SDRAM could hold, each one on its own not.
    ElfFixture big{{{kImageBase, 0, 0x6FF000}, {kImageBase, 0, 0x6FF000}}, {}};
    // 4 billion headers the file cannot hold.
    ElfFixture xnum{segments(1, 4, 4), {}, 0xFFFFFFFF};
    // A loaded one shows its file bytes at `bytesAt` (booted by a loader).
    struct Case {
        const char* what;
        ElfFixture elf;
        BootMode boot;
        const char* error;
        std::uint32_t bytesAt = 0;
    };
    const Case cases[] = {
        {"a segment's file size past its memory size", fileOverMem, BootMode::Loader,
         "more file bytes than memory"},
        {"257 load segments", many, BootMode::Reset, "more than 256 load segments"},
        {"256 load segments", most, BootMode::Loader, nullptr, kImageBase + 255 * 0x100},
        {"a segment of no file bytes, loaded", empty, BootMode::Loader, nullptr, kImageBase},
        {"a segment of no file bytes, in ROM", empty, BootMode::Reset, nullptr},
        {"segments larger than memory", big, BootMode::Reset, "larger than the board's memory"},
        {"PN_XNUM with 4 billion headers", xnum, BootMode::Reset, "program header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BoardOptions o = testBoardOptions();
        o.boot = c.boot;
        Board b(o);
        const std::string path = write(build(c.elf), "rob-image");
        if (c.error) {
            EXPECT_FALSE(b.load(path));
            EXPECT_NE(b.error().find(c.error), std::string::npos) << b.error();
        } else {
            ASSERT_TRUE(b.load(path)) << b.error();
            EXPECT_EQ(b.runFor(10 * kUs), StopReason::Time);
            if (c.bytesAt) {
                EXPECT_EQ(b.read32(c.bytesAt), 0xA5A5A5A5u);
            }
        }
        std::remove(path.c_str());
    }
}

// A FIFO would block open() (and Ctrl-C with it) until a writer came.
TEST(RobustImages, AFifoIsRefusedWithoutWaitingForAWriter) {
    const std::string path = wb::tempPath("rob-fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    Board b{testBoardOptions()};
    EXPECT_FALSE(b.load(path));
    EXPECT_NE(b.error().find("not a regular file"), std::string::npos) << b.error();
    std::remove(path.c_str());
}

// Each nested function-pointer type doubles the demangled name: these 266
// bytes demangled in full to 436 MB.
TEST(RobustImages, DemanglingABombIsCutShort) {
    const std::string bomb =
        "_Z1f1aPFvS_S_EPFvS1_S1_EPFvS3_S3_EPFvS5_S5_EPFvS7_S7_EPFvS9_S9_EPFvSB_SB_EPFvSD_SD_EPFvSF_SF_"
        "EPFvSH_SH_EPFvSJ_SJ_EPFvSL_SL_EPFvSN_SN_EPFvSP_SP_EPFvSR_SR_EPFvST_ST_EPFvSV_SV_EPFvSX_SX_EPFvSZ_"
        "SZ_EPFvS11_S11_EPFvS13_S13_EPFvS15_S15_EPFvS17_S17_EPFvS19_S19_EPFvS1B_S1B_E";
    ASSERT_EQ(bomb.size(), 266u);
    ElfFixture x{segments(1, 4, 4), std::vector<std::string>(20, bomb)};
    x.symbols.push_back("_ZN4ride4tickEi");
    Board b{testBoardOptions()};
    const std::string path = write(build(x), "rob-demangle");
    ASSERT_TRUE(b.load(path)) << b.error();
    std::remove(path.c_str());
    std::size_t longest = 0;
    for (const Symbol& s : b.symbols()) longest = std::max(longest, s.name.size());
    EXPECT_LE(longest, 8192u);
    EXPECT_TRUE(b.symbol("ride::tick")) << "a plain name still demangles";
}

// A branch to the top of the address space: the core fetches nothing there
// and takes a prefetch abort, as from any other unmapped address (the CPU
// library ran nothing from 0xFFFFFFF0 and the board spun on for ever).
TEST(RobustImages, AJumpToTheTopOfTheAddressSpaceIsAPrefetchAbort) {
    const std::vector<std::uint8_t> flash = gasm::assembleBytes(0, R"(
        mvn r0, #15             @ 0xFFFFFFF0
        bx r0
    )");
    ASSERT_FALSE(flash.empty());
    const std::string path = write(flash, "rob-top-of-space.bin");
    Board b{testBoardOptions()};
    ASSERT_TRUE(b.load(path)) << b.error();
    std::remove(path.c_str());
    b.setBreakpoint(0x0C);  // the prefetch abort vector
    EXPECT_EQ(b.runFor(20 * kUs), StopReason::Breakpoint);
    EXPECT_EQ(b.reg(14), 0xFFFFFFF4u);  // the aborted instruction + 4
}

// ---------------------------------------------------------------------------
// Scripts

TEST(RobustScripts, WaitsPastTheEndOfTimeSaturate) {
    Script s;
    std::string error;
    ASSERT_TRUE(
        parseScript("t", "wait 1ms\nwait 18446744.073709s\nwait 18446744s\npeek 0x0C100000\n", s, error))
        << error;
    Board b{testBoardOptions()};
    std::FILE* out = std::tmpfile();
    ScriptRunner run(b, s, out, out);
    EXPECT_EQ(run.advance(b.now() + 20 * kMs), ScriptRunner::Status::Running);
    // The third wait, and the peek after it, at the end of time.
    EXPECT_EQ(run.nextLine(), 3);
    EXPECT_EQ(run.nextDue(), kNever);
    EXPECT_EQ(std::ftell(out), 0L) << "nothing printed";
    std::fclose(out);
}

// A script's bytes come back in messages on the terminal: escaped.
TEST(RobustScripts, ControlBytesInMessagesAreEscaped) {
    Script s;
    std::string error;
    EXPECT_FALSE(parseScript("t", "wait 1s\n\x1b]0;pwned\x07\x1b[2J\x1b[31mRED\n", s, error));
    EXPECT_NE(error.find("t:2"), std::string::npos) << error;
    for (char c : error) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << error;
    EXPECT_NE(error.find("\\x1b"), std::string::npos) << error;
}

// ---------------------------------------------------------------------------
// Debugger

struct Framed : RspFramer::Sink {
    void packet(const std::string& body, bool goodSum) override { got += (goodSum ? "+" : "-") + body + ";"; }
    void tooLong() override { got += "long;"; }
    void interrupt() override { got += "int;"; }
    void nak() override { got += "nak;"; }
    std::string got;
};

TEST(RobustGdb, FramingBoundsBodiesAndTakesAnyChecksumByte) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string got;
    };
    const Case cases[] = {
        {"a body one past the packet size, then a good one",
         "$" + std::string(RspFramer::kMaxPacket + 1, 'a') + "#00$g#67", "long;+g;"},
        {"one at the packet size", "$" + std::string(RspFramer::kMaxPacket, 'a') + "#00",
         "+" + std::string(RspFramer::kMaxPacket, 'a') + ";"},
        {"non-hex checksum digits", "$?#zz$?#3f", "-?;+?;"},
        {"a run of naks and the interrupt byte", "---\x03", "nak;nak;nak;int;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RspFramer framer;
        Framed sink;
        framer.feed(c.bytes.data(), c.bytes.size(), sink);
        EXPECT_EQ(sink.got, c.got);
    }
}

TEST(RobustGdb, AZeroLengthReadIsAnEmptyAnswer) {
    Board b{testBoardOptions()};
    const auto replies = answerGdbPackets(b, {"m0c100000,0", "m0,0", "m0c100000,4"}, b.now() + kMs);
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0], "");
    EXPECT_EQ(replies[1], "");
    EXPECT_EQ(replies[2].size(), 8u);
}

// Each '-' asked for the last reply again: 200,000 of them brought back
// 1.64 GB.
TEST(RobustGdb, ARunOfNaksResendsTheReplyAFewTimesOnly) {
    Board b{testBoardOptions()};
    const int port = wb::freePort();
    ASSERT_GT(port, 0);
    int status = -1;
    std::thread stub([&] { status = runGdbStub(b, port, kNever); });
    int fd = -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 500 && fd < 0; ++i) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd);
            fd = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_GE(fd, 0);
    std::string received;
    auto drain = [&](int quietMs) {
        char buf[4096];
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, quietMs) > 0) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            received.append(buf, static_cast<std::size_t>(n));
        }
    };
    const std::string ask = "$?#3f";
    ASSERT_EQ(send(fd, ask.data(), ask.size(), 0), static_cast<ssize_t>(ask.size()));
    drain(500);
    const std::string naks(20000, '-');
    for (int i = 0; i < 10; ++i) ASSERT_EQ(send(fd, naks.data(), naks.size(), MSG_NOSIGNAL), 20000);
    drain(500);
    const std::string kill = "+$k#6b";
    send(fd, kill.data(), kill.size(), MSG_NOSIGNAL);
    drain(2000);
    close(fd);
    stub.join();
    EXPECT_EQ(status, 0);
    std::size_t replies = 0;
    for (std::size_t at = 0; (at = received.find("$T05", at)) != std::string::npos; at += 4) ++replies;
    EXPECT_EQ(replies, 4u) << "the reply and three resends";
    EXPECT_LT(received.size(), 4 * 250u);
}

}  // namespace
}  // namespace sim
