// Fuzz target: any file as the board's image, loaded and booted both ways.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "board/board.h"

namespace {

// The loader reads a path: one scratch file per process, rewritten per input.
const std::string& scratch() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        std::string p = std::string(dir && *dir ? dir : "/tmp") + "/tavu-fuzz-image-XXXXXX";
        int fd = mkstemp(p.data());
        if (fd < 0) std::abort();
        close(fd);
        std::atexit([] { std::remove(scratch().c_str()); });
        return p;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(scratch().c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    // The last byte picks the boot: the loader's copy into SDRAM is where
    // a segment's sizes matter most.
    sim::BoardOptions o;
    o.boot = size && (data[size - 1] & 1) ? sim::BootMode::Loader : sim::BootMode::Reset;
    sim::Board b(o);
    if (!b.load(scratch())) return 0;
    for (const sim::Symbol& s : b.symbols()) (void)b.symbolAt(s.addr);
    b.runFor(20 * sim::kUs);
    return 0;
}
