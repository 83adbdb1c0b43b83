// The board under the web front end in this process, for the page's tests:
// its loop on a thread of its own, the board reached between its slices.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "board/board.h"
#include "support/test_board.h"
#include "debug/gdbserver.h"
#include "frontends/frontend_web.h"

namespace wb {

class LiveBoard {
public:
    explicit LiveBoard(double speed = 1);
    ~LiveBoard();
    LiveBoard(const LiveBoard&) = delete;
    LiveBoard& operator=(const LiveBoard&) = delete;

    // Loads the firmware, serves the page on 127.0.0.1 and starts the loop;
    // with a port, a debugger's server beside it, the board running.
    bool start(std::string& error, int gdbPort = 0);
    sim::Board& board() { return board_; }  // only before start() or inside onBoard()
    int port() const { return server_.port(); }
    std::string url() const { return server_.url(); }
    sim::web::WebServer& server() { return server_; }

    // Runs `f` on the loop's thread between two slices and returns what it
    // gave; nothing when the loop did not get to it within 10 s.
    template <typename F>
    auto onBoard(F f) -> std::optional<decltype(f(std::declval<sim::Board&>()))> {
        using R = decltype(f(std::declval<sim::Board&>()));
        auto task = std::make_shared<std::packaged_task<R(sim::Board&)>>(f);
        auto result = task->get_future();
        {
            std::lock_guard<std::mutex> lock(m_);
            tasks_.push_back([task](sim::Board& b) { (*task)(b); });
        }
        if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
        return result.get();
    }
    // Waits until simulated time reaches `t`; false when it did not within `timeout`.
    bool waitUntil(sim::Time t, std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));
    sim::Time now();
    std::vector<std::uint8_t> frame();
    int status() const { return status_; }

private:
    bool check();

    sim::Board board_{testBoardOptions()};
    sim::web::WebServer server_;
    double speed_;
    std::unique_ptr<sim::GdbServer> gdb_;
    std::FILE* uart_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::deque<std::function<void(sim::Board&)>> tasks_;
    std::atomic<int> status_{-1};
};

// The frame a page's LCD canvas shows, read back as Board::frame() lays it
// out (2 pixels a byte), from the grey levels it drew; empty when a pixel
// is no grey the page draws.
std::vector<std::uint8_t> frameFromGreys(const std::vector<std::uint8_t>& greys);

}  // namespace wb
