// Fuzz target: any byte stream as a debugger's side of the connection:
// framed, then each packet answered by the stub's command layer.
#include <cstdint>
#include <string>
#include <vector>

#include "board/board.h"
#include "debug/gdbstub.h"

namespace {

struct Packets : sim::RspFramer::Sink {
    void packet(const std::string& body, bool goodSum) override {
        if (goodSum) bodies.push_back(body);
    }
    void tooLong() override {}
    void interrupt() override {}
    void nak() override {}
    std::vector<std::string> bodies;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sim::RspFramer framer;
    Packets p;
    // In two pieces, as a socket may deliver them.
    const std::size_t half = size / 2;
    framer.feed(reinterpret_cast<const char*>(data), half, p);
    framer.feed(reinterpret_cast<const char*>(data) + half, size - half, p);
    if (p.bodies.empty()) return 0;
    sim::Board b;
    sim::answerGdbPackets(b, p.bodies, b.now() + 1 * sim::kMs);
    return 0;
}
