// Headless Chromium driven through its DevTools protocol over a pipe, for
// the web front end's tests; and a plain WebSocket client beside it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace wb {

using Json = nlohmann::json;

// The Chromium to run: $TAVU_CHROMIUM, else chromium or chromium-browser on
// PATH; empty when there is none.
std::string findChromium();

class Browser {
public:
    Browser() = default;
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // Starts Chromium headless in a new empty profile. False with `error`
    // when it cannot (none installed, it did not answer).
    bool start(std::string& error);
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }  // and its process group

    // A DevTools command to the browser (session empty) or to a page; its
    // result, or nothing with error() when it failed or timed out.
    std::optional<Json> call(const std::string& method, const Json& params = Json::object(),
                             const std::string& session = "",
                             std::chrono::milliseconds timeout = std::chrono::milliseconds(15000));
    const std::string& error() const { return error_; }

    // A new tab at `url`, loaded; its session, or empty.
    std::string open(const std::string& url, int width = 1100, int height = 820);
    // JavaScript in the page, awaited, its value returned by value.
    std::optional<Json> eval(const std::string& session, const std::string& expression);
    // Polls `expression` until it is true.
    bool waitFor(const std::string& session, const std::string& expression,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(15000));
    // The mouse pressed at the middle of the element `selector` finds, held
    // for `hold`, released.
    bool click(const std::string& session, const std::string& selector,
               std::chrono::milliseconds hold = std::chrono::milliseconds(0));
    // The page as a PNG file.
    bool screenshot(const std::string& session, const std::string& path);

private:
    std::optional<Json> readMessage(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int toBrowser_ = -1, fromBrowser_ = -1;
    std::string profile_, socketDir_;
    std::string buffer_, error_;
    int nextId_ = 1;
};

// A WebSocket client of the board's page, for what no page would send.
class WsClient {
public:
    WsClient();
    ~WsClient();
    // Connects with this Origin; false when the server refused.
    bool connect(int port, const std::string& origin);
    bool send(const std::string& text, bool binary = false);
    // The next text message (binary ones skipped), or nothing within `timeout`.
    std::optional<std::string> receiveText(
        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    // LCD updates received within `duration` (other messages read and dropped).
    int countFrames(std::chrono::milliseconds duration);
    // Whether the server closed the connection within `timeout`.
    bool closedWithin(std::chrono::milliseconds timeout);

private:
    struct Impl;
    Impl* impl_;
};

// One HTTP request to 127.0.0.1:port; the status, and the body in *body.
int httpRequest(int port, const std::string& method, const std::string& target,
                const std::vector<std::pair<std::string, std::string>>& headers = {},
                const std::string& requestBody = "", std::string* body = nullptr);

// A WebSocket handshake with this Origin (none when empty) and Host: the
// HTTP status of its answer (101 when it was taken).
int wsHandshake(int port, const std::string& origin, const std::string& host);

std::string base64Decode(const std::string& text);

}  // namespace wb
