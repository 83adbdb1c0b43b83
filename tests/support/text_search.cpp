/*
 * Wraps std::regex in three string functions; matching compiles its pattern at every call, and a
 * malformed one throws std::regex_error.
 */
#include "support/text_search.h"

#include <regex>

namespace textsearch {

bool matches(const std::string& text, const std::string& pattern) {
    return std::regex_match(text, std::regex(pattern));
}

std::string firstGroup(const std::string& text, const std::string& pattern) {
    std::smatch m;
    // A pattern without a group leaves m.size() at 1 and gives "".
    return std::regex_search(text, m, std::regex(pattern)) && m.size() > 1 ? m[1].str() : std::string();
}

std::string escaped(const std::string& literal) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    // `$&` is the matched character, so a.b becomes a\.b.
    return std::regex_replace(literal, special, R"(\$&)");
}

}  // namespace textsearch
