// The web front end's server: the page and its assets over HTTP, the live
// board over a WebSocket, on a thread of its own that never waits for the board.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim::web {

constexpr int kDefaultPort = 8040;
constexpr const char* kDefaultHost = "127.0.0.1";

// What a page asked of the board: a message that passed validation, a tab
// that came or went, or an HTTP request only the board can answer.
struct Command {
    enum class Kind {
        Joined,
        Left,
        Key,
        Button,
        Uart,
        Pause,
        Resume,
        Speed,
        Reset,
        SaveSnapshot,
        LoadSnapshot
    };
    Kind kind = Kind::Joined;
    std::uint64_t session = 0;  // the tab (Joined, Left, Key, Button)
    int input = 0;              // key 0..15; button 0 left, 1 right
    bool down = false;
    double speed = 0;
    std::string bytes;  // UART input; an uploaded snapshot
    std::string name;   // the uploaded file's name, for messages
    // SaveSnapshot, LoadSnapshot: called once from the board's thread. For a
    // save, ok with the file's bytes; for a load, ok with a message either way.
    std::function<void(bool ok, std::string body)> reply;
};

// Parses one message from a page. False with `error` (the reply) for
// anything but a known, well-formed message within kMaxMessage.
constexpr std::size_t kMaxMessage = 1024;
bool parseMessage(const std::string& text, Command& out, std::string& error);

// Whether a request for `host` (the Host header) may come from `origin`
// (its Origin header, empty when it has none) on a server listening on
// `listenHost`: a page of that very server only, and on a loopback server
// only under a loopback name (no other site's name resolving to it).
bool originAllowed(const std::string& origin, const std::string& host, const std::string& listenHost);
bool hostAllowed(const std::string& host, const std::string& listenHost);

// The LCD frame as a page update: the rows of `now` that differ from
// `before` (every row when `before` is empty), each as its number and its
// 160 bytes, after a one-byte tag; nothing when no row changed.
std::string frameUpdate(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& now);

class WebServer {
public:
    WebServer();
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Listens on host:port (port 0: one the system picks) and starts serving
    // on its own thread. False, with `error`, when it cannot.
    bool listen(const std::string& host, int port, std::string& error);
    int port() const;
    std::string url() const;  // http://host:port/
    void stop();

    // From the board's thread; none of them waits for a tab.
    // What the pages asked for since the last call.
    std::vector<Command> take();
    // The frame as the LCD shows it now (sent to each tab as it can take it).
    void publishFrame(const std::vector<std::uint8_t>& frame);
    // The status as a JSON object, sent when it changes.
    void publishStatus(const std::string& json);
    // UART0 output; tabs that fall behind lose the oldest and are told.
    void publishUart(const std::string& bytes);
    // A reply to one tab (errors, notices) as a JSON object.
    void tell(std::uint64_t session, const std::string& json);
    // Tabs connected now.
    std::size_t sessions() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim::web
