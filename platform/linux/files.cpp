#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/local_clock.h"

namespace platform::files {

namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// Nanoseconds since 1970 as whole seconds and 0..999999999 nanoseconds
// (rounded down, also before 1970).
void split_unix_ns(std::int64_t unix_ns, std::int64_t* sec, std::int64_t* ns) {
    *sec = unix_ns / 1000000000LL;
    *ns = unix_ns % 1000000000LL;
    if (*ns < 0) {
        *ns += 1000000000LL;
        --*sec;
    }
}

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

// Pattern tokens after the search's own translation of "*", "?" and ".".
enum tok_kind : unsigned char { t_lit, t_star, t_dos_star, t_dos_qm, t_dos_dot };
struct tok {
    tok_kind kind;
    char ch;
};

std::vector<tok> translate(std::string_view w) {
    std::vector<tok> out;
    out.reserve(w.size());
    for (std::size_t i = 0; i < w.size(); ++i) {
        const char c = w[i];
        const char nx = i + 1 < w.size() ? w[i + 1] : '\0';
        const bool at_end = i + 1 == w.size();
        if (c == '?')
            out.push_back({t_dos_qm, c});
        else if (c == '*')
            out.push_back({nx == '.' ? t_dos_star : t_star, c});
        else if (c == '.' && (at_end || nx == '*' || nx == '?'))
            out.push_back({t_dos_dot, c});
        else
            out.push_back({t_lit, fold(c)});
    }
    return out;
}

class matcher {
public:
    matcher(const std::vector<tok>& p, std::string_view n)
        : p_(p), n_(n), memo_((p.size() + 1) * (n.size() + 1), 0) {
        const auto d = n.rfind('.');
        last_dot_ = d == std::string_view::npos ? n.size() : d;
    }
    bool run() { return at(0, 0); }

private:
    bool at(std::size_t pi, std::size_t ni) {
        unsigned char& m = memo_[pi * (n_.size() + 1) + ni];
        if (m) return m == 2;
        const bool r = eval(pi, ni);
        m = r ? 2 : 1;
        return r;
    }
    bool eval(std::size_t pi, std::size_t ni) {
        const std::size_t nn = n_.size();
        if (pi == p_.size()) return ni == nn;
        const tok& t = p_[pi];
        switch (t.kind) {
        case t_star:
            return at(pi + 1, ni) || (ni < nn && at(pi, ni + 1));
        case t_dos_star:
            // May take any character but the name's last dot.
            return at(pi + 1, ni) || (ni < nn && ni != last_dot_ && at(pi, ni + 1));
        case t_dos_qm:
            if (ni < nn && n_[ni] != '.') return at(pi + 1, ni + 1);
            {
                std::size_t pj = pi;
                while (pj < p_.size() && p_[pj].kind == t_dos_qm) ++pj;
                return at(pj, ni);
            }
        case t_dos_dot:
            if (ni < nn && n_[ni] == '.') return at(pi + 1, ni + 1);
            return ni == nn && at(pi + 1, ni);
        case t_lit:
            return ni < nn && fold(n_[ni]) == t.ch && at(pi + 1, ni + 1);
        }
        return false;
    }

    const std::vector<tok>& p_;
    std::string_view n_;
    std::vector<unsigned char> memo_;
    std::size_t last_dot_;
};

bool has_wildcard(std::string_view w) { return w.find_first_of("*?") != std::string_view::npos; }

std::string to_slashes(std::string_view path) {
    std::string p(path);
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
}

std::string join(const std::string& base, std::string_view rest) {
    if (base.empty()) return std::string(rest);
    if (base.back() == '/') return base + std::string(rest);
    return base + "/" + std::string(rest);
}

std::int64_t mtime_ns(const struct ::stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

void fill(find_record& r, std::string name, const struct ::stat& st) {
    r.name = std::move(name);
    r.directory = S_ISDIR(st.st_mode);
    r.readonly = (st.st_mode & kWriteBits) == 0;
    r.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    r.write_time = mtime_ns(st);
}

std::string sort_key(const std::string& s) {
    std::string k(s);
    for (char& c : k) c = fold(c);
    return k;
}

bool wants_write(const char* mode) {
    return std::strchr(mode, 'w') || std::strchr(mode, 'a') || std::strchr(mode, '+');
}

bool write_all(int fd, const char* p, std::size_t n) {
    while (n) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

bool wildcard_match(std::string_view wildcard, std::string_view name) {
    const auto toks = translate(wildcard);
    return matcher(toks, name).run();
}

std::string native_path(std::string_view path) {
    std::string p = to_slashes(path);
    struct ::stat st;
    if (p.empty() || ::lstat(p.c_str(), &st) == 0) return p;

    std::string out;
    std::size_t i = 0;
    if (p[0] == '/') {
        out = "/";
        i = 1;
    }
    while (i < p.size()) {
        std::size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        const std::string_view level(p.data() + i, j - i);
        if (level.empty()) {  // "a//b"
            i = j + 1;
            continue;
        }
        std::string cand = join(out, level);
        if (level != "." && level != ".." && ::lstat(cand.c_str(), &st) != 0) {
            std::string best;
            if (DIR* d = ::opendir(out.empty() ? "." : out.c_str())) {
                while (const dirent* e = ::readdir(d)) {
                    const std::string_view n(e->d_name);
                    if (same_folded(n, level) && (best.empty() || n < best)) best.assign(n);
                }
                ::closedir(d);
            }
            if (best.empty()) return join(out, std::string_view(p).substr(i));
            cand = join(out, best);
        }
        out = std::move(cand);
        i = j + 1;
    }
    if (p.back() == '/' && out.back() != '/') out += '/';
    return out;
}

bool search::first(std::string_view pattern, find_record& out) {
    entries_.clear();
    pos_ = 0;
    const std::string p = to_slashes(pattern);
    const auto sep = p.rfind('/');
    std::string folder = sep == std::string::npos ? std::string(".") : p.substr(0, sep);
    if (sep == 0) folder = "/";
    const std::string wild = sep == std::string::npos ? p : p.substr(sep + 1);
    if (wild.empty()) return false;

    if (!has_wildcard(wild)) {
        find_record r;
        if (!stat(p, r)) return false;
        entries_.push_back(std::move(r));
        return next(out);
    }

    const auto toks = translate(wild);
    const std::string nf = native_path(folder);
    DIR* d = ::opendir(nf.c_str());
    if (!d) return false;
    const int dfd = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
        const std::string_view n(e->d_name);
        if (n == "." || n == "..") continue;
        if (!matcher(toks, n).run()) continue;
        struct ::stat st;
        if (::fstatat(dfd, e->d_name, &st, 0) != 0) continue;
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
        find_record r;
        fill(r, std::string(n), st);
        entries_.push_back(std::move(r));
    }
    ::closedir(d);
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(entries_.size());
    for (std::size_t k = 0; k < entries_.size(); ++k) keys.emplace_back(sort_key(entries_[k].name), k);
    std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return entries_[a.second].name < entries_[b.second].name;
    });
    std::vector<find_record> sorted;
    sorted.reserve(entries_.size() + 2);
    if (nf != "/") {
        for (const char* dot : {".", ".."}) {
            struct ::stat st;
            if (matcher(toks, dot).run() && ::stat(join(nf, dot).c_str(), &st) == 0) {
                find_record r;
                fill(r, dot, st);
                sorted.push_back(std::move(r));
            }
        }
    }
    for (const auto& k : keys) sorted.push_back(std::move(entries_[k.second]));
    entries_ = std::move(sorted);
    return next(out);
}

bool search::next(find_record& out) {
    if (pos_ >= entries_.size()) return false;
    out = entries_[pos_++];
    return true;
}

void search::close() {
    entries_.clear();
    pos_ = 0;
}

std::FILE* open(std::string_view path, const char* mode) {
    const std::string np = native_path(path);
    struct ::stat st;
    if (::stat(np.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return nullptr;
        }
        if (wants_write(mode) && (st.st_mode & kWriteBits) == 0) {
            errno = EACCES;
            return nullptr;
        }
    }
    return std::fopen(np.c_str(), mode);
}

bool stat(std::string_view path, find_record& out) {
    const std::string np = native_path(path);
    struct ::stat st;
    if (::stat(np.c_str(), &st) != 0) return false;
    std::string trimmed = np;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const auto sep = trimmed.rfind('/');
    fill(out, sep == std::string::npos ? trimmed : trimmed.substr(sep + 1), st);
    return true;
}

bool exists(std::string_view path, int* error) {
    const std::string np = native_path(path);
    if (::access(np.c_str(), F_OK) == 0) return true;
    if (error) *error = errno;
    return false;
}

bool is_directory(std::string_view path) {
    struct ::stat st;
    return ::stat(native_path(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool make_dir(std::string_view path) { return ::mkdir(native_path(path).c_str(), 0777) == 0; }

bool remove_file(std::string_view path) {
    const std::string np = native_path(path);
    struct ::stat st;
    if (::lstat(np.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (!S_ISLNK(st.st_mode) && (st.st_mode & kWriteBits) == 0) {
        errno = EACCES;
        return false;
    }
    return ::unlink(np.c_str()) == 0;
}

bool copy(std::string_view source, std::string_view target) {
    const std::string ns = native_path(source);
    const std::string nt = native_path(target);
    const int in = ::open(ns.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct ::stat ss;
    if (::fstat(in, &ss) != 0 || !S_ISREG(ss.st_mode)) {
        ::close(in);
        return false;
    }
    struct ::stat ts;
    if (::stat(nt.c_str(), &ts) == 0) {
        const bool same = ts.st_dev == ss.st_dev && ts.st_ino == ss.st_ino;
        if (same || !S_ISREG(ts.st_mode) || (ts.st_mode & kWriteBits) == 0) {
            ::close(in);
            errno = same ? EINVAL : EACCES;
            return false;
        }
    }
    const int out = ::open(nt.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    std::vector<char> buf(1 << 18);
    for (;;) {
        const ssize_t r = ::read(in, buf.data(), buf.size());
        if (r < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (r == 0) break;
        if (!write_all(out, buf.data(), static_cast<std::size_t>(r))) {
            ok = false;
            break;
        }
    }
    if (ok) {
        const struct timespec times[2] = {ss.st_atim, ss.st_mtim};
        ::futimens(out, times);
        ::fchmod(out, ss.st_mode & 07777);
    }
    ::close(in);
    if (::close(out) != 0) ok = false;
    if (!ok) ::unlink(nt.c_str());
    return ok;
}

bool set_readonly(std::string_view path, bool readonly) {
    const std::string np = native_path(path);
    struct ::stat st;
    if (::stat(np.c_str(), &st) != 0) return false;
    const mode_t mode = readonly ? (st.st_mode & ~kWriteBits) : (st.st_mode | S_IWUSR);
    return ::chmod(np.c_str(), mode & 07777) == 0;
}

bool set_write_time(std::string_view path, std::int64_t write_time_ns) {
    const std::string np = native_path(path);
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    std::int64_t sec = 0, ns = 0;
    split_unix_ns(write_time_ns, &sec, &ns);
    times[1].tv_sec = static_cast<time_t>(sec);
    times[1].tv_nsec = static_cast<long>(ns);
    return ::utimensat(AT_FDCWD, np.c_str(), times, 0) == 0;
}

local_stamp local_time(std::int64_t unix_ns) {
    std::int64_t sec = 0, ns = 0;
    split_unix_ns(unix_ns, &sec, &ns);
    platform::local_time t{};
    if (!local_time_at(sec, static_cast<long>(ns), &t)) return {};
    local_stamp s;
    s.year = t.year;
    s.month = t.month;
    s.day = t.day;
    s.hour = t.hour;
    s.minute = t.minute;
    s.second = t.second;
    s.millisecond = t.millisecond;
    return s;
}

}  // namespace platform::files
