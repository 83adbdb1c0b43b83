// Headless Chromium over its DevTools pipe, and plain HTTP and WebSocket
// clients (Boost.Beast) for the web front end's tests.
#include "support/web_browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "support/workbench_support.h"

// Starts a browser as a child process and talks to it in JSON messages, each ended by a NUL byte,
// over two pipes. Every command goes through call(), which numbers it and reads messages until the
// one with the same number comes back; opening a page, evaluating, clicking and taking a
// screenshot are built on that. start() has to succeed first, and the session string open()
// returns is what the page functions need. The HTTP and WebSocket clients are independent of the
// browser and make blocking connections to 127.0.0.1.
extern char** environ;

namespace wb {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// A non-empty TAVU_CHROMIUM is returned as it stands, without a look on PATH; if it names nothing
// that runs, start() is what reports it.
std::string findChromium() {
    if (const char* set = std::getenv("TAVU_CHROMIUM"); set && *set) return set;
    for (const char* name : {"chromium", "chromium-browser"})
        if (haveTool(name)) return name;
    return {};
}

// Works from whatever stage start() reached: a pid, descriptor or directory that was never set
// still has its initial value and is passed over.
Browser::~Browser() {
    if (pid_ > 0) {
        // The browser and the processes it started, by its group.
        kill(-pid_, SIGTERM);
        int status = 0;
        // Up to 100 waits of 20 ms, about 2 s, for the browser to end by itself; the loop also
        // stops once waitpid has reaped it.
        for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Ends whatever is left of the group, even when its leader has gone already. The waitpid
        // after it reaps the leader if the loop did not, and otherwise returns at once.
        kill(-pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    if (toBrowser_ >= 0) close(toBrowser_);
    if (fromBrowser_ >= 0) close(fromBrowser_);
    // With an error_code, remove_all reports a failed removal there instead of throwing out of the
    // destructor.
    std::error_code ec;
    if (!profile_.empty()) std::filesystem::remove_all(profile_, ec);
    if (!socketDir_.empty()) std::filesystem::remove_all(socketDir_, ec);
}

bool Browser::start(std::string& error) {
    const std::string exe = findChromium();
    if (exe.empty()) {
        error = "no Chromium: install Debian's chromium (make deps) or set TAVU_CHROMIUM";
        return false;
    }
    profile_ = tempPath("web-chromium");
    std::filesystem::create_directories(profile_);
    // The browser's own socket goes under its TMPDIR, in a path that must
    // stay short (a test's directory is too deep): the system's.
    std::string socketDir = std::string(P_tmpdir) + "/tavu-chromium-XXXXXX";
    // mkdtemp writes the final name over the Xs in place. socketDir_ is set only after it
    // succeeds, so the destructor removes only a directory made here.
    if (!mkdtemp(socketDir.data())) {
        error = "no directory for the browser's socket";
        return false;
    }
    socketDir_ = socketDir;
    const std::string tmpdir = "TMPDIR=" + socketDir_;
    // The list holds pointers into environ and into tmpdir, so both must stay unchanged until the
    // spawn. An inherited TMPDIR is left out, so the browser finds one entry only.
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("TMPDIR=", 0) != 0) env.push_back(*e);
    env.push_back(const_cast<char*>(tmpdir.c_str()));
    env.push_back(nullptr);
    int in[2], out[2];  // the browser reads in[0] as fd 3, writes out[1] as fd 4
    if (pipe(in) != 0 || pipe(out) != 0) {
        error = "no pipes";
        return false;
    }
    // Out of the way of 3 and 4, so that dup2 onto them always copies.
    const auto high = [](int fd) {
        // Gives the lowest free descriptor from 10 up, closed on exec. The browser thus inherits
        // only the copies dup2 makes at 3 and 4, which do not carry that flag, and never holds the
        // test's ends of the pipes.
        const int h = fcntl(fd, F_DUPFD_CLOEXEC, 10);
        close(fd);
        return h;
    };
    for (int* fd : {&in[0], &in[1], &out[0], &out[1]}) *fd = high(*fd);
    std::vector<std::string> argv = {exe,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile_,
                                     "--remote-debugging-pipe",
                                     "about:blank"};
    // Chromium refuses to run as root with its sandbox on. This has to be inserted before args is
    // built, since args points into these strings.
    if (geteuid() == 0) argv.insert(argv.begin() + 1, "--no-sandbox");
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    const std::string log = profile_ + "/chromium.log";
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they are added: output 1 must already be the log when 2 is
    // made a copy of it.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_adddup2(&fa, in[0], 3);
    posix_spawn_file_actions_adddup2(&fa, out[1], 4);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // With group 0 the child leads a new process group whose id is its own pid; the destructor's
    // kill(-pid_) depends on that.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const int rc = posix_spawnp(&pid_, args[0], &fa, &attr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // The test must drop its copies of the browser's ends. While it held out[1], a browser that
    // died would never show as end of file in readMessage().
    close(in[0]);
    close(out[1]);
    // Stored before rc is looked at, so the destructor closes both even when the spawn failed.
    toBrowser_ = in[1];
    fromBrowser_ = out[0];
    if (rc != 0) {
        // pid_ has no defined value after a failed spawn; -1 keeps started() false and the
        // destructor from signalling some other group.
        pid_ = -1;
        error = "cannot start " + exe;
        return false;
    }
    // This first command also waits out the browser's start-up, with 30 s in place of the default
    // 15. If it fails pid_ stays set, and the destructor stops the browser.
    if (!call("Browser.getVersion", Json::object(), "", std::chrono::milliseconds(30000))) {
        error = "Chromium did not answer on its DevTools pipe: " + error_ + "; its log: " + readFile(log);
        return false;
    }
    return true;
}

// Hands out one message at a time. What has been read beyond it, a further message or a part of
// one, stays in buffer_ for the next call; a complete message there is returned even when the
// deadline has passed.
std::optional<Json> Browser::readMessage(Clock::time_point deadline) {
    for (;;) {
        if (const auto nul = buffer_.find('\0'); nul != std::string::npos) {
            const std::string text = buffer_.substr(0, nul);
            buffer_.erase(0, nul + 1);
            // The false turns exceptions off: text that is not JSON comes back discarded and is
            // skipped.
            Json j = Json::parse(text, nullptr, false);
            if (!j.is_discarded()) return j;
            continue;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Must come before poll, which takes a negative timeout as no limit.
        if (left <= 0) return std::nullopt;
        pollfd p{fromBrowser_, POLLIN, 0};
        // A timeout or an interrupting signal goes back to the top, where the time left is worked
        // out again.
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char chunk[65536];
        const ssize_t n = read(fromBrowser_, chunk, sizeof chunk);
        if (n <= 0) return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

// One command at a time: events that arrive while it waits are dropped. Ids only grow, so a late
// answer to a call that timed out matches no later one and is dropped too.
std::optional<Json> Browser::call(const std::string& method, const Json& params, const std::string& session,
                                  std::chrono::milliseconds timeout) {
    if (toBrowser_ < 0) {
        error_ = "no browser";
        return std::nullopt;
    }
    const int id = nextId_++;
    Json msg{{"id", id}, {"method", method}, {"params", params}};
    if (!session.empty()) msg["sessionId"] = session;
    std::string text = msg.dump();
    // The NUL marks the end of the message. None can occur inside it, because dump() writes
    // control characters as escapes.
    text.push_back('\0');
    // write may take only part of the text, so it goes on from where the last one stopped.
    for (std::size_t at = 0; at < text.size();) {
        const ssize_t n = write(toBrowser_, text.data() + at, text.size() - at);
        if (n <= 0) {
            error_ = "the browser's pipe closed";
            return std::nullopt;
        }
        at += static_cast<std::size_t>(n);
    }
    const auto deadline = Clock::now() + timeout;
    while (auto reply = readMessage(deadline)) {
        if (!reply->contains("id") || (*reply)["id"] != id) continue;  // an event
        if (reply->contains("error")) {
            error_ = method + ": " + (*reply)["error"].dump();
            return std::nullopt;
        }
        return (*reply)["result"];
    }
    error_ = method + ": no answer in time";
    return std::nullopt;
}

// The tab is made blank, attached and given its size before it navigates, so the page is laid out
// at that size from the start. "flatten" lets the tab's messages share the one pipe, told apart by
// the sessionId that call() adds.
std::string Browser::open(const std::string& url, int width, int height) {
    const auto target = call("Target.createTarget", {{"url", "about:blank"}});
    if (!target) return {};
    const auto attached =
        call("Target.attachToTarget", {{"targetId", (*target)["targetId"]}, {"flatten", true}});
    if (!attached) return {};
    const std::string session = (*attached)["sessionId"];
    call("Emulation.setDeviceMetricsOverride",
         {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}}, session);
    call("Page.enable", Json::object(), session);
    if (!call("Page.navigate", {{"url", url}}, session)) return {};
    if (!waitFor(session, "document.readyState === 'complete'")) return {};
    return session;
}

// Nothing means the evaluation failed, while a null Json means it ran but had no value to return,
// as with undefined. A promise is waited for and gives what it resolves to.
std::optional<Json> Browser::eval(const std::string& session, const std::string& expression) {
    const auto r =
        call("Runtime.evaluate",
             {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}}, session);
    if (!r) return std::nullopt;
    // An exception in the page arrives inside a successful reply, so call() does not see it as an
    // error.
    if (r->contains("exceptionDetails")) {
        error_ = "in the page: " + (*r)["exceptionDetails"].dump();
        return std::nullopt;
    }
    const Json& v = (*r)["result"];
    return v.contains("value") ? v["value"] : Json();
}

// Evaluates at least once, even with a timeout of zero. An evaluation that fails counts as not yet
// true, and since one may itself take up to call()'s 15 s, the wait can outlast `timeout`.
bool Browser::waitFor(const std::string& session, const std::string& expression,
                      std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    do {
        // The !!( ) makes any value a boolean, so a non-empty string or an element found counts as
        // true.
        const auto v = eval(session, "!!(" + expression + ")");
        if (v && v->is_boolean() && v->get<bool>()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (Clock::now() < end);
    error_ = "never true: " + expression;
    return false;
}

bool Browser::click(const std::string& session, const std::string& selector, std::chrono::milliseconds hold) {
    // dump() turns the selector into a quoted JavaScript string, its own quotes escaped. If no
    // element matches, the script throws and click() returns false.
    const auto box =
        eval(session, "(() => { const r = document.querySelector(" + Json(selector).dump() +
                          ").getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()");
    if (!box || !box->is_array()) return false;
    // The middle in viewport coordinates, which mouse events use: an element at x 10 and 40 wide
    // is pressed at 30.
    const double x = (*box)[0], y = (*box)[1];
    Json press{{"type", "mousePressed"}, {"x", x},       {"y", y},
               {"button", "left"},       {"buttons", 1}, {"clickCount", 1}};
    if (!call("Input.dispatchMouseEvent", press, session)) return false;
    if (hold.count() > 0) std::this_thread::sleep_for(hold);
    // "button" is the one that changed and "buttons" the set still down, so it is 1 in the press
    // and 0 here.
    Json release{{"type", "mouseReleased"}, {"x", x},       {"y", y},
                 {"button", "left"},        {"buttons", 0}, {"clickCount", 1}};
    return call("Input.dispatchMouseEvent", release, session).has_value();
}

bool Browser::screenshot(const std::string& session, const std::string& path) {
    const auto r = call("Page.captureScreenshot", {{"format", "png"}}, session);
    if (!r) return false;
    std::ofstream f(path, std::ios::binary);
    f << base64Decode((*r)["data"].get<std::string>());
    // False if the file could not be opened as well as if the write failed.
    return static_cast<bool>(f);
}

// Each character adds 6 bits, and a byte leaves as soon as 8 are there. "TQ==" gives 19 and 16: 12
// bits worth 1232, shifted right by 4 is 77, the letter M, and the 4 bits over are never written.
// Padding, line breaks and other characters are skipped.
std::string base64Decode(const std::string& text) {
    std::string out;
    unsigned bits = 0;
    int have = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else continue;
        bits = (bits << 6) | static_cast<unsigned>(v);
        have += 6;
        if (have >= 8) {
            have -= 8;
            out.push_back(static_cast<char>((bits >> have) & 0xFF));
        }
    }
    return out;
}

// ---------------------------------------------------------------------------

struct WsClient::Impl {
    // Declared first because the stream is built on it, and so destroyed after the stream.
    asio::io_context ioc;
    websocket::stream<beast::tcp_stream> ws{ioc};
    beast::flat_buffer buffer;
};

WsClient::WsClient() : impl_(new Impl) {}

WsClient::~WsClient() {
    beast::error_code ec;
    // Closes the socket directly, with no WebSocket closing handshake, so the destructor does not
    // wait for the server.
    impl_->ws.next_layer().socket().close(ec);
    delete impl_;
}

bool WsClient::connect(int port, const std::string& origin) {
    // A stream that failed once is no use again.
    delete impl_;
    impl_ = new Impl;
    beast::error_code ec;
    auto& ws = impl_->ws;
    ws.next_layer().expires_after(std::chrono::seconds(10));
    ws.next_layer().connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
    if (ec) return -1;
    // Runs on the upgrade request before it is sent. The origin is captured by value because the
    // stream keeps this function.
    ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
        if (!origin.empty()) req.set(http::field::origin, origin);
    }));
    ws.handshake("127.0.0.1:" + std::to_string(port), "/ws", ec);
    ws.next_layer().expires_never();
    return !ec;
}

// Sends the upgrade as an ordinary request, so the caller gets the server's status code itself.
// The Host given here replaces the one httpRequest() sets first.
int wsHandshake(int port, const std::string& origin, const std::string& host) {
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Connection", "Upgrade"},
        {"Upgrade", "websocket"},
        {"Sec-WebSocket-Version", "13"},
        {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
        {"Host", host}};
    if (!origin.empty()) headers.push_back({"Origin", origin});
    return httpRequest(port, "GET", "/ws", headers);
}

bool WsClient::send(const std::string& text, bool binary) {
    beast::error_code ec;
    // The setting stays on the stream from one message to the next, so each send states it again.
    impl_->ws.binary(binary);
    impl_->ws.write(asio::buffer(text), ec);
    return !ec;
}

std::optional<std::string> WsClient::receiveText(std::chrono::milliseconds timeout) {
    auto& ws = impl_->ws;
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        ws.next_layer().expires_at(end);
        beast::error_code ec;
        // read appends to the buffer; without this, the message before would stand in front of the
        // new one.
        impl_->buffer.clear();
        ws.read(impl_->buffer, ec);
        if (ec) return std::nullopt;
        if (ws.got_text()) return beast::buffers_to_string(impl_->buffer.data());
    }
    return std::nullopt;
}

int WsClient::countFrames(std::chrono::milliseconds duration) {
    auto& ws = impl_->ws;
    const auto end = Clock::now() + duration;
    int frames = 0;
    while (Clock::now() < end) {
        ws.next_layer().expires_at(end);
        beast::error_code ec;
        impl_->buffer.clear();
        ws.read(impl_->buffer, ec);
        if (ec) break;
        const auto data = impl_->buffer.data();
        // An LCD update is a binary message whose first byte is 1. The size is tested before that
        // byte is read, since a message may be empty.
        if (ws.got_binary() && data.size() > 0 && static_cast<const char*>(data.data())[0] == '\x01')
            ++frames;
    }
    return frames;
}

bool WsClient::closedWithin(std::chrono::milliseconds timeout) {
    auto& ws = impl_->ws;
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        ws.next_layer().expires_at(end);
        beast::error_code ec;
        impl_->buffer.clear();
        ws.read(impl_->buffer, ec);
        // A timeout is an error as well, so it has to be told apart before the next test takes any
        // error as a closed connection.
        if (ec == beast::error::timeout) return false;
        if (ec) return true;  // a close frame, or the connection dropped
    }
    return false;
}

// Returns -1 when connecting, writing or reading fails, and then leaves *body untouched.
int httpRequest(int port, const std::string& method, const std::string& target,
                const std::vector<std::pair<std::string, std::string>>& headers,
                const std::string& requestBody, std::string* body) {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    beast::error_code ec;
    stream.expires_after(std::chrono::seconds(30));
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
    if (ec) return -1;
    http::request<http::string_body> req(http::string_to_verb(method), target, 11);
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    // set replaces a field of the same name, so a caller's Host wins over the default above.
    for (const auto& [name, value] : headers) req.set(name, value);
    req.body() = requestBody;
    // Derives Content-Length from the body, so it must follow the line that sets it.
    req.prepare_payload();
    http::write(stream, req, ec);
    if (ec) return -1;
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // 256 shifted by 20 is 268435456 bytes, 256 MiB; a longer body makes the read fail.
    parser.body_limit(256u << 20);
    http::read(stream, buffer, parser, ec);
    if (ec && ec != http::error::end_of_stream) return -1;
    if (body) *body = parser.get().body();
    return static_cast<int>(parser.get().result_int());
}

}  // namespace wb
