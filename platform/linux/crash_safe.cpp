// The crash guard's signal-safe helpers and the facts taken at install.
#include <arpa/inet.h>
#include <cerrno>
#include <cpuid.h>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "platform/linux/crash_internal.h"

namespace platform::crash {

namespace detail {

// Wraps system calls for use inside a crash handler and holds g_facts, values gathered ahead of
// time. prepare() has to run before a fault, since it uses library functions such as localtime_r()
// and snprintf() that a handler cannot rely on. Later local_now() reads the stored UTC offset, and
// the dump writer reads the processor and system fields; before prepare() they see only initial
// values. host_name() and host_ipv4_addresses() build strings on the heap and belong outside a
// handler.
pid_t this_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

std::size_t text_length(const char* s) {
    std::size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// Goes on after short writes and interrupted calls, but gives up silently on other errors. A
// caller that needs the outcome must write by itself, as copy_file_new() does.
void write_all(int fd, const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

void sleep_ms(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    // nanosleep() stores the time left back into ts, so an interrupted sleep resumes with the
    // remainder and does not start over.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

std::int64_t monotonic_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Leaves p at the first character that is not a digit, so the caller can step over a separator.
// Text without digits gives 0, and p stays put.
std::uint32_t parse_number(const char*& p) {
    std::uint32_t v = 0;
    while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<std::uint32_t>(*p++ - '0');
    return v;
}

// Reads until end of file or a full buffer, since /proc files may arrive in pieces. No null is
// added. A result equal to size may mean that the file was cut, and 0 stands for both an empty
// file and a failed open.
std::size_t slurp(const char* path, char* buf, std::size_t size) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::size_t n = 0;
    while (n < size) {
        const ssize_t r = ::read(fd, buf + n, size - n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        n += static_cast<std::size_t>(r);
    }
    ::close(fd);
    return n;
}

void* map_zeroed(std::size_t bytes) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void unmap(void* p, std::size_t bytes) {
    if (p) ::munmap(p, bytes);
}

prepared_facts g_facts;

void take_facts() {
    // Collected in a local copy and stored in one assignment at the end. A query that fails leaves
    // its fields at their defaults.
    prepared_facts f;
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    if (::localtime_r(&now, &tm)) f.utc_offset = tm.tm_gmtoff;

    const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    // Clamped to 1..255 to fit the single byte of the system info record.
    f.processors = static_cast<std::uint8_t>(cpus < 1 ? 1 : (cpus > 255 ? 255 : cpus));

    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(0, &a, &b, &c, &d)) {
        // CPUID leaf 0 spreads the vendor text over ebx, edx, ecx in that order, so c comes last.
        f.vendor[0] = b;
        f.vendor[1] = d;
        f.vendor[2] = c;
    }
    if (__get_cpuid(1, &a, &b, &c, &d)) {
        f.cpu_version = a;
        f.cpu_features = d;
        // For the signature 0x906EA the family is 6 and the base model 0xE; the extended model 9
        // makes it 0x9E. With stepping 0xA the revision becomes 0x9E0A.
        unsigned family = (a >> 8) & 0xF, model = (a >> 4) & 0xF;
        if (family == 0xF) family += (a >> 20) & 0xFF;
        if (family >= 6) model += ((a >> 16) & 0xF) << 4;
        f.processor_level = static_cast<std::uint16_t>(family);
        f.processor_revision = static_cast<std::uint16_t>((model << 8) | (a & 0xF));
    }
    if (__get_cpuid(0x80000001u, &a, &b, &c, &d)) f.cpu_amd_features = d;

    utsname u{};
    if (::uname(&u) == 0) {
        const char* p = u.release;
        // Release "6.8.0-45" gives 6, 8 and 0; whatever follows the third number is ignored.
        f.os_major = parse_number(p);
        if (*p == '.') ++p;
        f.os_minor = parse_number(p);
        if (*p == '.') ++p;
        f.os_build = parse_number(p);
        std::snprintf(f.os_text, sizeof f.os_text, "%s %s %s %s", u.sysname, u.release, u.version, u.machine);
    }
    g_facts = f;
}

}  // namespace detail

using namespace detail;

void prepare() { take_facts(); }

create_result copy_file_new(const char* from, const char* to) {
    const int in = ::open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return create_result::failed;
    // O_EXCL makes creation and the existence test one step, so an existing target is reported and
    // left untouched.
    const int out = ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        const create_result r = errno == EEXIST ? create_result::exists : create_result::failed;
        ::close(in);
        return r;
    }
    char buf[16 * 1024];  // on the handler's stack: the alternate stack has room
    bool ok = true;
    for (;;) {
        const ssize_t r = ::read(in, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) ok = false;
        if (r <= 0) break;
        std::size_t done = 0;
        // A write may take less than was read, so the rest of the block is offered again before
        // the next read.
        while (done < static_cast<std::size_t>(r)) {
            const ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(r) - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += static_cast<std::size_t>(w);
        }
        if (!ok) break;
    }
    ::close(in);
    ::close(out);
    return ok ? create_result::created : create_result::failed;
}

bool file_exists(const char* path) { return ::access(path, F_OK) == 0; }

bool spawn(const char* const* argv) {
    if (!argv || !argv[0]) return false;
    // Unlike fork(), _Fork() runs no atfork handlers and may be called from a signal handler.
    const pid_t pid = ::_Fork();
    if (pid < 0) return false;
    if (pid == 0) {
        sigset_t none;
        // The signal mask survives execv(), so without this the new program would inherit signals
        // blocked in the handler. Descriptors from 3 up are closed; standard input, output and
        // error are passed on.
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::close_range(3, ~0u, 0);
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    // Tells only that the child process was made. A failing execv() shows up as the child's exit
    // status 127.
    return true;
}

void print(const char* text) { write_all(1, text, text_length(text)); }

civil_time local_now() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // Uses the offset stored by take_facts(), so a daylight saving change after that is not
    // followed.
    std::int64_t t = static_cast<std::int64_t>(ts.tv_sec) + g_facts.utc_offset;
    std::int64_t days = t / 86400;
    std::int64_t secs = t % 86400;
    // Division rounds toward zero, so times before 1970 need a step down: t = -1 gives day -1 and
    // second 86399.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    days += 719468;
    // Counts in 400-year eras of 146097 days, with years starting in March so that the leap day
    // comes last. Day 0 becomes 719468: era 4, doe 135080, yoe 369, doy 306, mp 10, which gives 1
    // January 1970.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    civil_time c;
    c.year = static_cast<int>(year);
    c.month = static_cast<int>(month);
    c.day = static_cast<int>(day);
    c.hour = static_cast<int>(secs / 3600);
    c.minute = static_cast<int>(secs / 60 % 60);
    c.second = static_cast<int>(secs % 60);
    return c;
}

bool host_name(std::string& out) {
    char buf[256] = {};
    // The last byte is held back, so the zeroed buffer stays terminated even if the name is cut.
    if (::gethostname(buf, sizeof buf - 1) != 0) return false;
    out = buf;
    return true;
}

bool host_ipv4_addresses(const std::string& name, std::vector<std::string>& out) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Fixing the socket type keeps getaddrinfo() from listing an address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) return false;
    // out is cleared only after a successful lookup; a failed one leaves its old content.
    out.clear();
    for (addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family != AF_INET || !a->ai_addr) continue;
        char text[INET_ADDRSTRLEN] = {};
        const sockaddr_in* sin = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        if (::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) out.emplace_back(text);
    }
    ::freeaddrinfo(list);
    return !out.empty();
}

void write_to_address_zero() {
    // The store itself is the fault; "memory" keeps earlier stores before it.
    asm volatile("movl $7, 0x0" ::: "memory");
}

}  // namespace platform::crash
