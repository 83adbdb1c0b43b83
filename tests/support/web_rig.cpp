// The board under the web front end in this process, for the page's tests.
#include "support/web_rig.h"

namespace wb {

LiveBoard::LiveBoard(double speed) : speed_(speed) {}

LiveBoard::~LiveBoard() {
    // The order matters: the loop thread uses the server and the `uart_` stream, so it is asked to
    // stop and joined before either is closed. A board that was never started has no thread to
    // join and no stream to close.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    server_.stop();
    if (uart_) std::fclose(uart_);
}

bool LiveBoard::start(std::string& error, int gdbPort) {
    if (!board_.load(TAVU_ELF)) {
        error = board_.error();
        return false;
    }
    if (gdbPort) {
        gdb_ = std::make_unique<sim::GdbServer>(board_);
        if (!gdb_->listen("127.0.0.1", gdbPort, false, error)) return false;
    }
    if (!server_.listen("127.0.0.1", 0, error)) return false;
    uart_ = std::fopen("/dev/null", "w");
    thread_ = std::thread([this] {
        status_ = sim::frontend::runWeb(
            board_, server_, speed_, sim::kNever, uart_, [this] { return check(); }, gdb_.get());
    });
    return true;
}

bool LiveBoard::check() {
    std::deque<std::function<void(sim::Board&)>> tasks;
    {
        // The queue is emptied under the lock, but its tasks run after the lock is released, so
        // another thread can queue more meanwhile. Those wait for the next call.
        std::lock_guard<std::mutex> lock(m_);
        tasks.swap(tasks_);
    }
    for (auto& t : tasks) t(board_);
    return !stop_;
}

sim::Time LiveBoard::now() {
    return onBoard([](sim::Board& b) { return b.now(); }).value_or(0);
}

std::vector<std::uint8_t> LiveBoard::frame() {
    return onBoard([](sim::Board& b) { return b.frame(); }).value_or(std::vector<std::uint8_t>{});
}

bool LiveBoard::waitUntil(sim::Time t, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (now() >= t) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::vector<std::uint8_t> frameFromGreys(const std::vector<std::uint8_t>& greys) {
    if (greys.size() != 320 * 240) return {};
    std::vector<std::uint8_t> frame(38400, 0);
    for (std::size_t i = 0; i < greys.size(); ++i) {
        const unsigned g = greys[i];
        // The greys are 17 apart, with white as level 0 and black as level 15. Greys 238 and 0
        // give levels 1 and 15, and the pair packs into 0x1F with the left pixel in the high
        // nibble. A grey of 250 leaves a remainder of 5 and voids the frame.
        if ((255 - g) % 17 != 0) return {};
        const unsigned level = (255 - g) / 17;
        frame[i / 2] |= static_cast<std::uint8_t>(i % 2 ? level : level << 4);
    }
    return frame;
}

}  // namespace wb
