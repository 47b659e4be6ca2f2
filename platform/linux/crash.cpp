/*
 * Reports fatal signals to an installed filter and writes a minidump of the running process from
 * inside it. set_unhandled_filter gathers system facts and installs the handlers; on a fault the
 * first thread to arrive runs the filter, and the process then ends by the same signal.
 * write_minidump stops the other threads with a signal of its own, writes registers and stacks
 * while they stand still, lets them go, and adds the remaining streams. Header and directory are
 * filled in last, when the positions are known. The output state and tables are static and shared,
 * so one dump runs at a time.
 */
#include "platform/crash.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cpuid.h>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/ucontext.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>
#include <utility>

// Everything below that a handler reaches works on fixed, zero-initialised
// buffers and plain system calls.

namespace platform::crash {

namespace {

// ---------------------------------------------------------------- basics

pid_t this_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

std::size_t text_length(const char* s) {
    std::size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// Repeats short and interrupted writes; any other failure ends it without a report to the caller.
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
    // 1500 ms becomes 1 s and 500000000 ns. nanosleep puts the time left back into ts, so an
    // interrupted sleep continues instead of starting over.
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Uses the monotonic clock, so setting the system time cannot stretch or cut the capture deadline.
std::int64_t monotonic_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// ------------------------------------------------ facts taken at install

struct prepared_facts {
    long utc_offset = 0;  // seconds east of UTC
    std::uint16_t processor_level = 0;
    std::uint16_t processor_revision = 0;
    std::uint8_t processors = 1;
    std::uint32_t os_major = 0, os_minor = 0, os_build = 0;
    char os_text[512] = {};
    std::uint32_t vendor[3] = {};
    std::uint32_t cpu_version = 0, cpu_features = 0, cpu_amd_features = 0;
};
// Filled outside the handlers, because localtime_r and snprintf are not async-signal-safe. The
// dump and local_now only read it.
prepared_facts g_facts;
// Stays 0 until set_unhandled_filter has chosen the signal; capture_threads sends nothing while it
// is 0.
int g_capture_signal = 0;

// Moves p past the digits it reads and stops at the first other character; without a digit the
// result is 0.
std::uint32_t parse_number(const char*& p) {
    std::uint32_t v = 0;
    while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<std::uint32_t>(*p++ - '0');
    return v;
}

void take_facts() {
    prepared_facts f;
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    // The offset is that of this moment. A later change to or from summer time shows only after
    // the facts are taken again.
    if (::localtime_r(&now, &tm)) f.utc_offset = tm.tm_gmtoff;

    const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    // The dump field is one byte: 300 processors are stored as 255, and a failed query (-1) as 1.
    f.processors = static_cast<std::uint8_t>(cpus < 1 ? 1 : (cpus > 255 ? 255 : cpus));

    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(0, &a, &b, &c, &d)) {
        // CPUID leaf 0 spells the vendor text in the order EBX, EDX, ECX, hence the swapped
        // registers.
        f.vendor[0] = b;
        f.vendor[1] = d;
        f.vendor[2] = c;
    }
    if (__get_cpuid(1, &a, &b, &c, &d)) {
        f.cpu_version = a;
        f.cpu_features = d;
        unsigned family = (a >> 8) & 0xF, model = (a >> 4) & 0xF;
        // The extended family counts only when the base family is 15, the extended model from
        // family 6 on. Example: 0x000906EA gives family 6 and model 0x9E, and with stepping 0xA
        // the revision becomes 0x9E0A.
        if (family == 0xF) family += (a >> 20) & 0xFF;
        if (family >= 6) model += ((a >> 16) & 0xF) << 4;
        f.processor_level = static_cast<std::uint16_t>(family);
        f.processor_revision = static_cast<std::uint16_t>((model << 8) | (a & 0xF));
    }
    if (__get_cpuid(0x80000001u, &a, &b, &c, &d)) f.cpu_amd_features = d;

    utsname u{};
    if (::uname(&u) == 0) {
        // A release such as "6.8.0-45" gives 6, 8 and 0; what follows the third number is kept
        // only in os_text.
        const char* p = u.release;
        f.os_major = parse_number(p);
        if (*p == '.') ++p;
        f.os_minor = parse_number(p);
        if (*p == '.') ++p;
        f.os_build = parse_number(p);
        std::snprintf(f.os_text, sizeof f.os_text, "%s %s %s %s", u.sysname, u.release, u.version, u.machine);
    }
    // Assigned as a whole at the end, so a field whose query failed holds its default and not an
    // older value.
    g_facts = f;
}

// ------------------------------------------------------------ output file

constexpr std::size_t k_out_buffer = 64 * 1024;

// pos counts the bytes handed in, including the `used` bytes still in buf, so it is the offset at
// which the next byte will land even before a flush.
struct out_file {
    int fd = -1;
    std::uint64_t pos = 0;  // file offset of the next byte
    std::size_t used = 0;
    bool failed = false;
    unsigned char buf[k_out_buffer];
};
// Static because of its 64 KiB buffer: the handler's stack is limited and a crashed heap cannot be
// relied on.
out_file g_out;

void out_flush() {
    if (g_out.used == 0) return;
    const unsigned char* p = g_out.buf;
    std::size_t n = g_out.used;
    while (n > 0) {
        const ssize_t w = ::write(g_out.fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // The failure is remembered and the buffer emptied all the same, so later output goes
            // on and write_minidump answers failed at the end.
            g_out.failed = true;
            break;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    g_out.used = 0;
}

// Fills the buffer piece by piece. With 65530 bytes in use, 10 more go in as 6, then a flush, then
// 4.
void out_bytes(const void* data, std::size_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    g_out.pos += n;
    while (n > 0) {
        if (g_out.used == k_out_buffer) out_flush();
        std::size_t take = k_out_buffer - g_out.used;
        if (take > n) take = n;
        std::memcpy(g_out.buf + g_out.used, p, take);
        g_out.used += take;
        p += take;
        n -= take;
    }
}

void out_zeros(std::size_t n) {
    static const unsigned char zeros[256] = {};
    while (n > 0) {
        const std::size_t take = n < sizeof zeros ? n : sizeof zeros;
        out_bytes(zeros, take);
        n -= take;
    }
}

void out_u8(std::uint8_t v) { out_bytes(&v, 1); }
// Numbers are written low byte first: 0x1234 becomes 34 12. The 32-bit and 64-bit forms follow the
// same order.
void out_u16(std::uint16_t v) {
    const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    out_bytes(b, 2);
}
void out_u32(std::uint32_t v) {
    unsigned char b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    out_bytes(b, 4);
}
void out_u64(std::uint64_t v) {
    unsigned char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    out_bytes(b, 8);
}

// Pads with zeros up to the next multiple of `to`: at position 70 with 16 it writes 10 bytes, at
// 80 none.
void out_align(std::size_t to) {
    while (g_out.pos % to) out_u8(0);
}

// Positions in a minidump are 32-bit offsets from the start of the file, so the current offset
// serves as the address of the next record.
std::uint32_t out_rva() { return static_cast<std::uint32_t>(g_out.pos); }

// Copies process memory into the file. The kernel reads the source, so a
// page that is not readable fails with EFAULT instead of faulting here; such
// pages are written as zeros.
void out_memory(std::uint64_t address, std::size_t n) {
    // The memory goes straight to the descriptor, past the buffer. Without this flush it would
    // land in front of bytes handed in earlier.
    out_flush();
    g_out.pos += n;
    while (n > 0) {
        // Works page by page, so an unreadable page costs only its own bytes. From 0x1FF0 the
        // first piece is 16 bytes, up to 0x2000.
        const std::uint64_t page_end = (address | 0xFFFu) + 1;
        std::size_t take = static_cast<std::size_t>(page_end - address);
        if (take > n) take = n;
        const unsigned char* src = reinterpret_cast<const unsigned char*>(static_cast<std::uintptr_t>(address));
        std::size_t done = 0;
        while (done < take) {
            // The raw call: a checking write wrapper must not look at the bytes.
            const long w = ::syscall(SYS_write, g_out.fd, src + done, take - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            done += static_cast<std::size_t>(w);
        }
        // The rest of the page is filled with zeros, because pos has already counted it and later
        // positions depend on that.
        if (done < take) {
            static const unsigned char zeros[4096] = {};
            write_all(g_out.fd, zeros, take - done);
        }
        address += take;
        n -= take;
    }
}

// Overwrites bytes already written (the header and directory at the end).
void out_patch(std::uint64_t offset, const unsigned char* data, std::size_t n) {
    // Buffered bytes belong at the old file position, so they must leave before the seek.
    // Afterwards the position returns to pos for further output.
    out_flush();
    if (::lseek(g_out.fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        g_out.failed = true;
        return;
    }
    write_all(g_out.fd, data, n);
    ::lseek(g_out.fd, static_cast<off_t>(g_out.pos), SEEK_SET);
}

// le32 and le64 store into a memory block, used for the header that is patched in as one piece.
void le32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void le64(unsigned char* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
// The get functions join single bytes, so p needs no alignment; ELF headers, notes and directory
// entries are read this way.
std::uint16_t get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t get32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t get64(const unsigned char* p) {
    return static_cast<std::uint64_t>(get32(p)) | (static_cast<std::uint64_t>(get32(p + 4)) << 32);
}

// Reads a whole small file (under /proc) into a buffer; returns the length.
std::size_t slurp(const char* path, char* buf, std::size_t size) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::size_t n = 0;
    // One read of a /proc file may return only a part, so it reads on to the end. No null is
    // added, and a result equal to size means the text may be cut.
    while (n < size) {
        const ssize_t r = ::read(fd, buf + n, size - n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        n += static_cast<std::size_t>(r);
    }
    ::close(fd);
    return n;
}

// ------------------------------------------------------------- mappings

constexpr std::size_t k_maps_text = 2 * 1024 * 1024;
constexpr std::size_t k_max_maps = 16384;

// Covers start up to but not including end. The path is a piece of g_maps_text without a null; its
// length is 0 for a mapping without a name.
struct mapping {
    std::uint64_t start, end, offset;
    bool readable;
    std::uint32_t path_at, path_len;  // into g_maps_text
};
char g_maps_text[k_maps_text];
std::size_t g_maps_len = 0;
mapping g_maps[k_max_maps];
std::size_t g_map_count = 0;

// Stops at the first character that is no hex digit, or at end, and leaves p there for the caller
// to test.
std::uint64_t parse_hex(const char*& p, const char* end) {
    std::uint64_t v = 0;
    for (; p < end; ++p) {
        const char c = *p;
        unsigned d;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        else break;
        v = (v << 4) | d;
    }
    return v;
}

// Passes the rest of the current field and the spaces after it, so p stands on the next field or
// at the end.
void skip_field(const char*& p, const char* end) {
    while (p < end && *p != ' ') ++p;
    while (p < end && *p == ' ') ++p;
}

// "start-end perms offset dev inode   path"
void read_maps() {
    g_maps_len = slurp("/proc/self/maps", g_maps_text, k_maps_text);
    // The last line may be incomplete here, and half an address would still parse as a number, so
    // that line is dropped.
    if (g_maps_len == k_maps_text) {  // cut at the last whole line
        while (g_maps_len > 0 && g_maps_text[g_maps_len - 1] != '\n') --g_maps_len;
    }
    g_map_count = 0;
    const char* p = g_maps_text;
    const char* const text_end = g_maps_text + g_maps_len;
    while (p < text_end && g_map_count < k_max_maps) {
        const char* line_end = p;
        while (line_end < text_end && *line_end != '\n') ++line_end;
        // A line "1000-3000 r-xp 2000 08:01 77 /lib/x" gives start 0x1000, end 0x3000, readable,
        // offset 0x2000 and the path /lib/x.
        mapping m{};
        m.start = parse_hex(p, line_end);
        if (p < line_end && *p == '-') ++p;
        m.end = parse_hex(p, line_end);
        while (p < line_end && *p == ' ') ++p;
        m.readable = p < line_end && *p == 'r';
        skip_field(p, line_end);
        m.offset = parse_hex(p, line_end);
        skip_field(p, line_end);
        skip_field(p, line_end);  // device
        skip_field(p, line_end);  // inode
        m.path_at = static_cast<std::uint32_t>(p - g_maps_text);
        // Takes everything up to the end of the line, so a path may contain spaces.
        m.path_len = static_cast<std::uint32_t>(line_end - p);
        if (m.end > m.start) g_maps[g_map_count++] = m;
        p = line_end + 1;
    }
}

// Answers from the table of the last read_maps; null means the address lay in a gap then.
const mapping* mapping_of(std::uint64_t address) {
    for (std::size_t i = 0; i < g_map_count; ++i)
        if (address >= g_maps[i].start && address < g_maps[i].end) return &g_maps[i];
    return nullptr;
}

// A pipe through which the kernel copies memory for read_mapped: a page
// that faults (a mapped file cut short gives SIGBUS) fails with EFAULT.
int g_probe_pipe[2] = {-1, -1};

// Copies process memory that lies wholly inside readable mappings (at most
// 4096 bytes at a time pass the pipe).
bool read_mapped(std::uint64_t address, void* out, std::size_t n) {
    std::uint64_t a = address;
    const std::uint64_t end = address + n;
    // The first test catches a range that wraps past the top of the address space. Without the
    // pipe every read is refused.
    if (end < address || n > 4096 || g_probe_pipe[0] < 0) return false;
    // A range may run across adjoining mappings: it jumps to the end of each, and a gap or an
    // unreadable one refuses the whole read.
    while (a < end) {
        const mapping* m = mapping_of(a);
        if (!m || !m->readable) return false;
        a = m->end;
    }
    const long w = ::syscall(SYS_write, g_probe_pipe[1], static_cast<std::uintptr_t>(address), n);
    if (w < 0) return false;
    std::size_t got = 0;
    // Takes out whatever went in, even after a short write; bytes left behind would turn up in the
    // next read. A short copy then fails the final test.
    while (got < static_cast<std::size_t>(w)) {
        const ssize_t r = ::read(g_probe_pipe[0], static_cast<char*>(out) + got, static_cast<std::size_t>(w) - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return got == n;
}

// Compares bytes of the shared maps text, so both mappings must come from the same read_maps call.
bool same_path(const mapping& a, const mapping& b) {
    return a.path_len == b.path_len && std::memcmp(g_maps_text + a.path_at, g_maps_text + b.path_at, a.path_len) == 0;
}

// ---------------------------------------------------------------- threads

constexpr std::size_t k_max_threads = 1024;
// The thread itself moves its slot from waiting over copying to ready; the dumping thread sets
// gone. Only ready slots reach the dump.
enum slot_state : int { slot_waiting = 0, slot_copying = 1, slot_ready = 2, slot_gone = 3 };

// gregs and fx are written by the thread that owns the slot and may be read once state is ready.
// fx holds the 512-byte FXSAVE image and counts only when has_fx is set.
struct thread_slot {
    pid_t tid;
    std::atomic<int> state;
    greg_t gregs[NGREG];
    unsigned char fx[512];
    bool has_fx;
};
thread_slot g_slots[k_max_threads];
std::size_t g_slot_count = 0;
// Opens the capture and also holds the threads: capture_handler ignores signals while it is 0 and
// stays inside while it is 1.
std::atomic<int> g_capture_active{0};

void copy_context(const ucontext_t* uc, greg_t* gregs, unsigned char* fx, bool& has_fx) {
    std::memcpy(gregs, uc->uc_mcontext.gregs, sizeof(greg_t) * NGREG);
    // The kernel may supply no floating-point state; fx then keeps its old content and has_fx says
    // not to use it.
    has_fx = uc->uc_mcontext.fpregs != nullptr;
    if (has_fx) std::memcpy(fx, uc->uc_mcontext.fpregs, 512);
}

void capture_handler(int, siginfo_t* info, void* context) {
    // The handler can interrupt code that is about to test errno, and its own calls may change it.
    const int saved_errno = errno;
    // Reacts only during a dump and only to a signal from this process; any other one is ignored.
    if (g_capture_active.load(std::memory_order_acquire) && info && info->si_pid == ::getpid()) {
        const pid_t self = this_thread_id();
        for (std::size_t i = 0; i < g_slot_count; ++i) {
            thread_slot& s = g_slots[i];
            if (s.tid != self) continue;
            int expected = slot_waiting;
            // Fails when the dumping thread has already given this slot up as gone. The thread
            // then leaves at once instead of being held.
            if (!s.state.compare_exchange_strong(expected, slot_copying)) break;
            copy_context(static_cast<const ucontext_t*>(context), s.gregs, s.fx, s.has_fx);
            // Release here and acquire in the dumping thread make sure the registers are complete
            // when the slot is seen as ready.
            s.state.store(slot_ready, std::memory_order_release);
            // Stay still until the dump is written, so the stack stays as captured.
            while (g_capture_active.load(std::memory_order_acquire)) sleep_ms(1);
            break;
        }
    }
    errno = saved_errno;
}

// Fills the slots with this process's threads, the calling one first.
void list_threads(pid_t self) {
    g_slot_count = 0;
    // Slot 0 is ready from the start, because this thread gets no signal. write_dump_body puts its
    // registers in afterwards.
    g_slots[g_slot_count].tid = self;
    g_slots[g_slot_count].state.store(slot_ready);
    ++g_slot_count;
    const int fd = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // If the folder cannot be opened, the dump still goes ahead with the one thread.
    if (fd < 0) return;
    static unsigned char dents[8192];
    for (;;) {
        // Read by raw system call, since opendir would allocate memory, which is not allowed in a
        // signal handler.
        const long n = ::syscall(SYS_getdents64, fd, dents, sizeof dents);
        if (n <= 0) break;
        long at = 0;
        // In a directory record the length stands at byte 16 and the name begins at byte 19, so
        // fewer than 19 bytes cannot hold one.
        while (at + 19 <= n) {
            const unsigned reclen = get16(dents + at + 16);
            // A length of 0 would keep the loop on the same record for ever, and one past the end
            // would read beyond the filled part.
            if (reclen == 0 || at + reclen > n) break;
            const char* name = reinterpret_cast<const char*>(dents + at + 19);
            // Thread folders are named by number; this passes over "." and "..".
            if (name[0] >= '0' && name[0] <= '9') {
                const char* p = name;
                const pid_t tid = static_cast<pid_t>(parse_number(p));
                if (tid != self && g_slot_count < k_max_threads) {
                    g_slots[g_slot_count].tid = tid;
                    g_slots[g_slot_count].state.store(slot_waiting);
                    ++g_slot_count;
                }
            }
            at += reclen;
        }
    }
    ::close(fd);
}

// Asks every other thread for its context and waits a short while.
void capture_threads() {
    // Without an installed capture handler nobody would answer, so only the calling thread stays
    // in the dump.
    if (g_capture_signal == 0) {
        for (std::size_t i = 1; i < g_slot_count; ++i) g_slots[i].state.store(slot_gone);
        return;
    }
    // Must be set before the first signal goes out: a handler that still finds 0 returns without
    // an answer.
    g_capture_active.store(1, std::memory_order_release);
    const pid_t pid = ::getpid();
    for (std::size_t i = 1; i < g_slot_count; ++i)
        if (::syscall(SYS_tgkill, pid, g_slots[i].tid, g_capture_signal) != 0) g_slots[i].state.store(slot_gone);
    // A thread that blocks the signal never answers, so the wait ends after 500 ms and the dump
    // goes on without it.
    const std::int64_t deadline = monotonic_ms() + 500;
    for (;;) {
        bool pending = false;
        for (std::size_t i = 1; i < g_slot_count; ++i) {
            const int s = g_slots[i].state.load(std::memory_order_acquire);
            if (s == slot_waiting || s == slot_copying) pending = true;
        }
        if (!pending) break;
        if (monotonic_ms() > deadline) {
            for (std::size_t i = 1; i < g_slot_count; ++i) {
                // Swaps instead of storing: a slot that has become ready since the check keeps
                // that state and is still used.
                int expected = slot_waiting;
                g_slots[i].state.compare_exchange_strong(expected, slot_gone);
                expected = slot_copying;  // answered too late: not read
                g_slots[i].state.compare_exchange_strong(expected, slot_gone);
            }
            break;
        }
        sleep_ms(1);
    }
}

// Lets the held threads run on. Call it only after their stacks are written, since the stacks
// change from then on.
void release_threads() { g_capture_active.store(0, std::memory_order_release); }

// ----------------------------------------------------------- dump streams

constexpr std::uint32_t k_thread_list = 3, k_module_list = 4, k_memory_list = 5, k_exception = 6,
                        k_system_info = 7, k_misc_info = 15, k_linux_proc_status = 0x47670003,
                        k_linux_maps = 0x47670009;
constexpr std::uint32_t k_context_size = 1232;
// These bits tell the reader of the dump which register groups in the context record are filled.
constexpr std::uint32_t k_context_amd64 = 0x00100000, k_context_control = 1, k_context_integer = 2,
                        k_context_segments = 4, k_context_floating = 8;
constexpr std::uint64_t k_stack_cap = 512 * 1024;
// The x86-64 System V ABI lets a function keep data in the 128 bytes below its stack pointer, so
// the stack copy begins that much lower.
constexpr std::uint64_t k_red_zone = 128;
constexpr std::uint64_t k_overflow_gap = 1024 * 1024;
constexpr std::uint64_t k_code_around_ip = 256;

// The x86-64 thread context record (1232 bytes).
void out_context(const greg_t* g, const unsigned char* fx, bool has_fx) {
    const std::uint64_t start = g_out.pos;
    out_zeros(6 * 8);  // parameter home slots
    std::uint32_t flags = k_context_amd64 | k_context_control | k_context_integer | k_context_segments;
    if (has_fx) flags |= k_context_floating;
    out_u32(flags);
    // The FXSAVE image keeps MXCSR at byte 24; the record wants it here as well as inside the
    // image.
    out_u32(has_fx ? get32(fx + 24) : 0);  // MXCSR
    // Linux packs the selectors into one value of 16 bits each: cs lowest, then gs, then fs. The
    // record puts fs before gs.
    const std::uint64_t csgsfs = static_cast<std::uint64_t>(g[REG_CSGSFS]);
    out_u16(static_cast<std::uint16_t>(csgsfs));        // cs
    out_u16(0);                                         // ds
    out_u16(0);                                         // es
    out_u16(static_cast<std::uint16_t>(csgsfs >> 32));  // fs
    out_u16(static_cast<std::uint16_t>(csgsfs >> 16));  // gs
    out_u16(0x2b);                                      // ss: the user data selector
    out_u32(static_cast<std::uint32_t>(g[REG_EFL]));
    out_zeros(6 * 8);  // debug registers
    // The record has its own register order, which differs from that of gregs, so each value is
    // picked by index.
    const int order[] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI, REG_R8,
                         REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP};
    for (int r : order) out_u64(static_cast<std::uint64_t>(g[r]));
    if (has_fx) out_bytes(fx, 512);  // the FXSAVE image, already in its file layout
    else out_zeros(512);
    out_zeros(26 * 16 + 6 * 8);  // vector registers, vector and debug control
    const std::uint64_t written = g_out.pos - start;
    // The parts come to 256 + 512 + 464 = 1232 bytes, so this pads nothing unless a part above
    // becomes shorter.
    if (written < k_context_size) out_zeros(static_cast<std::size_t>(k_context_size - written));
}

// Where a piece lies in the dump file. Size 0 with position 0 marks a piece that was not written.
struct location {
    std::uint32_t size = 0, rva = 0;
};
// Ties an address in the process (start) to its copy in the file (where).
struct memory_range {
    std::uint64_t start = 0;
    location where;
};

// What the thread list needs once context and stack are in the file; ip is kept to choose the code
// bytes around it.
struct thread_record {
    pid_t tid;
    location context;
    memory_range stack;
    std::uint64_t ip;
};
thread_record g_threads[k_max_threads];
std::size_t g_thread_count = 0;
memory_range g_code_range;

// Writes the stack from just below sp upwards and returns where it went; the size stays 0 when no
// readable stack is found.
memory_range out_stack(std::uint64_t sp) {
    memory_range r;
    const std::uint64_t low = sp >= k_red_zone ? sp - k_red_zone : 0;
    const mapping* m = mapping_of(sp);
    if (!m) {
        // A stack that overflowed: the pointer stands in the gap below the
        // stack, whose lowest part is then the interesting one.
        for (std::size_t i = 0; i < g_map_count; ++i) {
            const mapping& c = g_maps[i];
            // Picks the lowest mapping that begins above sp, at most 1 MiB away.
            if (c.start > sp && c.start - sp <= k_overflow_gap && (!m || c.start < m->start)) m = &c;
        }
    }
    if (!m || !m->readable) return r;
    // The 128 bytes below sp may reach under the mapping, and after an overflow sp itself does, so
    // the start is raised to the mapping's.
    const std::uint64_t begin = low < m->start ? m->start : low;
    std::uint64_t end = m->end;
    // Keeps the end nearest to sp, where the innermost calls are. With a mapping 0x10000 to
    // 0x210000 and sp 0x20000 it writes 0x1FF80 to 0x9FF80.
    if (end - begin > k_stack_cap) end = begin + k_stack_cap;
    out_align(16);
    r.start = begin;
    r.where.rva = out_rva();
    r.where.size = static_cast<std::uint32_t>(end - begin);
    out_memory(begin, static_cast<std::size_t>(end - begin));
    return r;
}

void out_string(const char* utf8, std::size_t n, location& where) {
    // Length in bytes of the UTF-16 text, then the text and a null.
    static std::uint16_t units[4096];
    std::size_t count = 0;
    std::size_t i = 0;
    // Stops while two units are still free, so a surrogate pair always fits; longer text is cut.
    while (i < n && count + 2 < sizeof units / sizeof units[0]) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        std::uint32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (c < 0x80) cp = c;
        else if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
        if (len > 1) {
            // A sequence cut off by the end of the text becomes one replacement character per
            // byte.
            if (i + len > n) {
                cp = 0xFFFD;
                len = 1;
            } else {
                for (std::size_t k = 1; k < len; ++k) {
                    const unsigned char cc = static_cast<unsigned char>(utf8[i + k]);
                    if ((cc & 0xC0) != 0x80) {
                        cp = 0xFFFD;
                        // Only the lead byte is given up, so the byte that broke the sequence is
                        // looked at again as a character of its own.
                        len = 1;
                        break;
                    }
                    cp = (cp << 6) | (cc & 0x3F);
                }
            }
        }
        i += len;
        // Characters above 0xFFFF become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which
        // gives 0xD83D and 0xDE00.
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            units[count++] = static_cast<std::uint16_t>(0xD800 + (cp >> 10));
            units[count++] = static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            units[count++] = static_cast<std::uint16_t>(cp > 0xFFFF ? 0xFFFD : cp);
        }
    }
    out_align(4);
    where.rva = out_rva();
    // The stored length leaves out the final null, while where.size covers everything: "ab" stores
    // 4 and takes 10 bytes.
    out_u32(static_cast<std::uint32_t>(count * 2));
    for (std::size_t k = 0; k < count; ++k) out_u16(units[k]);
    out_u16(0);
    where.size = static_cast<std::uint32_t>(4 + count * 2 + 2);
}

// GNU build id of the ELF image mapped at base, read from its notes.
std::size_t build_id(std::uint64_t base, unsigned char* out, std::size_t cap) {
    unsigned char eh[64];
    if (!read_mapped(base, eh, sizeof eh)) return 0;
    // Accepts only 64-bit (2) little-endian (1) images, because the offsets below belong to that
    // header layout.
    if (std::memcmp(eh, "\x7f" "ELF", 4) != 0 || eh[4] != 2 || eh[5] != 1) return 0;
    const std::uint64_t phoff = get64(eh + 0x20);
    const std::uint16_t phentsize = get16(eh + 0x36);
    const std::uint16_t phnum = get16(eh + 0x38);
    // An entry shorter than 56 bytes would lack the fields read below, and the upper limit bounds
    // the work on a damaged header.
    if (phentsize < 56 || phnum == 0 || phnum > 256) return 0;
    std::uint64_t bias = 0;
    bool have_bias = false;
    // The first pass finds how far the image was moved from its linked addresses; the second needs
    // that to find the notes.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::uint16_t i = 0; i < phnum; ++i) {
            unsigned char ph[56];
            if (!read_mapped(base + phoff + static_cast<std::uint64_t>(i) * phentsize, ph, sizeof ph)) return 0;
            const std::uint32_t type = get32(ph);
            const std::uint64_t offset = get64(ph + 8), vaddr = get64(ph + 16), filesz = get64(ph + 32);
            if (pass == 0) {
                if (type == 1 && !have_bias) {  // first loadable segment
                    // An image linked at 0 and mapped at 0x7f0000000000 gets that address as bias;
                    // one linked and mapped at 0x400000 gets 0. The mask rounds down to a page, as
                    // mappings start on pages.
                    bias = base - ((vaddr - offset) & ~static_cast<std::uint64_t>(0xFFF));
                    have_bias = true;
                }
                continue;
            }
            if (type != 4 || filesz > 4096) continue;  // notes
            unsigned char notes[4096];
            // A notes segment that cannot be read is passed over, as another one may hold the id.
            if (!read_mapped(bias + vaddr, notes, static_cast<std::size_t>(filesz))) continue;
            std::size_t at = 0;
            while (at + 12 <= filesz) {
                const std::uint32_t namesz = get32(notes + at), descsz = get32(notes + at + 4),
                                    ntype = get32(notes + at + 8);
                const std::size_t name_at = at + 12;
                // Name and content are each padded to 4 bytes: a 4-byte name puts the content at
                // at + 16, and 20 bytes of content put the next note at at + 36.
                const std::size_t desc_at = name_at + ((namesz + 3u) & ~3u);
                const std::size_t next = desc_at + ((descsz + 3u) & ~3u);
                // The two sizes are tested on their own because the 32-bit rounding can wrap:
                // 0xFFFFFFFE + 3 rounds to 0 and would pass the test of next.
                if (namesz > filesz || descsz > filesz || next > filesz) break;
                // Type 3 under the name "GNU" is the build id; the name's 4 bytes include its
                // null.
                if (ntype == 3 && namesz == 4 && std::memcmp(notes + name_at, "GNU", 4) == 0) {
                    const std::size_t n = descsz < cap ? descsz : cap;
                    std::memcpy(out, notes + desc_at, n);
                    return n;
                }
                at = next;
            }
        }
        if (!have_bias) return 0;
    }
    return 0;
}

// name and cv point to data that out_module_data has already written; cv stays empty when the
// image has no build id.
struct module_record {
    std::uint64_t base, size;
    location name, cv;
};
constexpr std::size_t k_max_modules = 2048;
module_record g_modules[k_max_modules];
std::size_t g_module_count = 0;

// Finds the loaded images and writes their names and build ids. It must run before
// out_module_list, whose fixed-size records can only point to such data.
void out_module_data() {
    g_module_count = 0;
    for (std::size_t i = 0; i < g_map_count && g_module_count < k_max_modules; ++i) {
        const mapping& m = g_maps[i];
        // An image counts from the mapping that holds the start of its file; its other segments
        // have higher offsets and only add to the size.
        if (m.offset != 0 || !m.readable || m.path_len == 0) continue;
        const char* path = g_maps_text + m.path_at;
        if (path[0] != '/' && !(m.path_len == 6 && std::memcmp(path, "[vdso]", 6) == 0)) continue;
        unsigned char magic[4];
        // Ordinary files can be mapped too, so only those that begin with the ELF mark count as
        // modules.
        if (!read_mapped(m.start, magic, 4) || std::memcmp(magic, "\x7f" "ELF", 4) != 0) continue;
        std::uint64_t end = m.end;
        // Extends the image over the mappings that directly follow under the same path and stops
        // at the first other one, such as unnamed memory.
        for (std::size_t k = i + 1; k < g_map_count && same_path(g_maps[k], m); ++k) end = g_maps[k].end;
        module_record& r = g_modules[g_module_count++];
        r = module_record{};
        r.base = m.start;
        r.size = end - m.start;
        out_string(path, m.path_len, r.name);
        unsigned char id[64];
        const std::size_t n = build_id(m.start, id, sizeof id);
        if (n > 0) {
            out_align(4);
            r.cv.rva = out_rva();
            out_u32(0x4270454c);  // "LEpB": an ELF build id follows
            out_bytes(id, n);
            r.cv.size = static_cast<std::uint32_t>(4 + n);
        }
    }
}

// Writes a count and then records of 108 bytes each, without padding between them.
location out_module_list() {
    out_align(8);
    location l;
    l.rva = out_rva();
    out_u32(static_cast<std::uint32_t>(g_module_count));
    for (std::size_t i = 0; i < g_module_count; ++i) {
        const module_record& r = g_modules[i];
        out_u64(r.base);
        // The size field has 32 bits; a larger image is recorded with the greatest value instead
        // of a wrapped one.
        out_u32(r.size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(r.size));
        out_u32(0);  // checksum
        out_u32(0);  // time stamp
        out_u32(r.name.rva);
        out_zeros(13 * 4);  // version information
        out_u32(r.cv.size);
        out_u32(r.cv.rva);
        out_zeros(8);   // misc record
        out_zeros(16);  // reserved
    }
    l.size = out_rva() - l.rva;
    return l;
}

// Each record takes 48 bytes and points to the context and stack written earlier. A thread without
// a found stack shows size 0.
location out_thread_list() {
    out_align(8);
    location l;
    l.rva = out_rva();
    out_u32(static_cast<std::uint32_t>(g_thread_count));
    for (std::size_t i = 0; i < g_thread_count; ++i) {
        const thread_record& t = g_threads[i];
        out_u32(static_cast<std::uint32_t>(t.tid));
        out_u32(0);  // suspend count
        out_u32(0);  // priority class
        out_u32(0);  // priority
        out_u64(0);  // thread environment block
        out_u64(t.stack.start);
        out_u32(t.stack.where.size);
        out_u32(t.stack.where.rva);
        out_u32(t.context.size);
        out_u32(t.context.rva);
    }
    l.size = out_rva() - l.rva;
    return l;
}

location out_memory_list() {
    out_align(8);
    location l;
    l.rva = out_rva();
    std::uint32_t n = 0;
    // The count stands in front of the entries, so it is taken first, by the same test that later
    // decides which entries are written.
    for (std::size_t i = 0; i < g_thread_count; ++i)
        if (g_threads[i].stack.where.size) ++n;
    if (g_code_range.where.size) ++n;
    out_u32(n);
    for (std::size_t i = 0; i < g_thread_count; ++i) {
        const memory_range& r = g_threads[i].stack;
        if (!r.where.size) continue;
        // Points to the bytes the thread list uses as well, so each stack is in the file once and
        // can still be found by address.
        out_u64(r.start);
        out_u32(r.where.size);
        out_u32(r.where.rva);
    }
    if (g_code_range.where.size) {
        out_u64(g_code_range.start);
        out_u32(g_code_range.where.size);
        out_u32(g_code_range.where.rva);
    }
    l.size = out_rva() - l.rva;
    return l;
}

location out_exception(const exception_pointers& ep, const location& context) {
    out_align(8);
    location l;
    l.rva = out_rva();
    out_u32(ep.thread_id);
    out_u32(0);
    out_u32(static_cast<std::uint32_t>(ep.signal));  // exception code: the signal
    out_u32(static_cast<std::uint32_t>(ep.code));    // flags: its si_code
    out_u64(0);                                      // nested record
    out_u64(ep.address);
    out_u32(0);  // parameters
    out_u32(0);
    out_zeros(15 * 8);
    // Shares the context record of the first thread, so the registers of the fault are not stored
    // twice.
    out_u32(context.size);
    out_u32(context.rva);
    l.size = out_rva() - l.rva;
    return l;
}

location out_system_info() {
    location csd;
    // The text goes out before the record begins, because the fixed-size record holds only its
    // position.
    out_string(g_facts.os_text, text_length(g_facts.os_text), csd);
    out_align(8);
    location l;
    l.rva = out_rva();
    out_u16(9);  // AMD64
    out_u16(g_facts.processor_level);
    out_u16(g_facts.processor_revision);
    out_u8(g_facts.processors);
    out_u8(1);  // workstation
    out_u32(g_facts.os_major);
    out_u32(g_facts.os_minor);
    out_u32(g_facts.os_build);
    out_u32(0x8201);  // platform: Linux
    out_u32(csd.rva);
    out_u16(0);
    out_u16(0);
    out_u32(g_facts.vendor[0]);
    out_u32(g_facts.vendor[1]);
    out_u32(g_facts.vendor[2]);
    out_u32(g_facts.cpu_version);
    out_u32(g_facts.cpu_features);
    out_u32(g_facts.cpu_amd_features);
    l.size = out_rva() - l.rva;
    return l;
}

location out_misc_info() {
    out_align(8);
    location l;
    l.rva = out_rva();
    // The record gives its own length first: four bytes each for length, flags and process id,
    // then 12 zeros, make 24.
    out_u32(24);
    out_u32(1);  // the process id is valid
    out_u32(static_cast<std::uint32_t>(::getpid()));
    out_zeros(12);
    l.size = out_rva() - l.rva;
    return l;
}

// Stores text as a stream of its own, unchanged and without a null; with n = 0 the stream is there
// but empty.
location out_raw(const char* data, std::size_t n) {
    out_align(8);
    location l;
    l.rva = out_rva();
    out_bytes(data, n);
    l.size = static_cast<std::uint32_t>(n);
    return l;
}

char g_status_text[64 * 1024];

void write_dump_body(const exception_pointers& ep) {
    constexpr std::uint32_t k_streams = 8;
    const std::uint64_t directory = 32;
    // Reserves 32 + 8 * 12 = 128 bytes, so the contents begin at 128 and out_patch can later fill
    // the space exactly.
    out_zeros(32 + k_streams * 12);  // header and directory, written last

    // Comes first because out_stack, read_mapped and the module search all look addresses up in
    // this table.
    read_maps();
    // Non-blocking, so a full or empty pipe gives an error instead of stopping the dump. Without
    // the pipe no module is recognised, but the rest is written.
    if (::pipe2(g_probe_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_probe_pipe[0] = g_probe_pipe[1] = -1;
    const pid_t self = ep.thread_id ? static_cast<pid_t>(ep.thread_id) : this_thread_id();
    list_threads(self);
    capture_threads();

    // The faulting thread's context: the interrupted one, or the present one.
    static ucontext_t own;
    const ucontext_t* uc = static_cast<const ucontext_t*>(ep.context);
    if (!uc) {
        ::getcontext(&own);
        uc = &own;
    }
    // Slot 0 belongs to the reporting thread. Its registers are those of the fault when a context
    // was passed, otherwise those of this call.
    copy_context(uc, g_slots[0].gregs, g_slots[0].fx, g_slots[0].has_fx);

    g_thread_count = 0;
    for (std::size_t i = 0; i < g_slot_count; ++i) {
        thread_slot& s = g_slots[i];
        // Threads that never answered are left out. The acquire load pairs with the release in
        // capture_handler.
        if (s.state.load(std::memory_order_acquire) != slot_ready) continue;
        thread_record& t = g_threads[g_thread_count++];
        t = thread_record{};
        t.tid = s.tid;
        out_align(16);
        t.context.rva = out_rva();
        out_context(s.gregs, s.fx, s.has_fx);
        t.context.size = out_rva() - t.context.rva;
        t.ip = static_cast<std::uint64_t>(s.gregs[REG_RIP]);
        t.stack = out_stack(static_cast<std::uint64_t>(s.gregs[REG_RSP]));
    }
    // All stacks are in the file by now, so the other threads need not wait for the slower streams
    // that follow.
    release_threads();

    g_code_range = memory_range{};
    if (g_thread_count > 0) {
        // Record 0 is the reporting thread, because its slot comes first and is always ready.
        const std::uint64_t ip = g_threads[0].ip;
        const mapping* m = mapping_of(ip);
        if (m && m->readable) {
            // Takes 128 bytes before and after the instruction, kept within its mapping. With ip
            // 0x1010 in a mapping from 0x1000 that leaves 0x1000 to 0x1090.
            std::uint64_t lo = ip >= k_code_around_ip / 2 ? ip - k_code_around_ip / 2 : 0;
            std::uint64_t hi = lo + k_code_around_ip;
            if (lo < m->start) lo = m->start;
            if (hi > m->end) hi = m->end;
            out_align(16);
            g_code_range.start = lo;
            g_code_range.where.rva = out_rva();
            g_code_range.where.size = static_cast<std::uint32_t>(hi - lo);
            out_memory(lo, static_cast<std::size_t>(hi - lo));
        }
    }

    const location threads = out_thread_list();
    const location memory = out_memory_list();
    const location exception = out_exception(ep, g_thread_count ? g_threads[0].context : location{});
    out_module_data();
    const location modules = out_module_list();
    const location system = out_system_info();
    const location misc = out_misc_info();
    // The text parsed at the start is stored too, so the reader sees the same mappings this dump
    // was built from.
    const location maps = out_raw(g_maps_text, g_maps_len);
    const std::size_t status_len = slurp("/proc/self/status", g_status_text, sizeof g_status_text);
    const location status = out_raw(g_status_text, status_len);

    unsigned char head[32 + k_streams * 12] = {};
    le32(head + 0, 0x504d444d);  // "MDMP"
    le32(head + 4, 0xa793);
    le32(head + 8, k_streams);
    le32(head + 12, static_cast<std::uint32_t>(directory));
    le32(head + 16, 0);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    le32(head + 20, static_cast<std::uint32_t>(now.tv_sec));
    le64(head + 24, 0);  // the normal dump type
    const std::pair<std::uint32_t, location> streams[k_streams] = {
        {k_thread_list, threads}, {k_module_list, modules}, {k_memory_list, memory},
        {k_exception, exception}, {k_system_info, system},  {k_misc_info, misc},
        {k_linux_maps, maps},     {k_linux_proc_status, status},
    };
    for (std::uint32_t i = 0; i < k_streams; ++i) {
        // Each directory entry holds stream type, size and position, four bytes each.
        unsigned char* d = head + directory + i * 12;
        le32(d, streams[i].first);
        le32(d + 4, streams[i].second.size);
        le32(d + 8, streams[i].second.rva);
    }
    out_patch(0, head, sizeof head);
    // Set back to -1 so that read_mapped refuses to work until the next dump opens a new pipe.
    for (int& fd : g_probe_pipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

// -------------------------------------------------------- signal handling

constexpr int k_fatal_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// The fatal handlers run on this separate stack; after a stack overflow the thread's own has no
// room left for them.
constexpr std::size_t k_alt_stack = 256 * 1024;

std::atomic<filter> g_filter{nullptr};
// Thread id of the first thread that came in with a fatal signal. It is not set back, as the
// process ends after the report.
std::atomic<pid_t> g_owner{0};
// Held while a dump is written, since the static buffers and tables serve only one.
std::atomic<int> g_dumping{0};
std::mutex g_install_mutex;
bool g_installed = false;
pthread_key_t g_alt_key;

// Runs when a thread ends. It acts only if the thread still uses this stack, and switches it off
// before unmapping so that no signal can land on freed memory.
void free_alt_stack(void* mem) {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == static_cast<char*>(mem) + 4096) {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(mem, k_alt_stack + 4096);
    }
}

// Ends the process by sig with its default action once the handler returns:
// a fault happens again at the same instruction; a sent signal is sent again
// (it stays blocked, so pending, until the handler returns).
void end_by_signal(int sig, const siginfo_t* info) {
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    // A positive si_code comes from the kernel, so returning repeats the fault. Sent signals carry
    // 0 or less and would not come back by themselves; SIGABRT is sent again in either case.
    if (!info || info->si_code <= 0 || sig == SIGABRT)
        ::syscall(SYS_tgkill, ::getpid(), this_thread_id(), sig);
}

void fatal_handler(int sig, siginfo_t* info, void* context) {
    const pid_t self = this_thread_id();
    pid_t expected = 0;
    // On failure `expected` receives the owner's id, which tells a second fault in the same thread
    // from one in another thread.
    if (!g_owner.compare_exchange_strong(expected, self)) {
        if (expected == self) {  // a fault inside the filter itself
            end_by_signal(sig, info);
            return;
        }
        // Returning would repeat this thread's fault and could end the process before the report
        // is finished.
        for (;;) sleep_ms(100);  // another thread reports; it ends the process
    }
    exception_pointers ep;
    ep.signal = sig;
    ep.code = info ? info->si_code : 0;
    ep.address = info ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0;
    ep.thread_id = static_cast<std::uint32_t>(self);
    ep.context = context;
    // The filter's answer is not used; the process ends by the signal in either case.
    if (const filter f = g_filter.load()) f(&ep);
    end_by_signal(sig, info);
}

}  // namespace

// Makes the system facts available, such as the time offset for local_now, without installing a
// handler.
void prepare() { take_facts(); }

// An alternate stack belongs to one thread, so each thread that should survive a stack overflow
// long enough to report calls this itself. Repeated calls do nothing; after a failure a later call
// tries again.
void guard_thread() {
    thread_local bool done = false;
    if (done) return;
    void* mem = ::mmap(nullptr, k_alt_stack + 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) return;
    ::mprotect(mem, 4096, PROT_NONE);  // guard page below the stack
    stack_t st{};
    // The stack begins one page above the mapping, over the guard page. The key stores the
    // mapping's own start, which free_alt_stack needs for unmapping.
    st.ss_sp = static_cast<char*>(mem) + 4096;
    st.ss_size = k_alt_stack;
    if (::sigaltstack(&st, nullptr) != 0) {
        ::munmap(mem, k_alt_stack + 4096);
        return;
    }
    ::pthread_setspecific(g_alt_key, mem);
    done = true;
}

// Returns the filter that was set before. Handlers are installed on the first call only; later
// calls refresh the facts and swap the filter.
filter set_unhandled_filter(filter f) {
    {
        std::lock_guard<std::mutex> lock(g_install_mutex);
        take_facts();
        if (!g_installed) {
            ::pthread_key_create(&g_alt_key, free_alt_stack);
            // In glibc SIGRTMAX is worked out at run time, so the number cannot be a constant.
            g_capture_signal = SIGRTMAX - 2;
            struct sigaction capture{};
            capture.sa_sigaction = capture_handler;
            // SA_RESTART lets many interrupted system calls of the captured threads go on instead
            // of failing with EINTR.
            capture.sa_flags = SA_SIGINFO | SA_RESTART;
            sigemptyset(&capture.sa_mask);
            ::sigaction(g_capture_signal, &capture, nullptr);
            for (int sig : k_fatal_signals) {
                struct sigaction sa{};
                sa.sa_sigaction = fatal_handler;
                // SA_ONSTACK switches to the stack from guard_thread. The empty mask leaves the
                // other fatal signals open, so a different fault inside the filter still reaches
                // fatal_handler.
                sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
                sigemptyset(&sa.sa_mask);
                ::sigaction(sig, &sa, nullptr);
            }
            g_installed = true;
        }
    }
    // Comes after the block above, because the key for the alternate stack has to exist first.
    guard_thread();
    return g_filter.exchange(f);
}

// A null ep creates an empty file. A second call during a dump fails at once instead of waiting.
create_result write_minidump(const char* path, const exception_pointers* ep) {
    int expected = 0;
    if (!g_dumping.compare_exchange_strong(expected, 1)) return create_result::failed;
    // O_EXCL keeps an existing file from being overwritten; the caller learns of it through
    // `exists` and can choose another name.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        g_dumping.store(0);
        return errno == EEXIST ? create_result::exists : create_result::failed;
    }
    g_out.fd = fd;
    g_out.pos = 0;
    g_out.used = 0;
    g_out.failed = false;
    if (ep) write_dump_body(*ep);
    out_flush();
    // Waits until the data is on the disk, and a failed sync counts as a failed dump.
    const bool ok = !g_out.failed && ::fsync(fd) == 0;
    ::close(fd);
    g_out.fd = -1;
    g_dumping.store(0);
    return ok ? create_result::created : create_result::failed;
}

// Never replaces an existing target. When copying fails midway, the part already written stays
// there.
create_result copy_file_new(const char* from, const char* to) {
    const int in = ::open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return create_result::failed;
    const int out = ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        const create_result r = errno == EEXIST ? create_result::exists : create_result::failed;
        ::close(in);
        return r;
    }
    // Static to spare the limited handler stack; because calls share it, two copies must not run
    // at the same time.
    static char buf[16 * 1024];
    bool ok = true;
    for (;;) {
        const ssize_t r = ::read(in, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) ok = false;
        if (r <= 0) break;
        std::size_t done = 0;
        // A write may take only part of the block, so the rest follows before the next read
        // replaces the buffer.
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

// True for folders too, and false when a folder on the way cannot be searched.
bool file_exists(const char* path) { return ::access(path, F_OK) == 0; }

// argv ends with a null pointer, and argv[0] must be a path, as execv does not search PATH. True
// means only that the child process was made: if the program cannot start, the child ends with
// 127.
bool spawn(const char* const* argv) {
    if (!argv || !argv[0]) return false;
    // Unlike fork, _Fork runs no registered fork handlers, which makes it usable inside a signal
    // handler.
    const pid_t pid = ::_Fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // A blocked-signal mask survives exec, so it is cleared here; otherwise the new program
        // would start with the signal of the running handler blocked.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::close_range(3, ~0u, 0);
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    return true;
}

// Writes directly to descriptor 1, past the stdio buffer, so text waiting there can appear later
// than this.
void print(const char* text) { write_all(1, text, text_length(text)); }

// Works out the local time by arithmetic alone, since localtime_r is not async-signal-safe. Until
// the facts are taken the offset is 0 and the result is UTC.
civil_time local_now() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    std::int64_t t = static_cast<std::int64_t>(ts.tv_sec) + g_facts.utc_offset;
    std::int64_t days = t / 86400;
    std::int64_t secs = t % 86400;
    // Division rounds towards zero, so times before 1970 need a correction: t = -1 gives second
    // 86399 of day -1.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    days += 719468;
    // Years are counted from 1 March, so the leap day falls at a year's end, in eras of 400 years
    // or 146097 days. Day 0 becomes 719468, which is era 4 and day 135080 within it.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    // The terms take out leap days before dividing: 135080 - 92 + 3 - 0 = 134991, which gives year
    // 369 of the era and then day 306 of that year.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month 0 is March. Day 306 gives month 10, which is January, and day 1.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the counted year but belong to the next calendar year: 369 + 1600
    // + 1 = 1970.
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
    // One byte less is offered than the zeroed buffer holds, so a name that is cut still ends with
    // a null.
    if (::gethostname(buf, sizeof buf - 1) != 0) return false;
    out = buf;
    return true;
}

// Collects the IPv4 addresses of a host as text. `out` is left alone when the lookup fails, and
// the result is false when no address was found.
bool host_ipv4_addresses(const std::string& name, std::vector<std::string>& out) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Asking for one socket type keeps each address from being listed once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) return false;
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

}  // namespace platform::crash
