// The minidump writer: the standard minidump layout (header, stream
// directory, thread list with registers and stack memory, module list with
// ELF build ids, memory list, exception, system and misc info, the raw
// /proc maps and status), written with system calls only into a workspace
// mapped before any fault.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>
#include <utility>

#include "platform/linux/crash_internal.h"

namespace platform::crash {

namespace detail {

namespace {

// Writes a minidump from front to back through one buffered output, with g_ws as the shared state.
// write_minidump() claims g_dumping, makes sure the workspace exists and opens the file.
// write_dump_body() then reserves room for the header, emits the bulky data first (contexts,
// stacks, code bytes, module names) and notes where each piece landed. The list streams follow and
// quote those positions, and the header and directory are patched in at offset 0 last. read_maps()
// has to run before the stack, code and module steps, because they look addresses up in its table.
constexpr std::size_t k_out_buffer = 64 * 1024;

// pos counts bytes handed to the output, not bytes on disk: up to used of them may still sit in
// buf. Positions taken from pos are therefore right without a flush.
struct out_file {
    int fd = -1;
    std::uint64_t pos = 0;  // file offset of the next byte
    std::size_t used = 0;
    // Sticky for the whole dump: once set, output carries on and positions keep counting, but
    // write_minidump() reports failure at the end.
    bool failed = false;
    unsigned char buf[k_out_buffer];
};

// A maps text that fills this buffer is treated as cut short, and its last partial line is
// dropped. Mappings past either limit are unknown to mapping_of(), so their memory is not
// captured.
constexpr std::size_t k_maps_text = 2 * 1024 * 1024;
constexpr std::size_t k_max_maps = 16384;

// One line of the maps text. The path is kept as an offset and length into maps_text, so it has no
// terminating null and stays valid only until the next read_maps().
struct mapping {
    std::uint64_t start, end, offset;
    bool readable;
    std::uint32_t path_at, path_len;  // into maps_text
};

// Where a piece of data lies in the file. Size 0 means that nothing was written for it.
struct location {
    std::uint32_t size = 0, rva = 0;
};
// start is an address in the process, while where is the place of its copy in the file.
struct memory_range {
    std::uint64_t start = 0;
    location where;
};

// Filled while the thread's data is being written, so that the thread and memory lists can refer
// to it later. ip is kept for the code bytes copied around the first thread's instruction pointer.
struct thread_record {
    pid_t tid;
    location context;
    memory_range stack;
    std::uint64_t ip;
};

// size spans from the first mapping of the image to the end of its last adjoining one. cv stays
// zero when no build id was found.
struct module_record {
    std::uint64_t base, size;
    location name, cv;
};
constexpr std::size_t k_max_modules = 2048;

// Longest string out_string() can build, in UTF-16 units; longer text is cut, not refused.
constexpr std::size_t k_units = 4096;

// Everything one dump needs beyond the stack, mapped once.
struct dump_workspace {
    out_file out;
    char maps_text[k_maps_text];
    std::size_t maps_len;
    mapping maps[k_max_maps];
    std::size_t map_count;
    thread_slot slots[k_max_threads];
    std::size_t slot_count;
    thread_record threads[k_max_threads];
    std::size_t thread_count;
    memory_range code_range;
    module_record modules[k_max_modules];
    std::size_t module_count;
    char status_text[64 * 1024];
    // Scratch for out_string(), kept here so that 8 KiB do not land on the stack of a signal
    // handler.
    std::uint16_t units[k_units];
    ucontext_t own_context;
};

// The mapped workspace, and the writer's view of it while it writes one dump
// (taken under g_dumping).
std::atomic<dump_workspace*> g_workspace{nullptr};
// The output and mapping helpers dereference this without a check, so write_minidump() must set it
// before calling any of them.
dump_workspace* g_ws = nullptr;
std::mutex g_workspace_mutex;
// 1 while a dump is being written. Whoever changes it from 0 to 1 owns g_ws and the output state
// until storing 0 again.
std::atomic<int> g_dumping{0};

// ------------------------------------------------------------ output file


void out_flush() {
    if (g_ws->out.used == 0) return;
    const unsigned char* p = g_ws->out.buf;
    std::size_t n = g_ws->out.used;
    while (n > 0) {
        const ssize_t w = ::write(g_ws->out.fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            g_ws->out.failed = true;
            break;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    g_ws->out.used = 0;
}

void out_bytes(const void* data, std::size_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    // Advanced for the full length at once; the flushes below do not touch pos.
    g_ws->out.pos += n;
    while (n > 0) {
        // Flushes only when the buffer is full and more bytes wait, so a full buffer may remain
        // after the last piece until the next call or out_flush().
        if (g_ws->out.used == k_out_buffer) out_flush();
        std::size_t take = k_out_buffer - g_ws->out.used;
        if (take > n) take = n;
        std::memcpy(g_ws->out.buf + g_ws->out.used, p, take);
        g_ws->out.used += take;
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
void out_u16(std::uint16_t v) {
    const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    out_bytes(b, 2);
}
// Stores byte by byte, lowest first, as the format wants. 0x11223344 goes out as 44 33 22 11
// whatever the alignment of the source.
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

// Pads with zeros up to a multiple of to, which must not be 0. It has to come before out_rva(), or
// the recorded position would point at the padding.
void out_align(std::size_t to) {
    while (g_ws->out.pos % to) out_u8(0);
}

// File positions in a minidump are 32 bits wide here, so data that streams point to must lie below
// 4 GiB.
std::uint32_t out_rva() { return static_cast<std::uint32_t>(g_ws->out.pos); }

// Copies process memory into the file. The kernel reads the source, so a
// page that is not readable fails with EFAULT instead of faulting here; such
// pages are written as zeros.
void out_memory(std::uint64_t address, std::size_t n) {
    // The writes below bypass the buffer, so the pending bytes must reach the file first to keep
    // the order.
    out_flush();
    g_ws->out.pos += n;
    while (n > 0) {
        // Goes page by page, so an unreadable page costs only its own bytes. For address 0x1F80
        // and n 0x100, page_end is 0x2000: the first step takes 0x80 bytes and the second the
        // other 0x80.
        const std::uint64_t page_end = (address | 0xFFFu) + 1;
        std::size_t take = static_cast<std::size_t>(page_end - address);
        if (take > n) take = n;
        const unsigned char* src = reinterpret_cast<const unsigned char*>(static_cast<std::uintptr_t>(address));
        std::size_t done = 0;
        while (done < take) {
            // The raw call: a checking write wrapper must not look at the bytes.
            const long w = ::syscall(SYS_write, g_ws->out.fd, src + done, take - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            done += static_cast<std::size_t>(w);
        }
        // The missing rest is filled with zeros, so the bytes after it stay at the offsets already
        // counted in pos. take is at most one page, so the 4096 zeros suffice.
        if (done < take) {
            static const unsigned char zeros[4096] = {};
            write_all(g_ws->out.fd, zeros, take - done);
        }
        address += take;
        n -= take;
    }
}

// Overwrites bytes already written (the header and directory at the end).
void out_patch(std::uint64_t offset, const unsigned char* data, std::size_t n) {
    // Seeking with bytes still buffered would put them at the patched place. The seek at the end
    // returns to pos, which patching does not change.
    out_flush();
    if (::lseek(g_ws->out.fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        g_ws->out.failed = true;
        return;
    }
    write_all(g_ws->out.fd, data, n);
    ::lseek(g_ws->out.fd, static_cast<off_t>(g_ws->out.pos), SEEK_SET);
}

// ------------------------------------------------------------- mappings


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

// Moves past the rest of the current field and the run of spaces after it. If p already stands on
// a space, only the spaces are skipped.
void skip_field(const char*& p, const char* end) {
    while (p < end && *p != ' ') ++p;
    while (p < end && *p == ' ') ++p;
}

// "start-end perms offset dev inode   path"
void read_maps() {
    g_ws->maps_len = slurp("/proc/self/maps", g_ws->maps_text, k_maps_text);
    // A completely full buffer cannot be told from a truncated file, so the tail after the last
    // newline goes. If there is no newline at all, the length falls to 0.
    if (g_ws->maps_len == k_maps_text) {  // cut at the last whole line
        while (g_ws->maps_len > 0 && g_ws->maps_text[g_ws->maps_len - 1] != '\n') --g_ws->maps_len;
    }
    g_ws->map_count = 0;
    const char* p = g_ws->maps_text;
    const char* const text_end = g_ws->maps_text + g_ws->maps_len;
    while (p < text_end && g_ws->map_count < k_max_maps) {
        const char* line_end = p;
        while (line_end < text_end && *line_end != '\n') ++line_end;
        mapping m{};
        m.start = parse_hex(p, line_end);
        if (p < line_end && *p == '-') ++p;
        m.end = parse_hex(p, line_end);
        while (p < line_end && *p == ' ') ++p;
        m.readable = p < line_end && *p == 'r';
        // Leaves the permissions behind and lands on the offset, a hex number like the addresses.
        skip_field(p, line_end);
        m.offset = parse_hex(p, line_end);
        // parse_hex() stopped on the space after the offset, so this only crosses that space.
        skip_field(p, line_end);
        skip_field(p, line_end);  // device
        skip_field(p, line_end);  // inode
        // What remains of the line is the path, including any spaces inside it. Anonymous mappings
        // get length 0.
        m.path_at = static_cast<std::uint32_t>(p - g_ws->maps_text);
        m.path_len = static_cast<std::uint32_t>(line_end - p);
        if (m.end > m.start) g_ws->maps[g_ws->map_count++] = m;
        p = line_end + 1;
    }
}

// A mapping covers start up to but not including end. The result points into the workspace table
// and is null for an address in no recorded mapping.
const mapping* mapping_of(std::uint64_t address) {
    for (std::size_t i = 0; i < g_ws->map_count; ++i)
        if (address >= g_ws->maps[i].start && address < g_ws->maps[i].end) return &g_ws->maps[i];
    return nullptr;
}

// A pipe through which the kernel copies memory for read_mapped: a page
// that faults (a mapped file cut short gives SIGBUS) fails with EFAULT.
int g_probe_pipe[2] = {-1, -1};

// Copies process memory that lies wholly inside readable mappings (at most
// 4096 bytes at a time pass the pipe).
bool read_mapped(std::uint64_t address, void* out, std::size_t n) {
    // Checks the request against the table first, then lets the kernel do the copying. Returns
    // true only when all n bytes arrived; on false, out may hold part of them.
    std::uint64_t a = address;
    const std::uint64_t end = address + n;
    // Refuses a range that wraps around the address space, one larger than 4096 bytes, and any
    // request when the pipe could not be made.
    if (end < address || n > 4096 || g_probe_pipe[0] < 0) return false;
    while (a < end) {
        const mapping* m = mapping_of(a);
        if (!m || !m->readable) return false;
        // Goes on at the end of this mapping, so a range may cross several mappings as long as
        // they adjoin and each is readable.
        a = m->end;
    }
    const long w = ::syscall(SYS_write, g_probe_pipe[1], static_cast<std::uintptr_t>(address), n);
    if (w < 0) return false;
    std::size_t got = 0;
    // Drains exactly what went in, even after a short write, so that no old bytes are left in the
    // pipe for the next call.
    while (got < static_cast<std::size_t>(w)) {
        const ssize_t r = ::read(g_probe_pipe[0], static_cast<char*>(out) + got, static_cast<std::size_t>(w) - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return got == n;
}

// Compares lengths first, since the paths have no terminator. Two mappings without a path count as
// equal, so callers must rule out an empty path themselves.
bool same_path(const mapping& a, const mapping& b) {
    return a.path_len == b.path_len && std::memcmp(g_ws->maps_text + a.path_at, g_ws->maps_text + b.path_at, a.path_len) == 0;
}

// ----------------------------------------------------------- dump streams

constexpr std::uint32_t k_thread_list = 3, k_module_list = 4, k_memory_list = 5, k_exception = 6,
                        k_system_info = 7, k_misc_info = 15, k_linux_proc_status = 0x47670003,
                        k_linux_maps = 0x47670009;
constexpr std::uint32_t k_context_size = 1232;
constexpr std::uint32_t k_context_amd64 = 0x00100000, k_context_control = 1, k_context_integer = 2,
                        k_context_segments = 4, k_context_floating = 8;
// Bounds what one thread adds to the dump; the bytes nearest the stack pointer are the ones kept.
constexpr std::uint64_t k_stack_cap = 512 * 1024;
// The x86-64 System V ABI lets a leaf function use 128 bytes below the stack pointer without
// moving it, so live data may lie there.
constexpr std::uint64_t k_red_zone = 128;
constexpr std::uint64_t k_overflow_gap = 1024 * 1024;
constexpr std::uint64_t k_code_around_ip = 256;

// The x86-64 thread context record (1232 bytes).
void out_context(const greg_t* g, const unsigned char* fx, bool has_fx) {
    const std::uint64_t start = g_ws->out.pos;
    out_zeros(6 * 8);  // parameter home slots
    std::uint32_t flags = k_context_amd64 | k_context_control | k_context_integer | k_context_segments;
    // The floating-point flag is set only when an image exists; otherwise the 512 bytes are zeros
    // and readers are told not to use them.
    if (has_fx) flags |= k_context_floating;
    out_u32(flags);
    out_u32(has_fx ? get32(fx + 24) : 0);  // MXCSR
    // One 64-bit slot packs the selectors as cs, gs, fs from the low end, while the record wants
    // fs before gs. Hence the shifts by 32 and then 16.
    const std::uint64_t csgsfs = static_cast<std::uint64_t>(g[REG_CSGSFS]);
    out_u16(static_cast<std::uint16_t>(csgsfs));        // cs
    out_u16(0);                                         // ds
    out_u16(0);                                         // es
    out_u16(static_cast<std::uint16_t>(csgsfs >> 32));  // fs
    out_u16(static_cast<std::uint16_t>(csgsfs >> 16));  // gs
    out_u16(0x2b);                                      // ss: the user data selector
    out_u32(static_cast<std::uint32_t>(g[REG_EFL]));
    out_zeros(6 * 8);  // debug registers
    // The record's own register order, which differs from the order of the REG_ indices, so g
    // cannot be copied as a block.
    const int order[] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI, REG_R8,
                         REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP};
    for (int r : order) out_u64(static_cast<std::uint64_t>(g[r]));
    if (has_fx) out_bytes(fx, 512);  // the FXSAVE image, already in its file layout
    else out_zeros(512);
    out_zeros(26 * 16 + 6 * 8);  // vector registers, vector and debug control
    const std::uint64_t written = g_ws->out.pos - start;
    if (written < k_context_size) out_zeros(static_cast<std::size_t>(k_context_size - written));
}


// Copies the stack from just below sp upwards, since the stack grows down and the callers' frames
// lie above. With a mapping 0x10000-0x20000 and sp 0x1FF80, low is 0x1FF00 and 0x100 bytes are
// written. Returns an empty range if no readable stack is found.
memory_range out_stack(std::uint64_t sp) {
    memory_range r;
    const std::uint64_t low = sp >= k_red_zone ? sp - k_red_zone : 0;
    const mapping* m = mapping_of(sp);
    if (!m || !m->readable) {
        // A stack that overflowed: the pointer stands in the gap below the
        // stack (the main thread) or in its guard page (a thread's stack),
        // and the lowest part of the stack above is the interesting one.
        const std::uint64_t from = m ? m->end : sp + 1;
        m = nullptr;
        for (std::size_t i = 0; i < g_ws->map_count; ++i) {
            const mapping& c = g_ws->maps[i];
            // Picks the lowest mapping above the gap that starts within 1 MiB of sp. For sp 0xF800
            // in an unreadable page 0xF000-0x10000, from is 0x10000, and a mapping starting there
            // is taken.
            if (c.start >= from && c.start - sp <= k_overflow_gap && (!m || c.start < m->start)) m = &c;
        }
    }
    if (!m || !m->readable) return r;
    // After an overflow low lies under the mapping, so the copy starts at the mapping's first
    // byte.
    const std::uint64_t begin = low < m->start ? m->start : low;
    std::uint64_t end = m->end;
    if (end - begin > k_stack_cap) end = begin + k_stack_cap;
    out_align(16);
    r.start = begin;
    r.where.rva = out_rva();
    r.where.size = static_cast<std::uint32_t>(end - begin);
    out_memory(begin, static_cast<std::size_t>(end - begin));
    return r;
}

// Converts to UTF-16 in the scratch array first, because the length has to be written before the
// text. Bytes that do not decode become U+FFFD.
void out_string(const char* utf8, std::size_t n, location& where) {
    // Length in bytes of the UTF-16 text, then the text and a null.
    std::uint16_t* const units = g_ws->units;
    std::size_t count = 0;
    std::size_t i = 0;
    // Keeps room for two units, since one character may need a surrogate pair.
    while (i < n && count + 2 < k_units) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        std::uint32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (c < 0x80) cp = c;
        else if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
        if (len > 1) {
            if (i + len > n) {
                cp = 0xFFFD;
                len = 1;
            } else {
                for (std::size_t k = 1; k < len; ++k) {
                    const unsigned char cc = static_cast<unsigned char>(utf8[i + k]);
                    // Not a continuation byte: only the lead byte is consumed, so this byte is
                    // decoded afresh in the next round.
                    if ((cc & 0xC0) != 0x80) {
                        cp = 0xFFFD;
                        len = 1;
                        break;
                    }
                    cp = (cp << 6) | (cc & 0x3F);
                }
            }
        }
        i += len;
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            // For U+1F600 the remainder is 0xF600, giving the pair 0xD83D and 0xDE00.
            cp -= 0x10000;
            units[count++] = static_cast<std::uint16_t>(0xD800 + (cp >> 10));
            units[count++] = static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            units[count++] = static_cast<std::uint16_t>(cp > 0xFFFF ? 0xFFFD : cp);
        }
    }
    out_align(4);
    where.rva = out_rva();
    // Counts the text only, without the null. For "ab" the field holds 4, while where.size is 10.
    out_u32(static_cast<std::uint32_t>(count * 2));
    for (std::size_t k = 0; k < count; ++k) out_u16(units[k]);
    out_u16(0);
    where.size = static_cast<std::uint32_t>(4 + count * 2 + 2);
}

// GNU build id of the ELF image mapped at base, read from its notes.
std::size_t build_id(std::uint64_t base, unsigned char* out, std::size_t cap) {
    unsigned char eh[64];
    if (!read_mapped(base, eh, sizeof eh)) return 0;
    // Accepts only 64-bit (class 2) little-endian (data 1) images, the layout the offsets below
    // assume.
    if (std::memcmp(eh, "\x7f" "ELF", 4) != 0 || eh[4] != 2 || eh[5] != 1) return 0;
    const std::uint64_t phoff = get64(eh + 0x20);
    const std::uint16_t phentsize = get16(eh + 0x36);
    const std::uint16_t phnum = get16(eh + 0x38);
    // An entry must hold at least the 56 bytes read below; larger entries work because the step
    // uses phentsize.
    if (phentsize < 56 || phnum == 0 || phnum > 256) return 0;
    std::uint64_t bias = 0;
    bool have_bias = false;
    // The first pass finds the load bias and the second reads the notes, so the order of entries
    // in the table does not matter.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::uint16_t i = 0; i < phnum; ++i) {
            unsigned char ph[56];
            if (!read_mapped(base + phoff + static_cast<std::uint64_t>(i) * phentsize, ph, sizeof ph)) return 0;
            const std::uint32_t type = get32(ph);
            const std::uint64_t offset = get64(ph + 8), vaddr = get64(ph + 16), filesz = get64(ph + 32);
            if (pass == 0) {
                if (type == 1 && !have_bias) {  // first loadable segment
                    // Difference between run-time and link-time addresses. With base 0x400000,
                    // offset 0 and vaddr 0x400000 it is 0; with vaddr 0 it equals base.
                    bias = base - ((vaddr - offset) & ~static_cast<std::uint64_t>(0xFFF));
                    have_bias = true;
                }
                continue;
            }
            // A segment larger than the buffer, which is also the limit of read_mapped(), is
            // passed over.
            if (type != 4 || filesz > 4096) continue;  // notes
            unsigned char notes[4096];
            if (!read_mapped(bias + vaddr, notes, static_cast<std::size_t>(filesz))) continue;
            std::size_t at = 0;
            while (at + 12 <= filesz) {
                const std::uint32_t namesz = get32(notes + at), descsz = get32(notes + at + 4),
                                    ntype = get32(notes + at + 8);
                const std::size_t name_at = at + 12;
                // Name and descriptor are each padded to 4 bytes. With namesz 4 and descsz 20 in a
                // note at 0, the descriptor starts at 16 and the next note at 36.
                const std::size_t desc_at = name_at + ((namesz + 3u) & ~3u);
                const std::size_t next = desc_at + ((descsz + 3u) & ~3u);
                // The sizes come from the image, so they are checked before the name or descriptor
                // is touched.
                if (namesz > filesz || descsz > filesz || next > filesz) break;
                // Type 3 with the owner name "GNU" is the build id; the 4 compared bytes include
                // the null.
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


// Writes each module's name and build id and keeps their positions in modules. It runs before
// out_module_list(), whose entries must follow one another without such data in between.
void out_module_data() {
    g_ws->module_count = 0;
    for (std::size_t i = 0; i < g_ws->map_count && g_ws->module_count < k_max_modules; ++i) {
        const mapping& m = g_ws->maps[i];
        // An ELF header sits at file offset 0, so only the mapping with that offset can start a
        // module.
        if (m.offset != 0 || !m.readable || m.path_len == 0) continue;
        const char* path = g_ws->maps_text + m.path_at;
        // Keeps files and the kernel's vdso, and drops other bracketed names such as [heap] or
        // [stack].
        if (path[0] != '/' && !(m.path_len == 6 && std::memcmp(path, "[vdso]", 6) == 0)) continue;
        unsigned char magic[4];
        // Sorts out data files that are merely mapped.
        if (!read_mapped(m.start, magic, 4) || std::memcmp(magic, "\x7f" "ELF", 4) != 0) continue;
        std::uint64_t end = m.end;
        // Takes in the segments that follow under the same path. The first mapping with another
        // path, or with none, ends the module.
        for (std::size_t k = i + 1; k < g_ws->map_count && same_path(g_ws->maps[k], m); ++k) end = g_ws->maps[k].end;
        module_record& r = g_ws->modules[g_ws->module_count++];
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

// Each entry takes 108 bytes after the 4-byte count, with no padding between them. Readers step by
// that size, so fields may not be added or aligned here.
location out_module_list() {
    out_align(8);
    location l;
    l.rva = out_rva();
    out_u32(static_cast<std::uint32_t>(g_ws->module_count));
    for (std::size_t i = 0; i < g_ws->module_count; ++i) {
        const module_record& r = g_ws->modules[i];
        out_u64(r.base);
        // The size field has 32 bits; a larger span is clamped instead of wrapping to a small
        // value.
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

// Entries are 48 bytes each and point to stacks and contexts already in the file. A thread without
// a captured stack stays in the list with zeros for its stack.
location out_thread_list() {
    out_align(8);
    location l;
    l.rva = out_rva();
    out_u32(static_cast<std::uint32_t>(g_ws->thread_count));
    for (std::size_t i = 0; i < g_ws->thread_count; ++i) {
        const thread_record& t = g_ws->threads[i];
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

// Describes the same copies the thread list refers to, so no memory is written twice. The count
// must use the same conditions as the loop below, or readers would run past the entries.
location out_memory_list() {
    out_align(8);
    location l;
    l.rva = out_rva();
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < g_ws->thread_count; ++i)
        if (g_ws->threads[i].stack.where.size) ++n;
    if (g_ws->code_range.where.size) ++n;
    out_u32(n);
    for (std::size_t i = 0; i < g_ws->thread_count; ++i) {
        const memory_range& r = g_ws->threads[i].stack;
        if (!r.where.size) continue;
        out_u64(r.start);
        out_u32(r.where.size);
        out_u32(r.where.rva);
    }
    if (g_ws->code_range.where.size) {
        out_u64(g_ws->code_range.start);
        out_u32(g_ws->code_range.where.size);
        out_u32(g_ws->code_range.where.rva);
    }
    l.size = out_rva() - l.rva;
    return l;
}

// A fixed record of 168 bytes. context is the place of an already written thread context, shared
// with the thread list; an empty location says there is none.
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
    out_u32(context.size);
    out_u32(context.rva);
    l.size = out_rva() - l.rva;
    return l;
}

location out_system_info() {
    location csd;
    // The text has to go out before the record begins, as the record only holds its position.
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
    // The record's own length: three 4-byte fields and 12 zero bytes. Only the process id is
    // flagged as valid, so readers ignore those zeros.
    out_u32(24);
    out_u32(1);  // the process id is valid
    out_u32(static_cast<std::uint32_t>(::getpid()));
    out_zeros(12);
    l.size = out_rva() - l.rva;
    return l;
}

location out_raw(const char* data, std::size_t n) {
    out_align(8);
    location l;
    l.rva = out_rva();
    out_bytes(data, n);
    l.size = static_cast<std::uint32_t>(n);
    return l;
}


void write_dump_body(const exception_pointers& ep) {
    constexpr std::uint32_t k_streams = 8;
    const std::uint64_t directory = 32;
    // Holds 128 bytes, 32 for the header and 12 for each of 8 streams, so that later positions are
    // final from the start.
    out_zeros(32 + k_streams * 12);  // header and directory, written last

    read_maps();
    // Non-blocking, so that a full or empty pipe gives an error and not a hang. If no pipe can be
    // made, read_mapped() refuses all requests and the dump has no modules.
    if (::pipe2(g_probe_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_probe_pipe[0] = g_probe_pipe[1] = -1;
    const pid_t self = ep.thread_id ? static_cast<pid_t>(ep.thread_id) : this_thread_id();
    g_ws->slot_count = list_threads(g_ws->slots, self);
    capture_threads(g_ws->slots, g_ws->slot_count);

    // The faulting thread's context: the interrupted one, or the present one.
    ucontext_t& own = g_ws->own_context;
    const ucontext_t* uc = static_cast<const ucontext_t*>(ep.context);
    if (!uc) {
        ::getcontext(&own);
        uc = &own;
    }
    // Slot 0 stands for the faulting thread. Its registers are set from the signal context,
    // because the thread is by now running the dump code.
    copy_context(uc, g_ws->slots[0].gregs, g_ws->slots[0].fx, g_ws->slots[0].has_fx);

    g_ws->thread_count = 0;
    for (std::size_t i = 0; i < g_ws->slot_count; ++i) {
        thread_slot& s = g_ws->slots[i];
        // Slots that are not ready are left out. The acquire load makes sure the registers are
        // read only after the state that announces them.
        if (s.state.load(std::memory_order_acquire) != slot_ready) continue;
        thread_record& t = g_ws->threads[g_ws->thread_count++];
        t = thread_record{};
        t.tid = s.tid;
        out_align(16);
        t.context.rva = out_rva();
        out_context(s.gregs, s.fx, s.has_fx);
        t.context.size = out_rva() - t.context.rva;
        t.ip = static_cast<std::uint64_t>(s.gregs[REG_RIP]);
        t.stack = out_stack(static_cast<std::uint64_t>(s.gregs[REG_RSP]));
    }
    // Comes after the loop, so registers and stacks have been copied by the time of this call.
    release_threads();

    // The workspace is reused from dump to dump, so an old range must be cleared.
    g_ws->code_range = memory_range{};
    if (g_ws->thread_count > 0) {
        const std::uint64_t ip = g_ws->threads[0].ip;
        const mapping* m = mapping_of(ip);
        if (m && m->readable) {
            // Centres the window on ip: 0x401100 gives 0x401080 to 0x401180. The clamps below keep
            // it inside one mapping.
            std::uint64_t lo = ip >= k_code_around_ip / 2 ? ip - k_code_around_ip / 2 : 0;
            std::uint64_t hi = lo + k_code_around_ip;
            if (lo < m->start) lo = m->start;
            if (hi > m->end) hi = m->end;
            out_align(16);
            g_ws->code_range.start = lo;
            g_ws->code_range.where.rva = out_rva();
            g_ws->code_range.where.size = static_cast<std::uint32_t>(hi - lo);
            out_memory(lo, static_cast<std::size_t>(hi - lo));
        }
    }

    // From here on the streams only quote positions stored above. Stacks, contexts and the code
    // range must be in the file by now.
    const location threads = out_thread_list();
    const location memory = out_memory_list();
    const location exception = out_exception(ep, g_ws->thread_count ? g_ws->threads[0].context : location{});
    out_module_data();
    const location modules = out_module_list();
    const location system = out_system_info();
    const location misc = out_misc_info();
    const location maps = out_raw(g_ws->maps_text, g_ws->maps_len);
    const std::size_t status_len = slurp("/proc/self/status", g_ws->status_text, sizeof g_ws->status_text);
    const location status = out_raw(g_ws->status_text, status_len);

    // Built in memory and patched over the zeros at the start, since sizes and positions are known
    // only now.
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
        unsigned char* d = head + directory + i * 12;
        le32(d, streams[i].first);
        le32(d + 4, streams[i].second.size);
        le32(d + 8, streams[i].second.rva);
    }
    out_patch(0, head, sizeof head);
    // Resets both ends to -1, so a later dump cannot use closed descriptors.
    for (int& fd : g_probe_pipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

}  // namespace

bool reserve_workspace() {
    // With the workspace in place no lock is taken, so a dump inside a signal handler does not
    // wait for a mutex its own thread may hold.
    if (g_workspace.load(std::memory_order_acquire)) return true;
    std::lock_guard<std::mutex> lock(g_workspace_mutex);
    // Checked again under the lock, as another thread may have mapped it meanwhile. No constructor
    // runs on this memory: fields start as zero, not with their default initializers, so out.fd is
    // 0 until write_minidump() sets it.
    if (!g_workspace.load()) g_workspace.store(static_cast<dump_workspace*>(map_zeroed(sizeof(dump_workspace))));
    return g_workspace.load() != nullptr;
}

void release_workspace() {
    std::lock_guard<std::mutex> lock(g_workspace_mutex);
    if (g_dumping.load()) return;
    // Clears the pointer as it takes it, so a later reserve_workspace() maps a new one. unmap()
    // ignores null.
    unmap(g_workspace.exchange(nullptr), sizeof(dump_workspace));
}

}  // namespace detail

using namespace detail;

create_result write_minidump(const char* path, const exception_pointers* ep) {
    int expected = 0;
    // A second caller fails at once and does not wait. Each return after this point must store 0
    // again, or no further dump could start.
    if (!g_dumping.compare_exchange_strong(expected, 1)) return create_result::failed;
    if (!reserve_workspace()) {
        g_dumping.store(0);
        return create_result::failed;
    }
    g_ws = g_workspace.load(std::memory_order_acquire);
    // O_EXCL refuses a path that already exists, so an earlier dump is not overwritten; that case
    // is reported as exists.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        g_dumping.store(0);
        return errno == EEXIST ? create_result::exists : create_result::failed;
    }
    // Set for each dump, because the workspace still holds the values of the previous one.
    g_ws->out.fd = fd;
    g_ws->out.pos = 0;
    g_ws->out.used = 0;
    g_ws->out.failed = false;
    // Without exception pointers the file is created but stays empty.
    if (ep) write_dump_body(*ep);
    out_flush();
    // fsync() runs only when the output has no recorded failure, and created is returned only if
    // it succeeds.
    const bool ok = !g_ws->out.failed && ::fsync(fd) == 0;
    ::close(fd);
    g_ws->out.fd = -1;
    g_dumping.store(0);
    return ok ? create_result::created : create_result::failed;
}

}  // namespace platform::crash
