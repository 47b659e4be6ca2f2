#include "platform/files.h"

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include "platform/gbk_name.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/local_clock.h"

namespace platform::files {

namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

using gbk::fold_ascii;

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

// Pattern tokens after the search's own translation of "*", "?" and ".".
// A literal is one character: an ASCII letter folded, or both bytes of a GBK
// character as they stand.
enum tok_kind : unsigned char { t_lit, t_star, t_dos_star, t_dos_qm, t_dos_dot };
struct tok {
    tok_kind kind;
    unsigned char len;  // bytes of a literal: 1 or 2
    char ch[2];
};

std::vector<tok> translate(std::string_view w) {
    std::vector<tok> out;
    out.reserve(w.size());
    for (std::size_t i = 0; i < w.size();) {
        const std::size_t len = gbk::char_length(w, i);
        if (len == 2) {
            out.push_back({t_lit, 2, {w[i], w[i + 1]}});
            i += 2;
            continue;
        }
        const char c = w[i];
        const char nx = i + 1 < w.size() ? w[i + 1] : '\0';
        const bool at_end = i + 1 == w.size();
        if (c == '?')
            out.push_back({t_dos_qm, 1, {c, 0}});
        else if (c == '*')
            out.push_back({nx == '.' ? t_dos_star : t_star, 1, {c, 0}});
        else if (c == '.' && (at_end || nx == '*' || nx == '?'))
            out.push_back({t_dos_dot, 1, {c, 0}});
        else
            out.push_back({t_lit, 1, {fold_ascii(c), 0}});
        ++i;
    }
    return out;
}

// Matches over characters, so "?" takes a whole GBK character and no
// literal lands on the second byte of one.
class matcher {
public:
    matcher(const std::vector<tok>& p, std::string_view n) : p_(p), n_(n) {
        for (std::size_t i = 0; i < n.size(); i += gbk::char_length(n, i)) starts_.push_back(i);
        starts_.push_back(n.size());
        nc_ = starts_.size() - 1;
        last_dot_ = nc_;
        for (std::size_t k = 0; k < nc_; ++k)
            if (len(k) == 1 && n_[starts_[k]] == '.') last_dot_ = k;
        memo_.assign((p.size() + 1) * (nc_ + 1), 0);
    }
    bool run() { return at(0, 0); }

private:
    std::size_t len(std::size_t k) const { return starts_[k + 1] - starts_[k]; }
    bool is_dot(std::size_t k) const { return k < nc_ && len(k) == 1 && n_[starts_[k]] == '.'; }

    bool at(std::size_t pi, std::size_t ni) {
        unsigned char& m = memo_[pi * (nc_ + 1) + ni];
        if (m) return m == 2;
        const bool r = eval(pi, ni);
        m = r ? 2 : 1;
        return r;
    }
    bool eval(std::size_t pi, std::size_t ni) {
        const std::size_t nn = nc_;
        if (pi == p_.size()) return ni == nn;
        const tok& t = p_[pi];
        switch (t.kind) {
        case t_star:
            return at(pi + 1, ni) || (ni < nn && at(pi, ni + 1));
        case t_dos_star:
            // May take any character but the name's last dot.
            return at(pi + 1, ni) || (ni < nn && ni != last_dot_ && at(pi, ni + 1));
        case t_dos_qm:
            if (ni < nn && !is_dot(ni)) return at(pi + 1, ni + 1);
            {
                std::size_t pj = pi;
                while (pj < p_.size() && p_[pj].kind == t_dos_qm) ++pj;
                return at(pj, ni);
            }
        case t_dos_dot:
            if (is_dot(ni)) return at(pi + 1, ni + 1);
            return ni == nn && at(pi + 1, ni);
        case t_lit: {
            if (ni >= nn || len(ni) != t.len) return false;
            const char* c = n_.data() + starts_[ni];
            const bool same = t.len == 1 ? fold_ascii(c[0]) == t.ch[0] : (c[0] == t.ch[0] && c[1] == t.ch[1]);
            return same && at(pi + 1, ni + 1);
        }
        }
        return false;
    }

    const std::vector<tok>& p_;
    std::string_view n_;
    std::vector<std::size_t> starts_;  // byte offset of each character, then the end
    std::size_t nc_ = 0;               // characters in the name
    std::vector<unsigned char> memo_;
    std::size_t last_dot_ = 0;
};

bool has_wildcard(std::string_view w) { return w.find_first_of("*?") != std::string_view::npos; }

// '\' to '/', except where it is the second byte of a GBK character.
std::string to_slashes(std::string_view path) {
    std::string p(path);
    gbk::replace(p, '\\', '/');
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
    gbk::lower(k);
    return k;
}

// Case-folded listings of the folders where a name was missing under its
// exact spelling. Every miss used to read the whole folder; now it costs one
// stat of the folder, whose identity and change times say whether the listing
// still holds: creating, deleting or renaming an entry moves the folder's
// modification and change times, so files that appear at run time (downloads)
// are seen by the next lookup.
//
// File systems stamp those times from a coarse clock (a few milliseconds, two
// seconds on FAT), so an entry made in the same tick as the listing could
// leave them unchanged. A listing is therefore kept only once the folder's
// modification time lies kQuietNs in the past; a folder changed more recently
// (or stamped in the future) is read again on every miss until it settles.
// Only the modification time needs to be old: an entry made later sets it to
// the present, away from the stored value, and the change time is compared
// as well, which catches a modification time set back by hand.
class listing_cache {
public:
    // Never destroyed: lookups made while the process exits (logs closing
    // from exit handlers) still find it.
    static listing_cache& instance() {
        static listing_cache* c = new listing_cache;
        return *c;
    }

    // The real name in folder dir ("" for the current folder), described by
    // dst from a stat taken just before, that matches level without case:
    // level itself when it is there, else the smallest byte string of those
    // that match. False when none does.
    bool find(const std::string& dir, const struct ::stat& dst, std::string_view level, std::string& real) {
        std::string key(level);
        gbk::lower(key);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto it = folders_.find(dir);
            if (it != folders_.end()) {
                if (it->second.same_state(dst)) return it->second.lookup(key, level, real);
                folders_.erase(it);
            }
        }
        listing l;
        l.dev = dst.st_dev;
        l.ino = dst.st_ino;
        l.mtime = dst.st_mtim;
        l.ctime = dst.st_ctim;
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        const bool settled = ns_of(now) - ns_of(dst.st_mtim) >= kQuietNs;
        DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
        if (!d) return false;
        std::string folded;
        while (const dirent* e = ::readdir(d)) {
            const std::string_view n(e->d_name);
            if (n == "." || n == "..") continue;
            folded.assign(n);
            gbk::lower(folded);
            l.names[folded].emplace_back(n);
        }
        ::closedir(d);
        for (auto& [k, spellings] : l.names) std::sort(spellings.begin(), spellings.end());
        const bool found = l.lookup(key, level, real);
        if (settled) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (folders_.size() >= kMaxFolders) folders_.clear();
            folders_.insert_or_assign(dir, std::move(l));
        }
        return found;
    }

private:
    static constexpr std::int64_t kQuietNs = 2'000'000'000;
    static constexpr std::size_t kMaxFolders = 256;

    static std::int64_t ns_of(const struct timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
    }

    struct listing {
        dev_t dev = 0;
        ino_t ino = 0;
        struct timespec mtime {};
        struct timespec ctime {};
        // folded name -> the real names that fold to it, sorted (nearly always one)
        std::unordered_map<std::string, std::vector<std::string>> names;

        bool same_state(const struct ::stat& st) const {
            return st.st_dev == dev && st.st_ino == ino && st.st_mtim.tv_sec == mtime.tv_sec &&
                   st.st_mtim.tv_nsec == mtime.tv_nsec && st.st_ctim.tv_sec == ctime.tv_sec &&
                   st.st_ctim.tv_nsec == ctime.tv_nsec;
        }
        bool lookup(const std::string& key, std::string_view level, std::string& real) const {
            const auto it = names.find(key);
            if (it == names.end()) return false;
            const auto& v = it->second;
            const auto exact = std::find(v.begin(), v.end(), level);
            real = exact != v.end() ? *exact : v.front();
            return true;
        }
    };

    std::mutex mutex_;
    std::unordered_map<std::string, listing> folders_;
};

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

namespace {

// native_path; *missing tells that some level was found under no spelling.
//
// The deepest folder that exists under the spelling given is found from the
// parent upward (where a name is missing, the missing part is usually short),
// then the levels below it are taken from the cached listings, one stat of
// each folder apiece. Levels are split at every '/': no GBK second byte can
// be one, and the OS splits there whatever precedes it.
std::string resolve(std::string_view path, bool* missing) {
    *missing = false;
    std::string p = to_slashes(path);
    struct ::stat st;
    if (p.empty() || ::lstat(p.c_str(), &st) == 0) return p;

    std::string out;     // the folder reached, in its real spelling ("" = current folder)
    std::size_t i = 0;   // where the first level below it starts
    bool have_st = false;
    std::size_t cut = p.size();
    while (cut > 0 && p[cut - 1] == '/') --cut;
    while (cut > 0) {
        const std::size_t sep = p.find_last_of('/', cut - 1);
        if (sep == std::string::npos) break;  // relative: below the current folder
        std::size_t e = sep;
        while (e > 0 && p[e - 1] == '/') --e;  // "a//b"
        i = sep + 1;
        if (e == 0) {
            out = "/";
            break;
        }
        const std::string prefix = p.substr(0, e);
        if (::stat(prefix.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return p;  // a file in the way: the OS call reports it
            out = prefix;
            have_st = true;
            break;
        }
        cut = e;
        i = 0;
    }
    if (!have_st && ::stat(out.empty() ? "." : out.c_str(), &st) != 0) return p;

    while (i < p.size()) {
        std::size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        const std::string_view level(p.data() + i, j - i);
        i = j + 1;
        if (level.empty()) continue;
        std::string real;
        if (level == "." || level == "..") {
            real.assign(level);
        } else if (!listing_cache::instance().find(out, st, level, real)) {
            *missing = true;
            return join(out, std::string_view(p).substr(j - level.size()));
        }
        out = join(out, real);
        if (i < p.size() && (::stat(out.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
            return join(out, std::string_view(p).substr(i));
    }
    if (p.back() == '/' && out.back() != '/') out += '/';
    return out;
}

}  // namespace

std::string native_path(std::string_view path) {
    bool missing;
    return resolve(path, &missing);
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
    bool missing;
    const std::string np = resolve(path, &missing);
    if (missing && !wants_write(mode)) {  // the probe for a loose file: answered without more calls
        errno = ENOENT;
        return nullptr;
    }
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

bool resolve_links(std::string_view path, resolved_path& out) {
    const std::string np = native_path(path);
    char* real = ::realpath(np.c_str(), nullptr);
    if (!real) return false;
    out.path = real;
    std::free(real);
    struct ::stat st;
    if (::stat(out.path.c_str(), &st) != 0) return false;
    out.regular = S_ISREG(st.st_mode);
    out.executable = (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
    return true;
}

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

bool set_executable(std::string_view path) {
    const std::string np = native_path(path);
    struct ::stat st;
    if (::stat(np.c_str(), &st) != 0) return false;
    mode_t mode = st.st_mode | S_IXUSR;
    if (mode & S_IRGRP) mode |= S_IXGRP;
    if (mode & S_IROTH) mode |= S_IXOTH;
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
