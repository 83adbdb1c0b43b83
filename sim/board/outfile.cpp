// Output files: written through a temporary and a rename, checked before a
// run, told apart by what they name rather than how they are spelt.
#include "board/outfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {

std::string reason(const std::string& path, int err) {
    return "cannot write '" + path + "': " + std::strerror(err);
}

std::string dirOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where the bytes end up: a symbolic link is followed, so that the rename
// replaces the file it points to and not the link.
std::string target(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// A new file beside `path`, opened for writing; -1 with errno set.
int makeTemporary(const std::string& path, std::string& name) {
    static std::atomic<unsigned> counter{0};
    const std::string tag = ".tmp-" + std::to_string(::getpid()) + "-";
    std::string stem = dirOf(path) + "/." + baseOf(path) + tag;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = stem + std::to_string(counter++);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        // A name near the longest a directory takes has no room for the tag.
        if (errno == ENAMETOOLONG && stem != dirOf(path) + "/.tavu" + tag) {
            stem = dirOf(path) + "/.tavu" + tag;
            continue;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

bool writeAll(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Written in place: for devices and FIFOs, which a rename would replace. A
// FIFO nobody reads is an error rather than a wait that Ctrl-C cannot end.
bool writeInPlace(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string* error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (fd < 0 || !writeAll(fd, bytes)) {
        const int err = errno;
        if (fd >= 0) ::close(fd);
        if (error) *error = reason(path, err);
        return false;
    }
    if (::close(fd) != 0) {
        if (error) *error = reason(path, errno);
        return false;
    }
    return true;
}

}  // namespace

bool writeFileBytes(const std::string& given, const std::vector<std::uint8_t>& bytes, std::string* error) {
    const std::string path = target(given);
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        if (error) *error = reason(given, EISDIR);
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) return writeInPlace(path, bytes, error);

    std::string temp;
    const int fd = makeTemporary(path, temp);
    if (fd < 0) {
        if (error) *error = reason(given, errno);
        return false;
    }
    // A file that was there keeps its permissions.
    if (exists) (void)::fchmod(fd, st.st_mode & 07777);
    bool ok = writeAll(fd, bytes);
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        if (error) *error = reason(given, err);
    }
    return ok;
}

bool checkWritable(const std::string& given, std::string& error) {
    const std::string path = target(given);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = reason(given, EISDIR);
            return false;
        }
        if (S_ISFIFO(st.st_mode)) return true;  // opening it would wait for a reader
        if (!S_ISREG(st.st_mode)) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
            if (fd < 0) {
                error = reason(given, errno);
                return false;
            }
            ::close(fd);
            return true;
        }
    }
    std::string temp;
    const int fd = makeTemporary(path, temp);
    if (fd < 0) {
        error = reason(given, errno);
        return false;
    }
    ::close(fd);
    ::unlink(temp.c_str());
    return true;
}

std::string fileIdentity(const std::string& given) {
    const std::string path = target(given);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return "";
        return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    }
    char resolved[PATH_MAX];
    if (!::realpath(dirOf(path).c_str(), resolved)) return path;
    return std::string(resolved) + "/" + baseOf(path);
}

int flushStream(std::FILE* f, int unknown) {
    const bool failedBefore = std::ferror(f) != 0;
    std::clearerr(f);
    errno = 0;
    if (std::fflush(f) != 0) return errno ? errno : unknown;
    return failedBefore ? unknown : 0;
}

int closeStream(std::FILE* f, int unknown) {
    errno = 0;
    if (std::fclose(f) != 0) return errno ? errno : unknown;
    return 0;
}

}  // namespace sim
