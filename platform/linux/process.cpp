/*
 * Answers questions about the running process from /proc and system calls, such as its private
 * memory, paths and ids, and starts other programs directly. Memory figures are parsed out of the
 * text of /proc/self/status, while the path lookups retry with a larger buffer until the answer
 * fits. System call failures are reported as zero, false or an empty string. split_arguments turns
 * one command line into the kind of vector that start_program takes. The working directory belongs
 * to the whole process, so set_current_dir affects relative paths in every thread.
 */
#include "platform/process.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform {

namespace {
// Value in kB of a "Name:   123 kB" line of /proc/self/status.
bool status_field(std::string_view text, std::string_view name, std::uint64_t& kb) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // The colon must follow the name directly, so a longer field that merely begins with the
        // same letters does not match. The size test comes first and keeps the index in range.
        if (line.size() > name.size() && line.substr(0, name.size()) == name && line[name.size()] == ':') {
            std::uint64_t v = 0;
            bool any = false;
            // Blanks before the number are skipped and the first non-digit after it ends the scan,
            // so "  1234 kB" gives 1234.
            for (char c : line.substr(name.size() + 1)) {
                if (c >= '0' && c <= '9') {
                    v = v * 10 + static_cast<unsigned>(c - '0');
                    any = true;
                } else if (any) {
                    break;
                }
            }
            if (!any) return false;
            kb = v;
            return true;
        }
        pos = end + 1;
    }
    return false;
}
}  // namespace

std::uint64_t private_bytes() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    std::uint64_t anon = 0, swap = 0;
    // RssAnon is required, but a missing VmSwap counts as zero because swap keeps its initial
    // value.
    if (!status_field(text, "RssAnon", anon)) return 0;
    status_field(text, "VmSwap", swap);
    return (anon + swap) * 1024u;
}

std::string program_path() {
    std::vector<char> buf(PATH_MAX);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        // readlink cuts a long target without an error and adds no terminator. A result that fills
        // the buffer may be incomplete, so only a shorter one is accepted.
        if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

std::string program_dir() {
    std::string p = program_path();
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) return {};
    // "/prog" gives "/", while "/opt/app/prog" gives "/opt/app" without a trailing slash.
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

std::string current_dir() {
    std::vector<char> buf(PATH_MAX);
    for (;;) {
        if (::getcwd(buf.data(), buf.size())) return std::string(buf.data());
        // ERANGE is the one error that a larger buffer can cure.
        if (errno != ERANGE) return {};
        buf.resize(buf.size() * 2);
    }
}

bool set_current_dir(const std::string& path) {
    // chdir stops at the first null byte, so a path with one inside would lead to a different,
    // shorter path.
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    return ::chdir(path.c_str()) == 0;
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::uint64_t current_thread_id() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

// Process start with posix_spawn: an argument vector, no shell.
bool start_program(const std::string& path, const std::vector<std::string>& args) {
    if (path.empty()) return false;
    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.push_back(path);
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(owned.size() + 1);
    // These pointers lead into the strings of owned, so owned must be complete by now and stay
    // unchanged until the spawn.
    for (std::string& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) return false;
    // The child starts with default signal handling in a process group of its own,
    // so a signal aimed at this copy's group does not reach it.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    // Group 0 makes the child's own pid its group id; the setting counts only with
    // POSIX_SPAWN_SETPGROUP among the flags.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, path.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    return rc == 0;
}

std::vector<std::string> split_arguments(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    bool in_arg = false, quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Only a backslash before a quote is an escape; elsewhere it is kept, so C:\dir passes
        // unchanged.
        if (c == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
            cur.push_back('"');
            in_arg = true;
            ++i;
        } else if (c == '"') {
            // Quotes are dropped but mark an argument as begun, so "" yields an empty argument and
            // a"b c"d yields ab cd.
            quoted = !quoted;
            in_arg = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (in_arg) out.push_back(cur);
            cur.clear();
            in_arg = false;
        } else {
            cur.push_back(c);
            in_arg = true;
        }
    }
    if (in_arg) out.push_back(cur);
    return out;
}

}  // namespace platform
