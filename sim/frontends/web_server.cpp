// The web front end's HTTP and WebSocket server (Boost.Beast on one thread),
// the checks every request and message from a page goes through.
#include "frontends/web_server.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "frontends/web_assets.h"
#include "outputs/png.h"

namespace sim::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;

namespace {

// Serves the page, the screenshot, snapshots and a WebSocket from one io thread, and trades data
// with the board's thread under one mutex. An accepted socket becomes an HttpSession, which checks
// the Host, then answers one request or hands its socket to a WsSession. Messages from tabs become
// Commands in a queue that take() empties; snapshot replies are posted back to the io thread. The
// publish calls store the newest state and post a pump, on which an idle session picks what it has
// not yet sent. listen() starts the thread, and stop() ends it before the state is destroyed.
constexpr std::size_t kFrameBytes = 38400, kRowBytes = 160, kRows = 240;
// A snapshot holds at most this much (the board refuses larger files anyway).
constexpr std::size_t kMaxUpload = 64u << 20;
constexpr std::size_t kMaxRequestHeader = 8 * 1024;
// A frame past this is not read at all: the connection is closed.
constexpr std::size_t kMaxWsFrame = 64 * 1024;
// The limit on open tabs. accept() takes twice as many sockets, so 32 tabs still leave 32 places
// for plain requests.
constexpr std::size_t kMaxConnections = 32;
// UART0 output kept for tabs that connect later or fall behind.
constexpr std::size_t kUartKept = 256 * 1024;
// The most UART0 output in one message. A full 256 KiB backlog takes 16 of them, and next() looks
// for replies, status and frames before each.
constexpr std::size_t kUartChunk = 16 * 1024;
// Replies waiting for a slow tab; past this the oldest go.
constexpr std::size_t kMaxReplies = 32;
constexpr auto kHttpTimeout = std::chrono::seconds(30);

std::string lower(std::string s) {
    // tolower() is undefined for negative values other than EOF, hence the cast through unsigned
    // char.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The name part of a Host header: "name:port", "[v6]:port", "name".
std::string hostName(const std::string& host) {
    // The colons inside brackets are not the port's: [::1]:8080 gives ::1, while localhost:8080
    // gives localhost. A bracket left open gives an empty name, which hostAllowed() refuses.
    if (!host.empty() && host[0] == '[') {
        const auto close = host.find(']');
        return close == std::string::npos ? std::string() : host.substr(1, close - 1);
    }
    return host.substr(0, host.find(':'));
}

bool loopbackName(const std::string& name) {
    if (name == "localhost" || name == "::1") return true;
    if (name.rfind("127.", 0) != 0) return false;
    return name.find_first_not_of("0123456789.") == std::string::npos;
}

// Names and messages may quote what a page sent, cut anywhere: what is not
// UTF-8 is replaced, never thrown.
std::string text(const Json& j) {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string errorJson(const std::string& message) {
    return text(Json{{"type", "error"}, {"message", message}});
}

// The uploaded file's name from the query (percent-encoded), for messages:
// printable characters only, at most 100 bytes.
std::string fileName(const std::string& encoded) {
    std::string out;
    for (std::size_t i = 0; i < encoded.size() && out.size() < 100; ++i) {
        char c = encoded[i];
        // "a%20b" becomes "a b". %26 becomes an & that stays in the name, because the test for the
        // end of the value sees undecoded characters only. A % without two hex digits after it is
        // kept as it is.
        if (c == '%' && i + 2 < encoded.size() + 0 &&
            std::isxdigit(static_cast<unsigned char>(encoded[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(encoded[i + 2]))) {
            c = static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else if (c == '&') {
            break;
        }
        // Tested after decoding, so %0A is dropped just as a raw control byte is.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out.push_back(c);
    }
    return out;
}

}  // namespace

bool hostAllowed(const std::string& host, const std::string& listenHost) {
    if (host.empty() || host.size() > 255) return false;
    // Without this, "localhost:80/x" would be cut at its colon and pass as localhost.
    if (host.find_first_of(" \t\r\n/\\@") != std::string::npos) return false;
    const std::string name = lower(hostName(host));
    if (name.empty()) return false;
    // A server on loopback answers only to loopback names: a page elsewhere
    // that had its own name resolve here (DNS rebinding) gets nothing.
    if (loopbackName(lower(listenHost))) return loopbackName(name);
    return true;
}

bool originAllowed(const std::string& origin, const std::string& host, const std::string& listenHost) {
    if (!hostAllowed(host, listenHost)) return false;
    const std::string o = lower(origin), h = lower(host);
    return o == "http://" + h || o == "https://" + h;
}

// Fills a local Command and moves it to out on success alone, so a refused message leaves out as
// it was and puts the reason in error.
bool parseMessage(const std::string& text, Command& out, std::string& error) {
    if (text.size() > kMaxMessage) {
        error = "message too long (at most " + std::to_string(kMaxMessage) + " bytes)";
        return false;
    }
    // Parses without exceptions; malformed text comes back as a discarded value.
    const Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        error = "not a JSON object";
        return false;
    }
    const auto type = j.find("type");
    if (type == j.end() || !type->is_string()) {
        error = "no message type";
        return false;
    }
    const std::string t = type->get<std::string>();
    // Every field a message may have, and no other.
    const auto only = [&](std::set<std::string> fields) {
        // Checks both ways, for extra fields and for missing ones. It has to run before the j[...]
        // lookups below, since operator[] on a const object needs the key to exist.
        fields.insert("type");
        for (const auto& [key, value] : j.items()) {
            (void)value;
            if (!fields.count(key)) {
                error = "unexpected field '" + key + "' in " + t;
                return false;
            }
        }
        for (const std::string& f : fields)
            if (!j.contains(f)) {
                error = t + " needs '" + f + "'";
                return false;
            }
        return true;
    };
    const auto flag = [&](const char* name, bool& v) {
        if (!j[name].is_boolean()) {
            error = std::string("'") + name + "' of " + t + " is true or false";
            return false;
        }
        v = j[name].get<bool>();
        return true;
    };
    Command c;
    if (t == "key") {
        if (!only({"key", "down"}) || !flag("down", c.down)) return false;
        const Json& k = j["key"];
        // 3.0 is not an integer here and is refused. An unsigned value too large for int64_t turns
        // negative in the conversion and is refused by the range test.
        if (!k.is_number_integer() || k.get<std::int64_t>() < 0 || k.get<std::int64_t>() > 15) {
            error = "'key' is 0 to 15";
            return false;
        }
        c.kind = Command::Kind::Key;
        c.input = static_cast<int>(k.get<std::int64_t>());
    } else if (t == "button") {
        if (!only({"button", "down"}) || !flag("down", c.down)) return false;
        const Json& b = j["button"];
        // A value that is not a string differs from both names, so it is refused here too.
        if (b != "left" && b != "right") {
            error = "'button' is \"left\" or \"right\"";
            return false;
        }
        c.kind = Command::Kind::Button;
        c.input = b == "left" ? 0 : 1;
    } else if (t == "uart") {
        if (!only({"text"})) return false;
        if (!j["text"].is_string()) {
            error = "'text' of uart is a string";
            return false;
        }
        c.kind = Command::Kind::Uart;
        c.bytes = j["text"].get<std::string>();
    } else if (t == "pause" || t == "resume" || t == "reset") {
        if (!only({})) return false;
        c.kind = t == "pause"    ? Command::Kind::Pause
                 : t == "resume" ? Command::Kind::Resume
                                 : Command::Kind::Reset;
    } else if (t == "speed") {
        if (!only({"speed"})) return false;
        const Json& s = j["speed"];
        // The type is tested first because get<double>() throws on a string.
        const double v = s.is_number() ? s.get<double>() : -1;
        if (!s.is_number() || !std::isfinite(v) || v < 0 || v > 1e6) {
            error = "'speed' is a number from 0 (flat out) to 1000000";
            return false;
        }
        c.kind = Command::Kind::Speed;
        c.speed = v;
    } else {
        // The cut may fall inside a UTF-8 character; errorJson() replaces the broken bytes.
        error = "unknown message type '" + t.substr(0, 40) + "'";
        return false;
    }
    out = std::move(c);
    return true;
}

// Builds a byte 1, then the number and the 160 bytes of each row that changed: one changed row
// makes 162 bytes, a whole picture 1 + 240 * 161 = 38641. Row numbers end at 239 and so fit a
// byte. The result is empty when no row changed or now has the wrong size.
std::string frameUpdate(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& now) {
    std::string out;
    if (now.size() != kFrameBytes) return out;
    // A tab that has been sent no picture yet has nothing to compare with and gets all the rows.
    const bool all = before.size() != kFrameBytes;
    for (std::size_t row = 0; row < kRows; ++row) {
        const std::uint8_t* line = now.data() + row * kRowBytes;
        if (!all && std::equal(line, line + kRowBytes, before.data() + row * kRowBytes)) continue;
        if (out.empty()) out.push_back('\x01');
        out.push_back(static_cast<char>(row));
        out.append(reinterpret_cast<const char*>(line), kRowBytes);
    }
    return out;
}

// ---------------------------------------------------------------------------

class WsSession;

struct WebServer::Impl {
    ~Impl() {
        // Replies still owed hold their connections; they go first, then the
        // listener, then the context with every session it holds, while
        // what they reach on their way out is still here.
        commands.clear();
        acceptor.reset();
    }

    std::thread thread;
    std::string host;
    int port = 0;
    // Sockets held by sessions: raised in accept(), lowered by the destructor of the session that
    // owns the socket last.
    std::atomic<std::size_t> connections{0};
    // The one upload slot, held by an HttpSession until its reply, or until the session ends
    // without one.
    std::atomic<bool> uploading{false};

    // Shared with the board's thread, under `m`.
    mutable std::mutex m;
    std::vector<Command> commands;
    std::vector<std::uint8_t> frame;
    // Moves on when the picture changes; a tab that remembers another number knows there is news
    // for it.
    std::uint64_t frameSeq = 0;
    std::string status;
    std::uint64_t statusSeq = 0;
    std::string uart;                                       // the last kUartKept bytes
    std::uint64_t uartTotal = 0;                            // bytes ever published
    std::map<std::uint64_t, std::deque<std::string>> told;  // replies by session
    std::set<std::uint64_t> live;                           // sessions open now
    // Set while a pumpAll() is posted but has not begun, so that a burst of publishes posts just
    // one.
    bool pumpPosted = false;

    // The io thread's own.
    std::map<std::uint64_t, std::weak_ptr<WsSession>> sessions;
    std::uint64_t nextSession = 1;
    // Tabs whose handshake is done and whose reading has not failed. Atomic because sessions()
    // reads it without the lock.
    std::atomic<std::size_t> sessionCount{0};

    void push(Command c) {
        std::lock_guard<std::mutex> lock(m);
        commands.push_back(std::move(c));
    }
    void schedulePump();
    void pumpAll();
    void accept();

    // Declared after the state above and so destroyed before it: sessions freed along with pending
    // handlers still queue a Left and lower connections.
    asio::io_context ioc{1};
    std::optional<tcp::acceptor> acceptor;
};

// One tab's live connection. It sends what changed since it last sent,
// when its previous message has gone: a slow tab skips frames, never queues them.
class WsSession : public std::enable_shared_from_this<WsSession> {
public:
    WsSession(WebServer::Impl* server, tcp::socket socket, std::uint64_t id)
        : server_(server), ws_(std::move(socket)), id_(id) {}

    // Runs when the last handler holding the session is gone. Left is queued even if the handshake
    // failed and no Joined went out, so whoever takes it must accept a session it does not know.
    ~WsSession() {
        --server_->connections;
        Command c;
        c.kind = Command::Kind::Left;
        c.session = id_;
        // push() locks m itself, so it has to come before the lock below; the mutex is not
        // recursive.
        server_->push(std::move(c));
        std::lock_guard<std::mutex> lock(server_->m);
        server_->told.erase(id_);
        server_->live.erase(id_);
    }

    void start(http::request<http::string_body> req) {
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.read_message_max(kMaxWsFrame);
        auto self = shared_from_this();
        ws_.async_accept(req, [self](beast::error_code ec) {
            if (ec) return;
            self->open();
        });
    }

    void pump() {
        // One write runs at a time, and out_ must stay unchanged until it is done. A call made
        // meanwhile loses nothing, because the write's handler pumps again.
        if (writing_ || !open_) return;
        bool isText = true;
        if (!next(out_, isText)) return;
        writing_ = true;
        ws_.text(isText);
        auto self = shared_from_this();
        ws_.async_write(asio::buffer(out_), [self](beast::error_code ec, std::size_t) {
            self->writing_ = false;
            if (ec) {
                self->open_ = false;
                return;
            }
            self->pump();
        });
    }

private:
    void open() {
        open_ = true;
        // Held weakly: pending handlers keep the session alive, and the map must not prolong a
        // closed tab.
        server_->sessions[id_] = weak_from_this();
        ++server_->sessionCount;
        Command c;
        c.kind = Command::Kind::Joined;
        c.session = id_;
        {
            std::lock_guard<std::mutex> lock(server_->m);
            // Added directly, since push() would lock m a second time. Reading has not begun, so
            // Joined comes ahead of the tab's other commands.
            server_->commands.push_back(std::move(c));
            server_->live.insert(id_);
            // A new tab gets the console as far back as it is kept.
            uartSent_ = server_->uartTotal - server_->uart.size();
        }
        hello_ = true;
        read();
        pump();
    }

    void read() {
        auto self = shared_from_this();
        // The next read starts after received() has emptied in_, which keeps a tab's commands in
        // the order they arrived.
        ws_.async_read(in_, [self](beast::error_code ec, std::size_t) {
            if (ec) {
                // No new read is started, so the session ends once a write still under way has let
                // go of it too.
                self->open_ = false;
                self->server_->sessions.erase(self->id_);
                --self->server_->sessionCount;
                return;
            }
            self->received();
            self->read();
        });
    }

    void received() {
        const bool binary = ws_.got_binary();
        const std::string message = beast::buffers_to_string(in_.data());
        in_.consume(in_.size());
        std::string error;
        Command c;
        if (binary) error = "messages are JSON text";
        else if (parseMessage(message, c, error)) {
            c.session = id_;
            server_->push(std::move(c));
            return;
        }
        // A refused message costs the tab an error reply, not its connection.
        reply(errorJson(error));
    }

    void reply(std::string json) {
        if (replies_.size() >= kMaxReplies) replies_.pop_front();
        replies_.push_back(std::move(json));
        pump();
    }

    // The next message for this tab, most urgent first.
    bool next(std::string& out, bool& isText) {
        WebServer::Impl& s = *server_;
        isText = true;
        if (hello_) {
            hello_ = false;
            out = text(Json{{"type", "hello"}, {"session", id_}});
            return true;
        }
        {
            // Replies from the board's thread join the session's own queue, under the same limit
            // of 32. The lock ends with this block because m is taken again below.
            std::lock_guard<std::mutex> lock(s.m);
            if (auto it = s.told.find(id_); it != s.told.end()) {
                for (std::string& r : it->second) {
                    if (replies_.size() >= kMaxReplies) replies_.pop_front();
                    replies_.push_back(std::move(r));
                }
                s.told.erase(it);
            }
        }
        if (!replies_.empty()) {
            out = std::move(replies_.front());
            replies_.pop_front();
            return true;
        }
        std::lock_guard<std::mutex> lock(s.m);
        if (statusSeq_ != s.statusSeq && !s.status.empty()) {
            // Jumps to the newest number, so statuses replaced while a write was under way are
            // skipped.
            statusSeq_ = s.statusSeq;
            out = s.status;
            return true;
        }
        if (frameSeq_ != s.frameSeq) {
            frameSeq_ = s.frameSeq;
            // Compared with what this tab was last sent, so frames it skipped leave no stale rows
            // behind. A picture that changed and changed back gives an empty update, and the
            // search goes on to UART0.
            out = frameUpdate(shown_, s.frame);
            shown_ = s.frame;
            if (!out.empty()) {
                isText = false;
                return true;
            }
        }
        if (uartSent_ < s.uartTotal) {
            // The position of the oldest byte still kept. With 300000 published and 262144 kept it
            // is 37856; a tab that had reached 30000 is told of 7856 skipped bytes and goes on
            // from 37856.
            const std::uint64_t first = s.uartTotal - s.uart.size();
            if (uartSent_ < first) {
                // This tab fell behind further than the output is kept.
                const std::uint64_t lost = first - uartSent_;
                uartSent_ = first;
                out = text(Json{{"type", "notice"},
                                {"message", std::to_string(lost) + " bytes of UART0 output skipped"}});
                return true;
            }
            const std::size_t at = static_cast<std::size_t>(uartSent_ - first);
            const std::size_t n = std::min(kUartChunk, s.uart.size() - at);
            out.assign(1, '\x02');
            out.append(s.uart, at, n);
            uartSent_ += n;
            isText = false;
            return true;
        }
        return false;
    }

    WebServer::Impl* server_;
    websocket::stream<beast::tcp_stream> ws_;
    std::uint64_t id_;
    beast::flat_buffer in_;
    std::string out_;
    bool writing_ = false, open_ = false, hello_ = false;
    std::deque<std::string> replies_;
    std::uint64_t statusSeq_ = 0, frameSeq_ = 0, uartSent_ = 0;
    std::vector<std::uint8_t> shown_;
};

// One HTTP connection: the page's files, the screenshot, the snapshot, or
// the way to the WebSocket.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(WebServer::Impl* server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {}
    ~HttpSession() {
        // The socket and its place in the count belong to the WsSession by now.
        if (handedOver_) return;
        --server_->connections;
        // Frees the slot if the upload ended without a reply, for instance when its body stopped
        // arriving.
        if (uploading_) server_->uploading = false;
    }

    void start() { readHeader(); }

private:
    using Response = http::response<http::string_body>;

    void readHeader() {
        parser_.emplace();
        parser_->header_limit(kMaxRequestHeader);
        // Checked against the Content-Length as the header is read; only a
        // snapshot upload is taken with a body this large (route()).
        parser_->body_limit(kMaxUpload);
        stream_.expires_after(kHttpTimeout);
        auto self = shared_from_this();
        http::async_read_header(stream_, buffer_, *parser_, [self](beast::error_code ec, std::size_t) {
            if (ec == http::error::body_limit)
                return self->fail(http::status::payload_too_large, "too large");
            if (ec) return;
            self->route();
        });
    }

    void route() {
        const auto& req = parser_->get();
        const std::string host(req[http::field::host]);
        const std::string origin(req[http::field::origin]);
        const std::string target(req.target());
        // Tested ahead of the target, so a Host that is not allowed gets the same refusal whatever
        // it asks for.
        if (!hostAllowed(host, server_->host)) return fail(http::status::forbidden, "host not allowed");
        if (websocket::is_upgrade(req)) {
            if (target != "/ws") return fail(http::status::not_found, "no such socket");
            if (!originAllowed(origin, host, server_->host))
                return fail(http::status::forbidden, "origin not allowed");
            return readBody([this] { upgrade(); });
        }
        if (req.method() == http::verb::post) {
            // "/snapshot" is 9 characters long; a query or nothing may follow, so /snapshots is
            // not found.
            if (target.rfind("/snapshot", 0) != 0 || (target.size() > 9 && target[9] != '?'))
                return fail(http::status::not_found, "not found");
            if (!originAllowed(origin, host, server_->host))
                return fail(http::status::forbidden, "origin not allowed");
            // exchange() tests and takes the slot in one step. uploading_ is set after it, so a
            // session refused here does not free another's slot when it ends.
            if (server_->uploading.exchange(true))
                return fail(http::status::service_unavailable, "another snapshot is being loaded");
            uploading_ = true;
            if (beast::iequals(req[http::field::expect], "100-continue"))
                return carryOn([this] { readBody([this] { upload(); }); });
            return readBody([this] { upload(); });
        }
        if (req.method() != http::verb::get)
            return fail(http::status::method_not_allowed, "method not allowed");
        if (req.has_content_length() || req.chunked()) parser_->body_limit(kMaxRequestHeader);
        return readBody([this, target] { get(target); });
    }

    template <typename Then>
    void readBody(Then then) {
        // Keeps the session alive during the read; the callbacks passed as then hold a bare this
        // and rely on it.
        auto self = shared_from_this();
        // A request without a body is complete once its header is read.
        if (parser_->is_done()) return then();
        stream_.expires_after(std::chrono::seconds(120));
        http::async_read(stream_, buffer_, *parser_, [self, then](beast::error_code ec, std::size_t) {
            if (ec == http::error::body_limit)
                return self->fail(http::status::payload_too_large, "too large");
            if (ec) return;
            then();
        });
    }

    // The client waits for a word before it sends a large body.
    template <typename Then>
    void carryOn(Then then) {
        // The handler shares ownership, because async_write() refers to the response until it has
        // finished.
        auto res = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
        auto self = shared_from_this();
        http::async_write(stream_, *res, [self, res, then](beast::error_code ec, std::size_t) {
            if (!ec) then();
        });
    }

    void upgrade() {
        // Switches the HTTP deadline off, as the WebSocket stream brings its own timeouts. A
        // refusal below gets a new deadline in send().
        stream_.expires_never();
        if (server_->sessionCount >= kMaxConnections)
            return fail(http::status::service_unavailable, "too many tabs");
        // From here the WsSession's destructor lowers the count; without the flag the connection
        // would be counted out twice.
        handedOver_ = true;
        auto ws = std::make_shared<WsSession>(server_, stream_.release_socket(), server_->nextSession++);
        ws->start(parser_->release());
    }

    void get(const std::string& target) {
        const std::string path = target.substr(0, target.find('?'));
        const std::string file = path == "/" ? "/index.html" : path;
        for (const Asset& a : kAssets) {
            if (file != a.path) continue;
            return send(http::status::ok, a.type,
                        std::string(reinterpret_cast<const char*>(a.bytes), a.size));
        }
        if (path == "/screenshot.png") {
            std::vector<std::uint8_t> frame;
            {
                std::lock_guard<std::mutex> lock(server_->m);
                frame = server_->frame;
            }
            // Before the first publishFrame() there is no picture, so one of full size filled with
            // zeros is drawn.
            if (frame.size() != kFrameBytes) frame.assign(kFrameBytes, 0);
            const std::vector<std::uint8_t> png = lcdPng(frame);
            return send(http::status::ok, "image/png", std::string(png.begin(), png.end()), "tavu-lcd.png");
        }
        if (path == "/snapshot") {
            Command c;
            c.kind = Command::Kind::SaveSnapshot;
            // The closure holds this session, so the connection stays open until the board's
            // thread replies. A command dropped unanswered lets go of it.
            c.reply = answer([](HttpSession& s, bool ok, std::string body) {
                if (ok) s.send(http::status::ok, "application/octet-stream", std::move(body), "tavu.snap");
                else s.fail(http::status::internal_server_error, body);
            });
            return server_->push(std::move(c));
        }
        fail(http::status::not_found, "not found");
    }

    void upload() {
        Command c;
        c.kind = Command::Kind::LoadSnapshot;
        c.bytes = std::move(parser_->get().body());
        const std::string target(parser_->get().target());
        if (auto q = target.find("?name="); q != std::string::npos)
            c.name = fileName(target.substr(q + 6, 600));
        c.reply = answer([](HttpSession& s, bool ok, std::string message) {
            // Frees the slot before the answer is sent, so another upload may begin. Clearing
            // uploading_ as well keeps this session's destructor from freeing that upload's slot.
            s.server_->uploading = false;
            s.uploading_ = false;
            s.send(ok ? http::status::ok : http::status::unprocessable_entity, "application/json",
                   text(Json{{"ok", ok}, {"message", message}}));
        });
        server_->push(std::move(c));
    }

    // A reply the board's thread gives, carried back to this thread.
    template <typename Handler>
    std::function<void(bool, std::string)> answer(Handler h) {
        auto self = shared_from_this();
        WebServer::Impl* server = server_;
        // Runs on the thread that replies and does no more than post: the handler touches the
        // session's stream, which belongs to the io thread.
        return [self, server, h](bool ok, std::string body) {
            asio::post(server->ioc,
                       [self, h, ok, body = std::move(body)]() mutable { h(*self, ok, std::move(body)); });
        };
    }

    void fail(http::status status, const std::string& why) {
        send(status, "text/plain; charset=utf-8", why + "\n");
    }

    void send(http::status status, const char* type, std::string body, const char* download = nullptr) {
        auto res = std::make_shared<Response>(status, 11);
        res->set(http::field::server, "s3cev40-sim");
        res->set(http::field::content_type, type);
        res->set(http::field::cache_control, "no-store");
        res->set("X-Content-Type-Options", "nosniff");
        res->set("Content-Security-Policy",
                 "default-src 'self'; connect-src 'self' ws: wss:; img-src 'self' data: blob:; "
                 "frame-ancestors 'none'");
        if (download)
            res->set(http::field::content_disposition,
                     std::string("attachment; filename=\"") + download + "\"");
        res->body() = std::move(body);
        // A connection serves one request. After the write the sending side is shut down, and the
        // session ends with its last handler.
        res->keep_alive(false);
        res->prepare_payload();
        stream_.expires_after(kHttpTimeout);
        auto self = shared_from_this();
        http::async_write(stream_, *res, [self, res](beast::error_code, std::size_t) {
            beast::error_code ignored;
            self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        });
    }

    WebServer::Impl* server_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool handedOver_ = false, uploading_ = false;
};

void WebServer::Impl::accept() {
    acceptor->async_accept([self = this](beast::error_code ec, tcp::socket socket) {
        // The acceptor has been closed, which ends the loop; after other errors it goes on to the
        // next connection.
        if (ec == asio::error::operation_aborted) return;
        if (!ec) {
            // With 64 sockets held, a further one is closed without an answer.
            if (self->connections >= kMaxConnections * 2) {
                beast::error_code ignored;
                socket.close(ignored);
            } else {
                ++self->connections;
                // Nothing here keeps the pointer: the handler of the session's first read holds it
                // from now on.
                std::make_shared<HttpSession>(self, std::move(socket))->start();
            }
        }
        self->accept();
    });
}

void WebServer::Impl::schedulePump() {
    // Called with `m` held.
    if (pumpPosted) return;
    pumpPosted = true;
    // Posted, not called, because the sessions belong to the io thread and pump() takes m, which
    // the caller holds.
    asio::post(ioc, [this] { pumpAll(); });
}

void WebServer::Impl::pumpAll() {
    {
        std::lock_guard<std::mutex> lock(m);
        // Cleared before the sessions are pumped, so a publish during the loop posts a new pump
        // and its news is not missed. The lock must be gone by then, as next() takes it.
        pumpPosted = false;
    }
    for (auto it = sessions.begin(); it != sessions.end();) {
        if (auto s = it->second.lock()) {
            s->pump();
            ++it;
        } else {
            it = sessions.erase(it);
        }
    }
}

WebServer::WebServer() : impl_(std::make_unique<Impl>()) {}

WebServer::~WebServer() {
    stop();
}

bool WebServer::listen(const std::string& host, int port, std::string& error) {
    Impl& s = *impl_;
    beast::error_code ec;
    // make_address() reads literal addresses and resolves no names, so localhost is replaced by
    // one.
    asio::ip::address addr = asio::ip::make_address(host == "localhost" ? "127.0.0.1" : host, ec);
    if (ec) {
        error = "cannot serve the page on '" + host + "': not an address";
        return false;
    }
    const tcp::endpoint ep(addr, static_cast<unsigned short>(port));
    s.acceptor.emplace(s.ioc);
    s.acceptor->open(ep.protocol(), ec);
    if (!ec) s.acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) s.acceptor->bind(ep, ec);
    if (!ec) s.acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        const std::string shown = addr.is_v6() ? "[" + host + "]" : host;
        error = "cannot serve the page on " + shown + ":" + std::to_string(port) + ": " + ec.message();
        s.acceptor.reset();
        return false;
    }
    s.host = host;
    // Read back from the socket because port 0 lets the system choose.
    s.port = s.acceptor->local_endpoint().port();
    // Queued before the thread starts, since run() returns as soon as it has no work. host is set
    // by now too; the io thread reads it without a lock.
    s.accept();
    s.thread = std::thread([&s] { s.ioc.run(); });
    return true;
}

int WebServer::port() const {
    return impl_->port;
}

std::string WebServer::url() const {
    const std::string& h = impl_->host;
    return "http://" + (h.find(':') != std::string::npos ? "[" + h + "]" : h) + ":" +
           std::to_string(impl_->port) + "/";
}

void WebServer::stop() {
    Impl& s = *impl_;
    // Nothing is running if listen() failed or was not called, or when the destructor follows an
    // explicit stop().
    if (!s.thread.joinable()) return;
    // Handlers that have not run stay in the context and are destroyed with it, after the join.
    s.ioc.stop();
    s.thread.join();
}

std::vector<Command> WebServer::take() {
    std::lock_guard<std::mutex> lock(impl_->m);
    std::vector<Command> out;
    // Swapped, not copied, so the lock is held briefly and the commands keep their order.
    out.swap(impl_->commands);
    return out;
}

void WebServer::publishFrame(const std::vector<std::uint8_t>& frame) {
    std::lock_guard<std::mutex> lock(impl_->m);
    // An unchanged picture leaves frameSeq alone, so no tab is woken for it.
    if (frame == impl_->frame) return;
    impl_->frame = frame;
    ++impl_->frameSeq;
    impl_->schedulePump();
}

void WebServer::publishStatus(const std::string& json) {
    std::lock_guard<std::mutex> lock(impl_->m);
    if (json == impl_->status) return;
    impl_->status = json;
    ++impl_->statusSeq;
    impl_->schedulePump();
}

void WebServer::publishUart(const std::string& bytes) {
    if (bytes.empty()) return;
    std::lock_guard<std::mutex> lock(impl_->m);
    Impl& s = *impl_;
    // A block at least as large as the store replaces it with its own last 256 KiB.
    if (bytes.size() >= kUartKept) {
        s.uart.assign(bytes, bytes.size() - kUartKept, kUartKept);
    } else {
        s.uart += bytes;
        if (s.uart.size() > kUartKept) s.uart.erase(0, s.uart.size() - kUartKept);
    }
    // Counts the bytes cut off as well, which is how next() knows how many a slow tab has missed.
    s.uartTotal += bytes.size();
    s.schedulePump();
}

void WebServer::tell(std::uint64_t session, const std::string& json) {
    std::lock_guard<std::mutex> lock(impl_->m);
    // Once a session's destructor has erased its queue, a late reply would make a new one that
    // nobody empties.
    if (!impl_->live.count(session)) return;
    auto& q = impl_->told[session];
    if (q.size() >= kMaxReplies) q.pop_front();
    q.push_back(json);
    impl_->schedulePump();
}

std::size_t WebServer::sessions() const {
    return impl_->sessionCount;
}

}  // namespace sim::web
