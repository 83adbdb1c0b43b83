// The web front end's server as anyone on the network may meet it: what it
// takes from a page, what it refuses (other origins, other names, bad
// messages, oversized uploads, unknown paths), and the LCD updates it sends.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "frontends/web_server.h"
#include "support/web_browser.h"
#include "support/web_rig.h"
#include "support/workbench_support.h"

namespace {

using namespace std::chrono_literals;
using sim::kMs;
using sim::web::Command;

// Checks the server in two layers. The first tests call parseMessage, originAllowed and
// frameUpdate directly, with no socket or board. The rest start a live board with its server and
// talk to it over real HTTP and WebSocket connections, then look at the board itself through
// onBoard and frame() to see what a request did or did not change. Tests that compare pictures
// first wait until 2500 ms of simulated time, when the main menu is up and the picture holds
// still.
TEST(WebMessages, WellFormedMessagesBecomeCommands) {
    struct Case {
        const char* text;
        Command::Kind kind;
        int input;
        bool down;
    };
    // Field order does not matter, as the second case shows, and "right" becomes input 1. Commands
    // without an input are expected to carry 0 and false.
    const Case cases[] = {
        {R"({"type":"key","key":15,"down":true})", Command::Kind::Key, 15, true},
        {R"({"down":false,"key":0,"type":"key"})", Command::Kind::Key, 0, false},
        {R"({"type":"button","button":"right","down":true})", Command::Kind::Button, 1, true},
        {R"({"type":"pause"})", Command::Kind::Pause, 0, false},
        {R"({"type":"resume"})", Command::Kind::Resume, 0, false},
        {R"({"type":"reset"})", Command::Kind::Reset, 0, false},
    };
    for (const Case& c : cases) {
        // A fresh Command for each case, so that a value left by the case before cannot pass for a
        // parsed one.
        Command out;
        std::string error;
        ASSERT_TRUE(sim::web::parseMessage(c.text, out, error)) << c.text << ": " << error;
        EXPECT_EQ(out.kind, c.kind) << c.text;
        EXPECT_EQ(out.input, c.input) << c.text;
        EXPECT_EQ(out.down, c.down) << c.text;
    }
    Command speed, uart;
    std::string error;
    // 0.25 is exact in binary, so the double can be compared for equality.
    ASSERT_TRUE(sim::web::parseMessage(R"({"type":"speed","speed":0.25})", speed, error));
    EXPECT_EQ(speed.speed, 0.25);
    // In the raw string the backslashes reach the parser as JSON escapes. The accented letter
    // comes out as two UTF-8 bytes, C3 A9, so the command holds 7 bytes: 4 letters, the newline
    // and these two.
    ASSERT_TRUE(sim::web::parseMessage(R"({"type":"uart","text":"hola\n\u00e9"})", uart, error));
    EXPECT_EQ(uart.bytes, "hola\n\xc3\xa9");
}

TEST(WebMessages, AnythingElseIsRefusedWithAReason) {
    // Well formed apart from its length: 1100 characters are too many, while the 900 of the
    // backed-up UART test below are accepted.
    const std::string tooLong = R"({"type":"uart","text":")" + std::string(1100, 'x') + "\"}";
    struct Case {
        std::string text;
        const char* says;
    };
    // Each case breaks one rule, so the reason can be told apart. The key cases cover both ends of
    // the range, a fraction and a string, none of which may be rounded or converted into a key.
    const Case cases[] = {
        {"", "not a JSON object"},
        {"key 1", "not a JSON object"},
        {R"({"type":"key","key":1,"down":true)", "not a JSON object"},
        {"[1,2]", "not a JSON object"},
        {R"({"key":1})", "no message type"},
        {R"({"type":7})", "no message type"},
        {R"({"type":"warp"})", "unknown message type 'warp'"},
        {R"({"type":"key","key":16,"down":true})", "'key' is 0 to 15"},
        {R"({"type":"key","key":-1,"down":true})", "'key' is 0 to 15"},
        {R"({"type":"key","key":1.5,"down":true})", "'key' is 0 to 15"},
        {R"({"type":"key","key":"1","down":true})", "'key' is 0 to 15"},
        {R"({"type":"key","key":1,"down":1})", "'down' of key is true or false"},
        {R"({"type":"key","key":1})", "key needs 'down'"},
        {R"({"type":"key","key":1,"down":true,"also":0})", "unexpected field 'also' in key"},
        {R"({"type":"button","button":"middle","down":true})", "'button' is \"left\" or \"right\""},
        {R"({"type":"speed","speed":-1})", "'speed' is a number from 0"},
        {R"({"type":"speed","speed":1e300})", "'speed' is a number from 0"},
        {R"({"type":"speed","speed":"fast"})", "'speed' is a number from 0"},
        {R"({"type":"uart","text":42})", "'text' of uart is a string"},
        {R"({"type":"reset","now":true})", "unexpected field 'now' in reset"},
        {tooLong, "message too long"},
    };
    for (const Case& c : cases) {
        Command out;
        std::string error;
        EXPECT_FALSE(sim::web::parseMessage(c.text, out, error)) << c.text;
        // rfind from position 0 can match only at the start, so this is a "starts with" test: the
        // reason must come first, but more detail may follow it.
        EXPECT_EQ(error.rfind(c.says, 0), 0u) << c.text << " gave: " << error;
    }
}

TEST(WebOrigins, OnlyThePagesOwnOriginUnderANameThatIsItsOwn) {
    struct Case {
        const char* origin;
        const char* host;
        const char* listen;
        bool allowed;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8040", "127.0.0.1:8040", "127.0.0.1", true},
        {"http://localhost:8040", "localhost:8040", "127.0.0.1", true},
        {"http://LocalHost:8040", "localhost:8040", "127.0.0.1", true},
        {"http://[::1]:8040", "[::1]:8040", "::1", true},
        // A page somewhere else, or none at all.
        {"http://evil.example", "127.0.0.1:8040", "127.0.0.1", false},
        {"http://127.0.0.1:9999", "127.0.0.1:8040", "127.0.0.1", false},
        {"null", "127.0.0.1:8040", "127.0.0.1", false},
        {"", "127.0.0.1:8040", "127.0.0.1", false},
        // Another site's name made to resolve to this machine.
        {"http://evil.example:8040", "evil.example:8040", "127.0.0.1", false},
        {"http://127.0.0.1.evil.example:8040", "127.0.0.1.evil.example:8040", "127.0.0.1", false},
        // Open to the network, the page's own name is whatever the user typed.
        {"http://bench-pc:8040", "bench-pc:8040", "0.0.0.0", true},
        {"http://evil.example", "bench-pc:8040", "0.0.0.0", false},
        {"http://a:8040", "a:8040@b", "0.0.0.0", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sim::web::originAllowed(c.origin, c.host, c.listen), c.allowed)
            << c.origin << " for " << c.host << " on " << c.listen;
}

TEST(WebFrames, OnlyChangedRowsGo) {
    // 240 rows of 160 bytes each: 320 pixels at two to a byte.
    std::vector<std::uint8_t> a(38400, 0), b = a;
    const std::string first = sim::web::frameUpdate({}, a);
    // One leading type byte, then for each row its number and its 160 bytes: 1 + 240 * 161 =
    // 38641. An empty previous picture makes every row count as changed.
    ASSERT_EQ(first.size(), 1 + 240 * 161u) << "a new tab gets every row";
    EXPECT_EQ(first[0], '\x01');
    EXPECT_TRUE(sim::web::frameUpdate(a, b).empty()) << "nothing changed, nothing sent";
    b[0] = 0xF0;             // row 0
    // Index 38399, the very last byte, catches a comparison that stops one row or one byte short.
    b[239 * 160 + 159] = 1;  // the last byte of the last row
    const std::string update = sim::web::frameUpdate(a, b);
    ASSERT_EQ(update.size(), 1 + 2 * 161u);
    // Row 0's record starts at offset 1 with its number and its data follows from 2; the record
    // for row 239 starts at 162 and its last data byte is at 322, the end of the 323-byte update.
    // The casts matter because char may be signed, and 0xF0 and 239 would then read as negative.
    EXPECT_EQ(static_cast<unsigned char>(update[1]), 0u);
    EXPECT_EQ(static_cast<unsigned char>(update[2]), 0xF0u);
    EXPECT_EQ(static_cast<unsigned char>(update[1 + 161]), 239u);
    EXPECT_EQ(static_cast<unsigned char>(update[1 + 161 + 160]), 1u);
}

// Gives each test a board and server of its own, so keys, uploads and sessions do not carry over
// from one test to the next.
class WebServerLive : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // A fatal failure in SetUp keeps googletest from running the test body, so the tests can
        // rely on a running server.
        ASSERT_TRUE(live.start(error)) << error;
        // Built from the port actually in use; a fixed one would not match the Host that clients
        // send, and every socket would be refused.
        origin = "http://127.0.0.1:" + std::to_string(live.port());
    }
    wb::LiveBoard live{2};
    std::string origin;
};

TEST_F(WebServerLive, SocketsFromAnotherOriginOrNameAreRefused) {
    struct Case {
        std::string origin, host;
        int status;
    };
    const std::string own = "127.0.0.1:" + std::to_string(live.port());
    // 101 is the HTTP status for switching to WebSocket, so only the first case gets a socket. In
    // the last, origin and Host agree with each other, yet the name is not the board's.
    const Case cases[] = {
        {origin, own, 101},
        {"http://evil.example", own, 403},
        {"", own, 403},
        {"http://evil.example:" + std::to_string(live.port()), "evil.example:" + std::to_string(live.port()),
         403},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wb::wsHandshake(live.port(), c.origin, c.host), c.status)
            << "origin '" << c.origin << "' host " << c.host;
    // The page itself under another site's name: nothing.
    std::string body;
    // The Host header alone decides here: a plain GET carries no Origin, yet the page must not be
    // served under a foreign name.
    EXPECT_EQ(wb::httpRequest(live.port(), "GET", "/", {{"Host", "evil.example"}}, "", &body), 403);
    EXPECT_EQ(body.find("<html"), std::string::npos);
}

TEST_F(WebServerLive, MalformedMessagesAreAnsweredAndChangeNothing) {
    wb::WsClient ws;
    ASSERT_TRUE(ws.connect(live.port(), origin));
    const auto hello = ws.receiveText();
    ASSERT_TRUE(hello && hello->find("\"hello\"") != std::string::npos) << hello.value_or("nothing");
    ASSERT_TRUE(live.waitUntil(2500 * kMs)) << "the menu is up";
    // Time and picture are taken in one visit to the board, so they belong to the same moment and
    // can serve together as the baseline below.
    const auto before = live.onBoard([](sim::Board& b) { return std::make_pair(b.now(), b.frame()); });
    ASSERT_TRUE(before);
    // The last message, at 3000 characters, is too long for the parser but well below the size
    // that closes the socket, so it too must get an error reply.
    const std::string bad[] = {
        "{",
        "[]",
        R"({"type":"key","key":99,"down":true})",
        R"({"type":"speed","speed":-5})",
        R"({"type":"button","button":"up","down":true})",
        R"({"type":"key","key":1,"down":true,"x":1})",
        R"({"type":"uart","text":")" + std::string(3000, 'a') + "\"}",
    };
    for (const std::string& m : bad) {
        ASSERT_TRUE(ws.send(m));
        // Declared inside the loop so that the error for one message cannot count as the answer to
        // the next.
        std::optional<std::string> reply;
        // Status updates come and go; the error is the reply to look for.
        for (int i = 0; i < 50 && (!reply || reply->find("\"error\"") == std::string::npos); ++i)
            reply = ws.receiveText();
        ASSERT_TRUE(reply && reply->find("\"error\"") != std::string::npos) << m.substr(0, 60);
    }
    ASSERT_TRUE(ws.send("\x01\x02", true));
    std::optional<std::string> reply;
    for (int i = 0; i < 50 && (!reply || reply->find("\"error\"") == std::string::npos); ++i)
        reply = ws.receiveText();
    ASSERT_TRUE(reply && reply->find("JSON text") != std::string::npos) << reply.value_or("nothing");
    // The board ran on, with no key taken and no byte queued for its UART.
    ASSERT_TRUE(live.waitUntil(before->first + 300 * kMs));
    const auto after = live.onBoard([](sim::Board& b) {
        bool held = false;
        for (int k = 0; k < 16; ++k) held = held || b.keyHeld(k);
        return std::make_tuple(held, b.uartInputPending(), b.frame());
    });
    ASSERT_TRUE(after);
    EXPECT_FALSE(std::get<0>(*after));
    EXPECT_EQ(std::get<1>(*after), 0u);
    EXPECT_EQ(std::get<2>(*after), before->second) << "still the main menu";
    // A frame past the socket's limit closes that tab's connection alone.
    ASSERT_TRUE(ws.send(std::string(100 * 1024, ' ')));
    EXPECT_TRUE(ws.closedWithin(5000ms));
    wb::WsClient again;
    EXPECT_TRUE(again.connect(live.port(), origin));
}

TEST_F(WebServerLive, TypingFasterThanTheLineIsToldNotQueuedWithoutEnd) {
    wb::WsClient ws;
    ASSERT_TRUE(ws.connect(live.port(), origin));
    const std::string line = R"({"type":"uart","text":")" + std::string(900, 'z') + "\"}";
    // 100 lines of 900 bytes make 90000, more than the 65536 that may wait, so some must be turned
    // away however promptly the server reads them.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(ws.send(line));
    std::optional<std::string> reply;
    // Status messages are mixed in with the replies, so the loop looks for the "backed up" wording
    // and not merely for the next message.
    for (int i = 0; i < 200 && !(reply && reply->find("backed up") != std::string::npos); ++i)
        reply = ws.receiveText();
    EXPECT_TRUE(reply && reply->find("\"error\"") != std::string::npos) << reply.value_or("nothing");
    const auto pending = live.onBoard([](sim::Board& b) { return b.uartInputPending(); });
    ASSERT_TRUE(pending);
    // The lower bound is only half the limit because the board may take bytes off the queue while
    // the lines arrive. It still rules out a server that drops everything once one line is
    // refused.
    EXPECT_GT(*pending, 32u * 1024) << "what fits is taken";
    EXPECT_LE(*pending, 64u * 1024);
}

// A tab that stops reading (a stalled browser, a dead link) holds up
// neither the board nor the other tabs: each gets the latest picture when it
// can take one.
TEST(WebServerSlowTab, NeitherTheBoardNorOtherTabsWaitForIt) {
    // In real time, so that each power-on shows its blank screen and then the
    // menu (flat out, a boot is over within one picture's 16 ms).
    wb::LiveBoard live(1);
    std::string error;
    ASSERT_TRUE(live.start(error)) << error;
    const std::string origin = "http://127.0.0.1:" + std::to_string(live.port());
    // The stuck tab: a socket with a tiny window that is never read.
    const int stuck = socket(AF_INET, SOCK_STREAM, 0);
    const int tiny = 2048;
    // Set before connect, so that the small window applies from the start of the connection and
    // the server soon finds it full.
    setsockopt(stuck, SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<std::uint16_t>(live.port()));
    ASSERT_EQ(connect(stuck, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    const std::string handshake =
        "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(live.port()) + "\r\nOrigin: " + origin +
        "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    ASSERT_EQ(write(stuck, handshake.data(), handshake.size()), static_cast<ssize_t>(handshake.size()));
    // As the answer is never read, the server's session count is the only sign that the handshake
    // was accepted.
    for (int i = 0; i < 100 && live.server().sessions() < 1; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(live.server().sessions(), 1u);
    // The board powered on again and again: two new pictures each time,
    // megabytes for a tab that took them all.
    wb::WsClient driver, watcher;
    // Two clients because two threads use them: the driver sends from the reset thread while the
    // main thread counts pictures on the watcher.
    ASSERT_TRUE(driver.connect(live.port(), origin));
    ASSERT_TRUE(watcher.connect(live.port(), origin));
    std::atomic<bool> done{false};
    // No ASSERT may stand between here and the join: it would return early and destroy a joinable
    // std::thread, which terminates the whole program.
    std::thread resets([&] {
        while (!done) {
            driver.send(R"({"type":"reset"})");
            std::this_thread::sleep_for(1500ms);  // past the boot's 0.97 s to the menu
        }
    });
    int seen = 0;
    // Each 3 s window spans about two resets. Counting ends as soon as three pictures are in, and
    // a slow host gets up to 15 s.
    for (int window = 0; window < 5 && seen < 3; ++window) seen += watcher.countFrames(3000ms);
    done = true;
    resets.join();
    // A few pictures at least, however slow the host (each power-on draws anew).
    EXPECT_GE(seen, 3) << "the watching tab kept up";
    // Read after the join, since a reset starts simulated time again and would put the target far
    // out of reach.
    const sim::Time now = live.now();
    EXPECT_TRUE(live.waitUntil(now + 100 * kMs)) << "the board runs on";
    // Closed only now, so that the stalled tab is there for all the checks above.
    close(stuck);
}

TEST_F(WebServerLive, ServesItsOwnFilesAndNothingElse) {
    struct Case {
        const char* method;
        const char* target;
        int status;
        const char* contains;
    };
    // A known path with the wrong method gets 405, an unknown one 404. The climb out of the folder
    // is tried both plainly and with its dots percent-encoded, and the path of a source file is no
    // more valid than any other.
    const Case cases[] = {
        {"GET", "/", 200, "<canvas id=\"lcd\""},
        {"GET", "/index.html", 200, "<canvas id=\"lcd\""},
        {"GET", "/app.js", 200, "WebSocket"},
        {"GET", "/style.css", 200, "pixelated"},
        {"GET", "/screenshot.png", 200, "PNG"},
        {"GET", "/../../etc/passwd", 404, ""},
        {"GET", "/%2e%2e/etc/passwd", 404, ""},
        {"GET", "/sim/frontends/web/app.js", 404, ""},
        {"PUT", "/snapshot", 405, ""},
        {"DELETE", "/", 405, ""},
        {"POST", "/ws", 404, ""},
    };
    for (const Case& c : cases) {
        std::string body;
        // The page's own origin goes with every request, so that a refusal is due to the method or
        // the path and not to the origin.
        EXPECT_EQ(wb::httpRequest(live.port(), c.method, c.target, {{"Origin", origin}}, "", &body), c.status)
            << c.method << " " << c.target;
        EXPECT_NE(body.find(c.contains), std::string::npos) << c.method << " " << c.target;
    }
}

TEST_F(WebServerLive, SnapshotUploadsAreCheckedByTheBoard) {
    ASSERT_TRUE(live.waitUntil(2500 * kMs));
    std::string snap;
    ASSERT_EQ(wb::httpRequest(live.port(), "GET", "/snapshot", {}, "", &snap), 200);
    ASSERT_EQ(snap.compare(0, 8, "TAVUSNAP"), 0) << "a board snapshot file";
    // The menu stands still, so this picture also fits the snapshot taken just before it, although
    // the board has run on in between.
    const auto menu = live.frame();
    // Refused: another site's page, a damaged file (with the board's own
    // message, naming the file as uploaded), one past the size limit.
    std::string damaged = snap;
    // The XOR is certain to change the byte and keeps the file's length, so a check of size or
    // header alone would not notice the damage.
    damaged[damaged.size() / 2] ^= 0x55;
    std::string body;
    // The body is no snapshot either, so 403 and not 422 shows that the origin is judged before
    // the content.
    EXPECT_EQ(wb::httpRequest(live.port(), "POST", "/snapshot?name=x.snap",
                              {{"Origin", "http://evil.example"}}, "x", &body),
              403);
    // %20 has to be decoded: the message is expected to name "my ride.snap", with a space.
    EXPECT_EQ(wb::httpRequest(live.port(), "POST", "/snapshot?name=my%20ride.snap", {{"Origin", origin}},
                              damaged, &body),
              422);
    EXPECT_NE(body.find("my ride.snap"), std::string::npos) << body;
    EXPECT_EQ(body.find("tavu-upload"), std::string::npos) << "no word of where the server kept it: " << body;
    // 67108865 bytes, one more than 64 MiB. No status at all (-1) passes as well as 413, because a
    // server that refuses early may close the connection while the client is still sending.
    const int huge = wb::httpRequest(live.port(), "POST", "/snapshot", {{"Origin", origin}},
                                     std::string((64u << 20) + 1, 'x'), &body);
    EXPECT_TRUE(huge == 413 || huge == -1) << huge;  // refused before the whole body was read
    // Taken: the board goes back to where the file was saved.
    ASSERT_TRUE(live.onBoard([](sim::Board& b) {
        b.keyDown(1);
        b.runFor(200 * kMs);
        b.keyUp(1);
        b.runFor(500 * kMs);
        return true;
    }));
    // Without this, the last comparison would also hold for an upload that did nothing.
    ASSERT_NE(live.frame(), menu) << "the settings menu is up";
    EXPECT_EQ(
        wb::httpRequest(live.port(), "POST", "/snapshot?name=a.snap", {{"Origin", origin}}, snap, &body), 200)
        << body;
    EXPECT_EQ(live.frame(), menu);
}

}  // namespace
