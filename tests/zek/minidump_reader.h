/*
 * Turns the bytes of a minidump into plain structs that a test can query. read_minidump takes the
 * bytes over, checks the header, records where each stream lies and then decodes the streams it
 * knows through a cursor. The cursor answers 0 and sets a lasting flag when a read leaves the
 * buffer, so decoding goes on without a check at each field and the flag becomes the error text at
 * the end. Test error first: after a failure, the fields filled so far stay in the result.
 */
#pragma once
// A small reader of minidump files for the crash guard tests, written from
// the file layout alone: header, stream directory, thread list, module list,
// memory list, exception, system info and misc info. Every field is read
// with bounds checks; a malformed file gives an error text.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vell_test {

// stack_start is an address in the dumped process, while the rva fields are offsets into the file.
// The register fields stay 0 when the context is too small to hold them.
struct md_thread {
    std::uint32_t id = 0;
    std::uint64_t stack_start = 0;
    std::uint32_t stack_size = 0, stack_rva = 0;
    std::uint32_t context_size = 0, context_rva = 0;
    std::uint32_t context_flags = 0;
    std::uint64_t rip = 0, rsp = 0;
};
struct md_module {
    std::uint64_t base = 0;
    std::uint32_t size = 0;
    std::string name;
    // Empty when the module has no such record.
    std::vector<unsigned char> build_id;  // from a "LEpB" CodeView record
};
struct md_range {
    std::uint64_t start = 0;
    std::uint32_t size = 0, rva = 0;
};

struct minidump {
    std::string error;  // empty when the file read cleanly
    std::uint32_t version = 0;
    // If a type occurs twice in the directory, the later entry replaces the earlier one.
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> streams;  // type -> (size, rva)
    std::vector<md_thread> threads;
    std::vector<md_module> modules;
    std::vector<md_range> memory;
    std::uint32_t exception_thread = 0, exception_code = 0, exception_flags = 0;
    std::uint64_t exception_address = 0;
    std::uint32_t exception_context_rva = 0;
    std::uint16_t arch = 0;
    std::uint32_t platform_id = 0;
    std::uint32_t pid = 0;
    // The whole file, kept because the rva values above point into it and read_memory copies from
    // it.
    std::vector<unsigned char> bytes;

    // The pointer leads into the threads vector, so it is valid only while this object lives and
    // the vector is unchanged.
    const md_thread* thread(std::uint32_t id) const {
        for (const md_thread& t : threads)
            if (t.id == id) return &t;
        return nullptr;
    }
    // The bytes of process memory at address, from the memory list.
    bool read_memory(std::uint64_t address, std::size_t n, std::vector<unsigned char>& out) const {
        // A single range has to hold the whole read; one that runs across two adjacent ranges
        // fails. With start 0x1000 and rva 0x500, address 0x1010 is read from file offset 0x510.
        // On failure, out is left as it was.
        for (const md_range& r : memory) {
            if (address >= r.start && address + n <= r.start + r.size) {
                const std::uint64_t at = r.rva + (address - r.start);
                if (at + n > bytes.size()) return false;
                out.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                           bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
                return true;
            }
        }
        return false;
    }
};

namespace md_detail {
// Refers to the bytes without owning them, so the vector must outlive the cursor.
struct cursor {
    const std::vector<unsigned char>& b;
    // Once set, it is not cleared again, so one test after many reads is enough.
    bool bad = false;
    std::uint64_t get(std::uint64_t at, int n) {
        if (at + static_cast<std::uint64_t>(n) > b.size()) {
            bad = true;
            return 0;
        }
        std::uint64_t v = 0;
        // Builds the value from the highest byte down, which reads little-endian data on any host:
        // the bytes 4D 44 4D 50 give 0x504D444D.
        for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[static_cast<std::size_t>(at) + static_cast<std::size_t>(i)];
        return v;
    }
    std::uint32_t u32(std::uint64_t at) { return static_cast<std::uint32_t>(get(at, 4)); }
    std::uint16_t u16(std::uint64_t at) { return static_cast<std::uint16_t>(get(at, 2)); }
    std::uint64_t u64(std::uint64_t at) { return get(at, 8); }
    std::string utf16_string(std::uint32_t rva) {
        // The length in front of the text counts bytes, not characters, so an odd one is
        // malformed.
        const std::uint32_t len = u32(rva);
        if (bad || len % 2 || rva + 4ull + len > b.size()) {
            bad = true;
            return {};
        }
        std::string out;
        for (std::uint32_t i = 0; i < len; i += 2) {
            const std::uint16_t c = u16(rva + 4ull + i);
            // Characters outside ASCII become a question mark per 16-bit unit, so a surrogate pair
            // gives two.
            if (c < 0x80) out += static_cast<char>(c);
            else out += '?';
        }
        return out;
    }
};
}  // namespace md_detail

inline minidump read_minidump(std::vector<unsigned char> bytes) {
    minidump d;
    d.bytes = std::move(bytes);
    // Refers to d.bytes, not to the parameter, which has been moved from by now.
    md_detail::cursor c{d.bytes};
    // A file shorter than four bytes reads as 0 here and gets this same error.
    if (c.u32(0) != 0x504d444d) {
        d.error = "no MDMP signature";
        return d;
    }
    d.version = c.u32(4) & 0xFFFF;
    const std::uint32_t count = c.u32(8), dir = c.u32(12);
    // Bounds the directory loop before it starts. In a file cut off after the signature, count
    // reads as 0, the loop is skipped and the flag reports the error at the end.
    if (count > 1000) {
        d.error = "stream count";
        return d;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        // Directory entries are 12 bytes each. The 64-bit arithmetic keeps a large offset from
        // wrapping back into the file.
        const std::uint64_t e = dir + 12ull * i;
        const std::uint32_t type = c.u32(e), size = c.u32(e + 4), rva = c.u32(e + 8);
        if (c.bad || rva + static_cast<std::uint64_t>(size) > d.bytes.size()) {
            d.error = "stream outside the file";
            return d;
        }
        d.streams[type] = {size, rva};
    }
    // Returns the file offset of a stream, or 0 when it is missing. 0 can serve for that because
    // the file header lies there.
    auto stream = [&](std::uint32_t type) -> std::uint32_t {
        auto it = d.streams.find(type);
        return it == d.streams.end() ? 0 : it->second.second;
    };
    if (std::uint32_t at = stream(3)) {
        const std::uint32_t n = c.u32(at);
        // Stopping on the flag matters for a wrong count: the loop ends at the first record
        // outside the file instead of running up to n times.
        for (std::uint32_t i = 0; i < n && !c.bad; ++i) {
            // A 4-byte count comes first, then records of 48 bytes: with the list at 0x100, the
            // second thread is at 0x134.
            const std::uint64_t t = at + 4ull + 48ull * i;
            md_thread th;
            th.id = c.u32(t);
            th.stack_start = c.u64(t + 24);
            th.stack_size = c.u32(t + 32);
            th.stack_rva = c.u32(t + 36);
            th.context_size = c.u32(t + 40);
            th.context_rva = c.u32(t + 44);
            // An x64 CONTEXT has 1232 bytes; the three offsets below are valid only for that
            // layout.
            if (th.context_size >= 1232) {
                th.context_flags = c.u32(th.context_rva + 0x30);
                th.rsp = c.u64(th.context_rva + 0x98);
                th.rip = c.u64(th.context_rva + 0xF8);
            }
            if (th.stack_rva + static_cast<std::uint64_t>(th.stack_size) > d.bytes.size()) c.bad = true;
            d.threads.push_back(th);
        }
    }
    if (std::uint32_t at = stream(4)) {
        const std::uint32_t n = c.u32(at);
        for (std::uint32_t i = 0; i < n && !c.bad; ++i) {
            const std::uint64_t m = at + 4ull + 108ull * i;
            md_module mod;
            mod.base = c.u64(m);
            mod.size = c.u32(m + 8);
            // The record holds just the offset of the name; the text lies elsewhere in the file.
            mod.name = c.utf16_string(c.u32(m + 20));
            const std::uint32_t cv_size = c.u32(m + 76), cv_rva = c.u32(m + 80);
            // The constant is "LEpB" read as a little-endian number. The id is what follows those
            // four bytes, so a record of 24 bytes gives an id of 20. The range test must come
            // before the copy, which does not go through the cursor.
            if (cv_size >= 4 && c.u32(cv_rva) == 0x4270454c && cv_rva + static_cast<std::uint64_t>(cv_size) <= d.bytes.size())
                mod.build_id.assign(d.bytes.begin() + cv_rva + 4, d.bytes.begin() + cv_rva + cv_size);
            d.modules.push_back(mod);
        }
    }
    if (std::uint32_t at = stream(5)) {
        const std::uint32_t n = c.u32(at);
        for (std::uint32_t i = 0; i < n && !c.bad; ++i) {
            const std::uint64_t r = at + 4ull + 16ull * i;
            md_range range{c.u64(r), c.u32(r + 8), c.u32(r + 12)};
            // Checked here so that a range pointing past the end makes the whole dump an error,
            // not just a later read.
            if (range.rva + static_cast<std::uint64_t>(range.size) > d.bytes.size()) c.bad = true;
            d.memory.push_back(range);
        }
    }
    if (std::uint32_t at = stream(6)) {
        d.exception_thread = c.u32(at);
        d.exception_code = c.u32(at + 8);
        d.exception_flags = c.u32(at + 12);
        d.exception_address = c.u64(at + 24);
        d.exception_context_rva = c.u32(at + 164);
    }
    if (std::uint32_t at = stream(7)) {
        d.arch = c.u16(at);
        d.platform_id = c.u32(at + 20);
    }
    if (std::uint32_t at = stream(15)) {
        // Bit 0 of the flags says whether the process id is present; without it pid stays 0.
        if (c.u32(at + 4) & 1) d.pid = c.u32(at + 8);
    }
    if (c.bad) d.error = "a record lies outside the file";
    return d;
}

}  // namespace vell_test
