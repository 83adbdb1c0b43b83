// The start-up banner as the firmware must print it for the image under
// test, and the link-time symbols it reports.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// A symbol the linker script defines (_code_size, _image_end, ...) in the
// image under test; a test failure when there is none.
std::uint32_t linkSymbol(const std::string& name);

// The version of the compiler that built the image, from its .comment
// ("GCC: (<package>) 12.2.1 20221205").
std::string compilerVersion();

// The banner for a clock of `mhz` MHz, as a regular expression: only the
// build date and time are left open.
std::string expectedBanner(const std::string& compiler, unsigned mhz);

}  // namespace platform
