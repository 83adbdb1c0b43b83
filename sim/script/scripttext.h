// What the script's parser and runner share: a variable read as the
// firmware stores it, texts quoted for messages, saturating times.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "board/board.h"

namespace sim::scripttext {

// Reads a variable as the firmware stores it (little-endian, unsigned).
inline bool readVariable(const Board& board, const Symbol& sym, std::uint32_t& value) {
    std::uint8_t bytes[4] = {};
    if (sym.size == 0 || sym.size > 4 || !board.readMemory(sym.addr, bytes, sym.size)) return false;
    value = 0;
    for (std::uint32_t i = sym.size; i-- > 0;) value = (value << 8) | bytes[i];
    return true;
}

// A string as it would be written in a script, for messages: UART bytes that
// are not printable ASCII as \xNN, LCD text (UTF-8) as it stands.
enum class Bytes { Uart, Utf8 };
inline std::string quote(const std::string& text, Bytes kind, std::size_t keepTail = std::string::npos) {
    std::string shown = text;
    std::string lead;
    if (shown.size() > keepTail) {
        shown = shown.substr(shown.size() - keepTail);
        lead = "...";
    }
    std::string out = lead + "\"";
    for (unsigned char c : shown) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F || (c > 0x7F && kind == Bytes::Uart)) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Control bytes of a script or an image shown as \xNN, so that a message
// never drives the terminal it is printed on.
inline std::string printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

inline Time later(Time t, Time d) {
    return d > kNever - t ? kNever : t + d;
}

}  // namespace sim::scripttext
