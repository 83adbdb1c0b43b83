// Output files as a run leaves them: pictures written whole or not at all,
// paths found unwritable before the run, one file named twice told apart.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sim {

// Writes bytes to a file, replacing it: into a temporary beside it that is
// renamed over it once complete, so that a kill, a crash or a full disk
// leaves the old file or the new one, never half of one. A path that names
// something other than a regular file (/dev/null, a FIFO) is written
// directly. False (with the reason) on failure, the old file untouched.
bool writeFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes,
                    std::string* error = nullptr);

// Whether writeFileBytes could write there, found out now rather than at
// the end of a run: a temporary is made beside the path and removed again.
bool checkWritable(const std::string& path, std::string& error);

// What a path names, equal for two spellings of the same file; empty for
// what any number of writers may share (a character device, a FIFO).
std::string fileIdentity(const std::string& path);

// What a stream's writes came to so far, flushing it: 0, the errno of a
// write that failed, or `unknown` for one that failed earlier and left no
// reason (a write failed inside fprintf sets no errno; tried again, it does).
int flushStream(std::FILE* f, int unknown);

// fclose's errno, or `unknown` when it failed without one; 0 when it closed.
int closeStream(std::FILE* f, int unknown);

}  // namespace sim
