// Fuzz target: any text as a script, parsed, checked and run for a while on
// a board with no image.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "board/board.h"
#include "script/script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    sim::Script script;
    std::string error;
    if (!sim::parseScript("fuzz", text, script, error)) return 0;
    sim::Board b;
    if (!sim::checkScript(script, b, error)) return 0;
    // Files named by the input are not written.
    auto& cs = script.commands;
    cs.erase(std::remove_if(cs.begin(), cs.end(),
                            [](const sim::ScriptCommand& c) {
                                return c.op == sim::ScriptCommand::Op::Shot ||
                                       c.op == sim::ScriptCommand::Op::FbDump;
                            }),
             cs.end());
    static std::FILE* devnull = std::fopen("/dev/null", "w");
    sim::ScriptRunner run(b, script, devnull, devnull);
    run.advance(b.now() + 2 * sim::kMs);
    return 0;
}
