// Regular expressions for the tests, behind plain functions: <regex> is by
// far the costliest header to compile, so one file includes it.
#pragma once

#include <string>

namespace textsearch {

// Whether the whole of `text` matches the ECMAScript `pattern`.
bool matches(const std::string& text, const std::string& pattern);

// The first group of the first match of `pattern` in `text`; "" if none.
std::string firstGroup(const std::string& text, const std::string& pattern);

// `literal` with every special character escaped, to sit in a pattern.
std::string escaped(const std::string& literal);

}  // namespace textsearch
