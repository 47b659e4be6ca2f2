// Process start with posix_spawn: an argument vector, no shell.
#include "platform/process_start.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <climits>

extern char** environ;

namespace platform {

bool start_program(const std::string& path, const std::vector<std::string>& args) {
    if (path.empty()) return false;
    std::vector<std::string> owned;
    // One extra slot holds the program path, which by convention is the first argument the child
    // sees.
    owned.reserve(args.size() + 1);
    owned.push_back(path);
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(owned.size() + 1);
    for (std::string& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) return false;
    // The child starts with default signal handling and its own session's
    // process group, so a signal aimed at this copy's group does not reach it.
    sigset_t none;
    sigemptyset(&none);
    // Blocked signals are inherited through a program start, so without this the child would keep
    // whatever the calling thread had blocked.
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t all;
    sigfillset(&all);
    // Ignored signals are inherited as well; this returns them to their default action.
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t pid = 0;
    // The path is used as given with no search through PATH, and the child receives this process's
    // environment.
    int rc = posix_spawn(&pid, path.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    return rc == 0;
}

// Blanks separate arguments except inside quotes, and \" stands for a plain quote: the text a "b
// c" \"d gives the three arguments a, b c and "d.
std::vector<std::string> split_arguments(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    bool in_arg = false, quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
            cur.push_back('"');
            in_arg = true;
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
            in_arg = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            // in_arg is false between arguments, so a run of blanks adds no empty ones.
            if (in_arg) out.push_back(cur);
            cur.clear();
            in_arg = false;
        } else {
            cur.push_back(c);
            in_arg = true;
        }
    }
    // The last argument has no blank after it to end it; an unclosed quote also ends here.
    if (in_arg) out.push_back(cur);
    return out;
}

std::string own_program_path() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    // readlink writes no terminator, so the length has to come from n.
    return std::string(buf, static_cast<size_t>(n));
}

}  // namespace platform
