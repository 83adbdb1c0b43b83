/*
 * Runs outside programs under time limits, and reads back what they and the simulator produce.
 * Commands go through spawn() and reap(), which run() joins with a temporary file for the output;
 * the tmux wrapper is built on run(), while the X server is spawned once and reaped when its
 * object goes. The remote client keeps unread bytes between calls, so a packet may arrive in
 * pieces or together with the next one. parseVcd() turns a dump's text into lists of changes by
 * name, which edges() then filters. Deadlines here use the steady clock, so setting the system's
 * time does not move them.
 */
#include "support/workbench_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace wb {

namespace {

std::int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

bool haveTool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    return false;
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& outPath) {
    std::vector<char*> args;
    // The pointers refer to the caller's strings, which outlive the spawn call, so nothing is
    // copied.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    const char* out = outPath.empty() ? "/dev/null" : outPath.c_str();
    posix_spawn_file_actions_addopen(&fa, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added, so descriptor 1 is already the output file
    // here. Duplicating it gives both streams one file offset; opening the file twice would let
    // them overwrite each other.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

int reap(pid_t pid, milliseconds timeout) {
    // This takes in the -1 of a failed spawn(). It must not go further: waitpid(-1) would collect
    // any child, and kill(-1) would signal every process the user may signal.
    if (pid <= 0) return -1;
    const std::int64_t deadline = nowMs() + timeout.count();
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0) return -1;
        if (nowMs() >= deadline) break;
        std::this_thread::sleep_for(milliseconds(10));
    }
    kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this blocking wait ends soon; it collects the child, which
    // would otherwise stay a zombie.
    waitpid(pid, &status, 0);
    return -1;
}

int run(const std::vector<std::string>& argv, milliseconds timeout, std::string* output) {
    std::string path = output ? tempPath("wb-out") : std::string();
    // The file is read only once the child has ended or been killed, so after a timeout the caller
    // still gets what was written up to then.
    int status = reap(spawn(argv, path), timeout);
    if (output) {
        *output = readFile(path);
        std::remove(path.c_str());
    }
    return status;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string tempPath(const std::string& stem) {
    // The process id keeps test programs running side by side apart, and the counter keeps calls
    // within one program apart, even from several threads.
    static std::atomic<int> n{0};
    return (std::filesystem::temp_directory_path() /
            (stem + "-" + std::to_string(getpid()) + "-" + std::to_string(n++)))
        .string();
}

int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    int port = -1;
    // The port in `sa` is still 0, which makes the kernel choose a free one; getsockname() reads
    // back its choice. A failure on the way leaves -1.
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
        port = ntohs(sa.sin_port);
    close(fd);
    return port;
}

Xvfb::~Xvfb() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        if (reap(pid_, milliseconds(3000)) == -1) { /* killed */
        }
    }
}

bool Xvfb::start(const std::string& screen) {
    // -displayfd: the server picks a free display and writes its number.
    // -noreset: by default the server resets when its last client leaves,
    // and refuses the next one for a moment (a test opening one window
    // after another).
    int fds[2];
    // Descriptors from plain pipe() stay open across exec, so the number passed with -displayfd is
    // valid in the child as well.
    if (pipe(fds) != 0) return false;
    pid_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp",
                  "-noreset"});
    // With the parent's copy of the write end closed, read() reports end of file if the server
    // exits without writing. Otherwise the loop below would wait out its 10 s.
    close(fds[1]);
    std::string number;
    const std::int64_t deadline = nowMs() + 10000;
    while (pid_ > 0 && nowMs() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        // The short poll returns to the loop's condition at least about every 100 ms, so a silent
        // server cannot hold the test beyond the deadline.
        if (poll(&p, 1, 100) <= 0) continue;
        char c;
        if (read(fds[0], &c, 1) != 1) break;
        if (c == '\n') break;
        number += c;
    }
    close(fds[0]);
    // `pid_` stays set on this path, so the destructor still ends a server that started but named
    // no display.
    if (number.empty()) return false;
    display_ = ":" + number;
    return true;
}

Tmux::Tmux() {
    static std::atomic<int> n{0};
    // A socket name of its own keeps this server apart from the user's tmux and from other objects
    // of this class.
    socket_ = "tavu-wb-" + std::to_string(getpid()) + "-" + std::to_string(n++);
}

Tmux::~Tmux() {
    tmux({"kill-server"});
}

bool Tmux::start(unsigned cols, unsigned rows, const std::string& command) {
    // With -d the tmux client returns at once, so the status tells whether the session was
    // created, not how `command` ended.
    return tmux({"new-session", "-d", "-s", "wb", "-x", std::to_string(cols), "-y", std::to_string(rows),
                 "sh", "-c", command}) == 0;
}

void Tmux::keys(const std::string& keys) {
    tmux({"send-keys", "-t", "wb", keys});
}

std::string Tmux::screen() {
    std::string out;
    tmux({"capture-pane", "-p", "-t", "wb"}, &out);
    return out;
}

void Tmux::sleepMs(int ms) {
    std::this_thread::sleep_for(milliseconds(ms));
}

int Tmux::tmux(std::vector<std::string> args, std::string* out) {
    // Reading /dev/null as the configuration keeps the user's key bindings and options out of the
    // tests.
    args.insert(args.begin(), {"tmux", "-L", socket_, "-f", "/dev/null"});
    return run(args, milliseconds(10000), out);
}

RspClient::~RspClient() {
    if (fd_ >= 0) close(fd_);
}

bool RspClient::connect(int port, milliseconds timeout) {
    const std::int64_t deadline = nowMs() + timeout.count();
    while (nowMs() < deadline) {
        // The server may still be starting, so a refused connection is tried again until the
        // deadline. Each try takes a new socket, as the state of one whose connect failed is
        // unspecified.
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<std::uint16_t>(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
            int one = 1;  // as gdb does: small packets go out at once
            setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return true;
        }
        close(fd_);
        fd_ = -1;
        std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
}

void RspClient::send(const std::string& payload) {
    // The checksum is the sum of the payload's bytes modulo 256, in two hex digits: "g" goes out
    // as "$g#67". The payload is not escaped here, so a caller must already have escaped any '$',
    // '#' or '}' in it.
    unsigned sum = 0;
    for (char c : payload) sum += static_cast<unsigned char>(c);
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
    std::string framed = "$" + payload + tail;
    (void)::send(fd_, framed.data(), framed.size(), MSG_NOSIGNAL);
}

void RspClient::sendRaw(const std::string& bytes) {
    (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void RspClient::sendInterrupt() {
    char c = 0x03;
    (void)::send(fd_, &c, 1, MSG_NOSIGNAL);
}

std::optional<std::string> RspClient::receive(milliseconds timeout) {
    const std::int64_t deadline = nowMs() + timeout.count();
    for (;;) {
        std::size_t start = buffer_.find('$');
        if (start != std::string::npos) {
            std::size_t hash = buffer_.find('#', start);
            // A packet is complete once both checksum digits are in. For "+$OK#9a" the '#' is at 4
            // and the size is 7, so 6 < 7 holds and seven bytes are erased, the leading
            // acknowledgement included. Bytes after them stay for the next call.
            if (hash != std::string::npos && hash + 2 < buffer_.size()) {
                std::string body = buffer_.substr(start + 1, hash - start - 1);
                buffer_.erase(0, hash + 3);
                if (acks_) (void)::send(fd_, "+", 1, MSG_NOSIGNAL);
                std::string out;
                // A '}' marks an escaped byte, sent XORed with 0x20: '}' followed by 0x03 stands
                // for '#'.
                for (std::size_t i = 0; i < body.size(); ++i)
                    out +=
                        body[i] == '}' && i + 1 < body.size() ? static_cast<char>(body[++i] ^ 0x20) : body[i];
                return out;
            }
        }
        // One deadline covers the whole packet, however many reads it takes. A packet already
        // buffered is returned even with a timeout of 0.
        std::int64_t left = deadline - nowMs();
        if (left <= 0 || fd_ < 0) return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
        char buf[4096];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return std::nullopt;
        buffer_.append(buf, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> RspClient::ask(const std::string& payload, milliseconds timeout) {
    send(payload);
    return receive(timeout);
}

VcdDump parseVcd(const std::string& text) {
    VcdDump dump;
    // An id may be declared under several names, and a change to it is then recorded under each of
    // them.
    std::map<std::string, std::vector<std::string>> namesOf;  // id -> names
    std::vector<std::string> scopes;
    std::istringstream in(text);
    std::string tok;
    sim::Time unit = sim::kNs, now = 0;
    bool defs = true;
    auto record = [&](const std::string& id, const std::string& value) {
        auto it = namesOf.find(id);
        if (it == namesOf.end()) return;
        for (const std::string& n : it->second) dump.vars[n].push_back({now, value});
    };
    while (in >> tok) {
        if (defs) {
            if (tok == "$timescale") {
                std::string ts, more;
                in >> ts;
                // The number and its unit may be one token or two: "10 us" is joined to "10us",
                // giving a unit of 10 * kUs. Times are in picoseconds, so for "ps" the number
                // itself is the unit.
                if (ts != "$end" && std::isdigit(static_cast<unsigned char>(ts.back())) && in >> more)
                    ts += more;
                sim::Time mult = std::strtoull(ts.c_str(), nullptr, 10);
                if (ts.find("ps") != std::string::npos) unit = mult;
                else if (ts.find("ns") != std::string::npos) unit = mult * sim::kNs;
                else if (ts.find("us") != std::string::npos) unit = mult * sim::kUs;
                else if (ts.find("ms") != std::string::npos) unit = mult * sim::kMs;
                while (in >> tok && tok != "$end") {}
            } else if (tok == "$scope") {
                std::string kind, name;
                in >> kind >> name;
                scopes.push_back(name);
                while (in >> tok && tok != "$end") {}
            } else if (tok == "$upscope") {
                if (!scopes.empty()) scopes.pop_back();
                while (in >> tok && tok != "$end") {}
            } else if (tok == "$var") {
                std::string kind, width, id, name;
                in >> kind >> width >> id >> name;
                std::string full;
                // Starting at 1 leaves out the top scope: a variable `left` in scopes `top` and
                // `led` becomes "led.left".
                for (std::size_t i = 1; i < scopes.size(); ++i) full += scopes[i] + ".";
                namesOf[id].push_back(full + name);
                // Indexing creates the entry, so a variable that never changes is still found,
                // with an empty list.
                dump.vars[full + name];
                while (in >> tok && tok != "$end") {}
            } else if (tok == "$enddefinitions") {
                while (in >> tok && tok != "$end") {}
                defs = false;
            } else if (tok[0] == '$') {
                while (in >> tok && tok != "$end") {}
            }
            continue;
        }
        if (tok[0] == '#') {
            // Stamps count in units of the timescale: "#15" at 10 ns is 150 ns.
            now = std::strtoull(tok.c_str() + 1, nullptr, 10) * unit;
        } else if (tok[0] == 'b' || tok[0] == 'B' || tok[0] == 'r') {
            // Vectors and reals put a space between value and id ("b1010 !"), while the scalars
            // below join them ("1!").
            std::string id;
            in >> id;
            record(id, tok.substr(1));
        } else if (tok[0] == '0' || tok[0] == '1' || tok[0] == 'x' || tok[0] == 'z') {
            record(tok.substr(1), tok.substr(0, 1));
        } else if (tok == "$dumpvars" || tok == "$end" || tok == "$dumpall") {
        } else if (tok[0] == '$') {
            // Other sections, such as comments, are skipped to their $end. $dumpvars and $dumpall
            // lose only their keywords, so the values between them are recorded at the current
            // time.
            while (in >> tok && tok != "$end") {}
        } else {
            dump.error = "unexpected '" + tok + "'";
            return dump;
        }
    }
    dump.ok = !defs;
    if (defs) dump.error = "no $enddefinitions";
    return dump;
}

std::vector<sim::Time> edges(const VcdDump& dump, const std::string& name, sim::Time from,
                             const char* value) {
    std::vector<sim::Time> out;
    auto it = dump.vars.find(name);
    if (it == dump.vars.end()) return out;
    const std::string* last = nullptr;
    for (const VcdChange& c : it->second) {
        // The first record only sets the value to compare with. For 0 at 0, 1 at 5, 1 at 7 and 0
        // at 9 the edges are 5 and 9, or just 5 when `value` is "1"; with `from` at 5, only 9
        // remains.
        bool changed = last && *last != c.value;
        if (changed && c.time > from && (!value || c.value == value)) out.push_back(c.time);
        // Updated for changes up to `from` too, so that the first one after it is compared with
        // the value really held then.
        last = &c.value;
    }
    return out;
}

void pressKey(sim::Board& board, int key, sim::Time hold, sim::Time after) {
    board.keyDown(key);
    // The firmware runs only while simulated time advances, so it could not see the key down
    // without this step.
    board.runFor(hold);
    board.keyUp(key);
    board.runFor(after);
}

}  // namespace wb
