// What the snapshot tests share.
#include "support/snapshot_rig.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>

namespace snaprig {

using namespace sim;

// The process id in the name: suites of two checkouts may run at once.
std::string tempPath(const std::string& name) {
    return ::testing::TempDir() + std::to_string(getpid()) + "-" + name;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // The stream is a temporary, closed at the end of this statement, so a readFile that follows
    // sees the bytes.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Recorder::Recorder(Board& b) : board(b) {
    // The board keeps this pointer until the destructor takes it back, so the board must outlive
    // the recorder.
    board.addProbe(this);
}
Recorder::~Recorder() {
    board.removeProbe(this);
}
void Recorder::signal(const std::string& name, std::uint32_t value, unsigned) {
    // One line an event, such as "500 led=1" for a signal led going to 1 at time 500.
    events.push_back(std::to_string(board.now()) + " " + name + "=" + std::to_string(value));
}
void Recorder::uartTx(std::uint8_t byte) {
    events.push_back(std::to_string(board.now()) + " tx " + std::to_string(byte));
}

BoardOptions chattering() {
    BoardOptions o = testBoardOptions();
    o.bounce = 4 * kMs;
    return o;
}

bool boardMidRide(Board& b, std::string& why) {
    if (!b.load(TAVU_ELF)) {
        why = b.error();
        return false;
    }
    b.runUntil(2 * kSec);
    // Each key takes 450 ms, so the five end at 4.25 s; the 300 ms after a release leaves room for
    // the keypad's 100 ms wait.
    for (int key : {1, 2, 0xA, 0xF, 2}) {
        b.keyDown(key);
        b.runFor(150 * kMs);
        b.keyUp(key);
        b.runFor(300 * kMs);
    }
    b.uartInput("snapshot\r");
    // Never released here: the caller gets the board with the button still down.
    b.buttonDown(Button::Left);
    b.runFor(1234567);  // on no event's time
    return true;
}

}  // namespace snaprig
