/*
 * Keeps packs by name in registries that own them, and turns a pack name plus a file name into a
 * file. A request first looks for a registered pack, then tries to open one, and for most
 * operations registers an unopened pack when that fails, so there is still an object to ask.
 * Private packs bypass the registries and live as long as their one file. Pack pointers handed out
 * stay valid until their registry is reset.
 */
#include "engine/zek/file/pack_manager.h"

#include "engine/zek/file/pack_services.h"
#include "engine/zek/log.h"
#include "engine/zek/print_sink.h"
#include "platform/process.h"
#include "platform/time.h"

#include <cstring>
#include <ctime>

namespace zek {

pack_manager::pack_manager(build kind) : kind_(kind), rules_(rules_of_manager(kind)) {}

pack_manager::~pack_manager() {
    // Packs hold a reference to this manager, and counters_ is declared after the registries, so
    // it would be destroyed before them. Clearing here lets the packs die while the manager is
    // still whole.
    reg_b_.clear();
    reg_a_.clear();
}

int64_t pack_manager::now() const { return clock_ ? clock_() : static_cast<int64_t>(std::time(nullptr)); }

bool pack_manager::check_thread() {
    const uint64_t self = platform::current_thread_id();
    // 0 means not bound yet. Nothing sets it back, not even reset(true), so the first caller's
    // thread stays the owner of registry B.
    if (m_thread == 0) m_thread = self;
    if (self == m_thread) return true;
    ZEK_CHECK_LINE("file\\pack_manager", 192, "zek::pack_manager::check_thread", "m_thread == os_getcurthreadid()")
        << "必须在相同的线程中check_thread()";
    return false;
}

size_t pack_manager::pack_count(bool b) const { return reg(b).size(); }

pack* pack_manager::find(const std::string& name, bool b) {
    // A caller on the wrong thread gets the same nullptr as for an unknown name.
    if (b && !check_thread()) return nullptr;
    auto& r = reg(b);
    auto it = r.find(name);
    return it == r.end() ? nullptr : it->second.get();
}

pack* pack_manager::load(const std::string& name, std::string_view key, int lookup_mode, int load_mode, bool b) {
    if (load_mode == 3) lookup_mode = 2;  // a preloaded pack serves members only
    auto& r = reg(b);
    auto it = r.find(name);
    // A registered pack is returned as it is: the key and modes of this call are ignored, and
    // those of the first call stay in force.
    if (it != r.end()) return it->second.get();
    auto p = std::make_unique<pack>(*this, lookup_mode, load_mode, true);
    // A pack that fails to open is destroyed here and leaves no entry, so a later call tries
    // again.
    if (!p->open_pack(name, key)) return nullptr;
    pack* raw = p.get();
    r.emplace(name, std::move(p));
    return raw;
}

pack* pack_manager::get_or_load(const std::string& name, std::string_view key, int lookup_mode, int load_mode, bool b) {
    if (!b || check_thread()) {
        auto& r = reg(b);
        auto it = r.find(name);
        if (it != r.end()) return it->second.get();
    }
    return load(name, key, lookup_mode, load_mode, b);
}

// Used after a failed open. The entry makes later get_or_load calls find this pack instead of
// trying open_pack again, until the registry is reset. The result is never null, so callers use it
// unchecked.
pack* pack_manager::register_unopened(const std::string& name, std::string_view key, int lookup_mode, int load_mode,
                                      bool b) {
    if (b) check_thread();  // reported only: the registration goes ahead
    auto& r = reg(b);
    auto it = r.find(name);
    if (it != r.end()) return it->second.get();
    auto p = std::make_unique<pack>(*this, lookup_mode, load_mode, true);
    p->set_name(name, key);
    pack* raw = p.get();
    r.emplace(name, std::move(p));
    return raw;
}

// With now() at 1000 and seconds at 300 the cutoff is 700; a negative value puts it in the future,
// as -1 gives 1001. The packs themselves stay registered.
uint32_t pack_manager::release_idle(int seconds, bool b) {
    if (b && !check_thread()) return 0;
    // 32-bit arithmetic with the high word 0, as the stamps are written.
    const int64_t cutoff = static_cast<uint32_t>(static_cast<uint32_t>(now()) - static_cast<uint32_t>(seconds));
    uint32_t n = 0;
    for (auto& [name, p] : reg(b)) n += p->release_idle(cutoff);
    return n;
}

void pack_manager::trace(stream& out, int flags, bool b) {
    if (b && !check_thread()) return;
    const std::string stars(45, '*');
    out << stars << endl;
    uint64_t in_use = 0, held = 0;
    for (auto& [name, p] : reg(b)) {
        p->trace_pack(out, flags);
        out << endl;
        uint64_t u = 0, h = 0;
        uint32_t l = 0;
        p->get_memory_info(u, h, l);
        in_use += u;
        held += h;
    }
    const platform::local_time lt = platform::local_now();
    char when[64];
    std::snprintf(when, sizeof when, "%04d_%02d_%02d-%02d:%02d:%02d", lt.year, lt.month, lt.day, lt.hour, lt.minute,
                  lt.second);
    if (!rules_.pool_memory) in_use = held = 0;
    // Whole megabytes, rounded down: 1572864 bytes print as 1(M).
    out << when << " all user memory " << in_use / 1048576 << "(M)"
        << " alloc meomory " << held / 1048576 << "(M)" << endl;
    out << stars << endl;
}

void pack_manager::get_memory_info(uint64_t& in_use, uint64_t& held, uint32_t& loaded, bool b) {
    // Cleared before the thread check, so a refused caller reads zeros and not its own old values.
    in_use = held = 0;
    loaded = 0;
    if (b && !check_thread()) return;
    for (auto& [name, p] : reg(b)) {
        uint64_t u = 0, h = 0;
        uint32_t l = 0;
        p->get_memory_info(u, h, l);
        in_use += u;
        held += h;
        loaded += l;
    }
    if (!rules_.pool_memory) in_use = held = 0;
}

void pack_manager::reset(bool b) {
    if (b && !check_thread()) return;
    auto& r = reg(b);
    for (auto& [name, p] : r) p->reset();
    r.clear();
}

void pack_manager::close() {
    // On a thread other than the bound one this leaves registry B as it is, and registry A is
    // still reset below.
    if (rules_.thread_registry) reset(true);
    reset(false);
}

// ---- the utility's operations ----------------------------------------------

bool pack_manager::load_pack(const std::string& name) {
    // load() also returns a pack that is already registered, so without this test true would not
    // mean that this call opened it.
    if (find(name)) return false;
    return load(name, "", 2, 3) != nullptr;
}

void pack_manager::set_pack_cache(const std::string& name, uint32_t bytes) {
    pack* p = get_or_load(name, "", 1, 0);
    if (!p) p = register_unopened(name, "", 1, 0);
    p->set_cache(bytes);
}

file* pack_manager::open_private(const std::string& pack_name, std::string_view name, bool report_missing) {
    // No smart pointer holds it: once the file is handed out, the pack deletes itself when that
    // file is released.
    auto* p = new pack(*this, 1, 0, false);
    if (!p->open_pack(pack_name, "")) {
        p->set_name(pack_name, "");
        // Mode 1 also skips the load below, so such a file comes back without its contents read.
        p->set_load_mode(1);  // still serves loose files
    }
    // A new pack cannot have the name's file already, so this counts as a lookup that found
    // nothing cached.
    p->count_locate(false);
    file* f = p->find_file(name, report_missing);
    if (!f || (p->load_mode() != 1 && !f->has_buffer() && !f->load())) {
        delete p;  // nothing handed out: the pack has no one to outlive
        return nullptr;
    }
    f->stamp(now());
    f->seek(0, 0);
    return f;
}

file* pack_manager::open_file(const std::string& pack_name, std::string_view name, bool report_missing, bool shared) {
    if (rules_.backslash_requests) {
        pack* p = get_or_load(pack_name, "", 1, 0);
        if (!p) p = register_unopened(pack_name, "", 1, 0);
        // The caller's view cannot be changed in place, so the separators are replaced in a copy:
        // ui/a.txt becomes ui\a.txt.
        std::string request(name);
        replace_separator(request, '/', '\\');
        return p->open_file(request, report_missing);
    }
    if (!shared) return open_private(pack_name, name, report_missing);
    pack* p = get_or_load(pack_name, "", 1, 0);
    if (!p) p = register_unopened(pack_name, "", 1, 0);
    // find_file sets this only when the name already had its file, so it has to start false.
    bool cached = false;
    file* f = p->find_file(name, report_missing, &cached);
    p->count_locate(cached);
    if (!f) return nullptr;
    // A member that does not decode is no file at all.
    if (p->load_mode() != 1 && !f->has_buffer() && !f->load()) return nullptr;
    f->stamp(now());
    // Requests for the same name share one file object, so the position left by an earlier reader
    // has to be put back to the start.
    f->seek(0, 0);
    return f;
}

bool pack_manager::file_exists(const std::string& pack_name, std::string_view name) {
    file* f = open_file(pack_name, name, false, true);
    if (!f) return false;
    // open_file took no reference for its caller. Taking one and dropping it sends the probed file
    // through the normal release path.
    f->retain();
    f->release();
    return true;
}

void pack_manager::reset_file_state(std::string_view text) {
    size_t sep = text.find_first_of("/\\");
    if (sep == std::string_view::npos) return;
    std::string pack_name(text.substr(0, sep));
    pack* p = get_or_load(pack_name, "", 1, 0);
    if (!p) p = register_unopened(pack_name, "", 1, 0);
    p->reset_file_state(text.substr(sep + 1));
}

bool pack_manager::get_file_crc(const std::string& pack_name, std::string_view name, uint32_t& crc) {
    if (!rules_.crc_from_index) {
        // Members only and handed out unloaded, unless the pack is already registered with other
        // modes. In both branches crc is left untouched when the result is false.
        pack* p = get_or_load(pack_name, "", 2, 1);
        if (!p) return false;
        std::string request(name);
        replace_separator(request, '/', '\\');
        file* f = p->open_file(request, true);
        if (!f) return false;
        crc = f->get_crc();
        return true;
    }
    pack* p = find(pack_name);
    if (!p) p = load(pack_name, "", 2, 1);
    if (!p) return false;
    const st_pack_item* item = p->find_item(name);
    if (!item) return false;
    // The index value comes first and needs no file. An item without an entry can still have a
    // loose file, which is asked for its own crc; one with neither is known to be missing.
    if (item->m_header) {
        crc = item->m_header->crc;
        return true;
    }
    if (item->file) {
        crc = item->file->get_crc();
        return true;
    }
    return false;
}

int pack_manager::trace_text(char* buf, int size, int flags) {
    ostringstream out;
    if (rules_.counters_trace) {
        const pack_counters& c = counters_;
        out << "pack " << c.packs.load() << " pack_thread " << c.private_open.load() << " filepack "
            << c.pack_files.load() << " fileraw " << c.raw_files.load() << " open_raw " << c.raw_open.load()
            << " filemem(k) " << c.buffer_bytes.load() / 1024 << endl;
    }
    trace(out, flags);
    const std::string_view text = out.view();
    if (rules_.counters_trace && flags == 100)
        console_print("\ng_open_raw num " + std::to_string(counters_.raw_open.load()) + ":");
    bool cut = false;
    if (buf && size > 0) {
        size_t n = text.size();
        // One byte is kept for the terminator: a text of 25 bytes and size 10 give 9 bytes and the
        // NUL.
        if (n > static_cast<size_t>(size) - 1) {
            n = static_cast<size_t>(size) - 1;
            cut = true;
        }
        std::memcpy(buf, text.data(), n);
        buf[n] = 0;
    } else {
        // Nothing was written, so any text at all counts as cut.
        cut = !text.empty();
    }
    if (rules_.counters_trace) return static_cast<int>(text.size());
    return cut ? 80 : 0;
}

// Lowers the count without looking at the pack, so it must run exactly once for each private pack
// that was counted.
void pack_manager::private_pack_done(pack*) { --counters_.private_open; }

// Built on the first call and kept until the process exits. The game manager is a separate object,
// so the two share no packs or counters.
pack_manager* get_packmanager() {
    static pack_manager m(build::library);
    return &m;
}

pack_manager* get_game_packmanager() {
    static pack_manager m(build::game);
    return &m;
}

}  // namespace zek
