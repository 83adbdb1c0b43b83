// The link-time symbols of a firmware image (_code_size, _image_end, ...),
// read from the ELF file itself: the linker script defines them without a
// type, and some are plain numbers rather than addresses.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace platform {

// Every named symbol of the image with its value; empty when the file
// cannot be read as an ELF with a symbol table.
std::map<std::string, std::uint32_t> elfSymbols(const std::string& path);

// The contents of a section that is not loaded (".comment": the compilers'
// identification strings); empty when absent.
std::string elfSection(const std::string& path, const std::string& name);

}  // namespace platform
