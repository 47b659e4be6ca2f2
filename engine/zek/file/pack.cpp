/*
 * Serves files by name from a pack, whose ".hea" index is loaded into entries_ and whose ".pak"
 * data file stays open as one stream shared by its members. items_ ties each normalized name to
 * its index entry, its file object and whether a lookup was already tried. open_pack must come
 * before members can be made; find_file then creates each file once and hands out the cached one
 * until it is released, found idle or reset. Files return their buffers to the pack when they are
 * destroyed, so they go before the pools.
 */
#include "engine/zek/file/pack.h"

#include "engine/zek/file/loose_path.h"
#include "engine/zek/file/pack_manager.h"
#include "engine/zek/file/pack_services.h"
#include "engine/zek/log.h"
#include "engine/zek/print_sink.h"
#include "platform/process.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace zek {

size_t pack::name_hash::operator()(std::string_view s) const noexcept {
    // FNV-1a: names are short, and this keeps a lookup to a few nanoseconds.
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    // Folds the high bits into the low ones, so that they still count when only the low bits of
    // the hash are used.
    return static_cast<size_t>(h ^ (h >> 29));
}

// Opens nothing yet; open_pack does that. The packs counter raised here is lowered by the
// destructor.
pack::pack(pack_manager& manager, int lookup_mode, int load_mode, bool shared)
    : manager_(manager),
      kind_(manager.kind()),
      rules_(rules_of_pack(kind_)),
      lookup_mode_(lookup_mode),
      load_mode_(load_mode),
      shared_(shared) {
    new_pools();
    ++manager_.counters().packs;
}

// Files are recycled first, since their destructors still free buffers and touch the counters; the
// object pools follow and the buffer pool goes last.
pack::~pack() {
    for (auto& [name, item] : items_) {
        if (item.file) recycle(item.file);
        item.file = nullptr;
    }
    raw_pool_.reset();
    pack_pool_.reset();
    buffers_.reset();
    // A private pack whose data file did not open failed before open_pack counted it, so it is not
    // reported.
    if (!shared_ && stream_.is_open()) manager_.private_pack_done(this);
    --manager_.counters().packs;
}

// Without the pooled rule all three pools stay null, and buffers and files come from plain new and
// delete. The cache limit is applied here because reset builds a new buffer pool that does not
// know it.
void pack::new_pools() {
    if (rules_.pooled) {
        buffers_.reset(create_memory(2, 0));
        if (buffers_) buffers_->set_limit(cache_size_);
        pack_pool_ = std::make_unique<object_pool<file_pack>>();
        raw_pool_ = std::make_unique<object_pool<file_raw>>();
    }
}

// Returns null when memory runs out, pooled or not. A size of 0 still gets one byte on the plain
// path but adds 0 to the counter.
unsigned char* pack::alloc_buffer(size_t size) {
    if (buffers_) return static_cast<unsigned char*>(buffers_->alloc(size));
    auto* p = new (std::nothrow) unsigned char[size ? size : 1];
    if (p) manager_.counters().buffer_bytes += static_cast<int64_t>(size);
    return p;
}

// size must equal the one given to alloc_buffer, or buffer_bytes drifts. Which allocator takes p
// depends on buffers_ alone, so that pool must not be swapped while buffers are out.
void pack::free_buffer(unsigned char* p, size_t size) {
    if (!p) return;
    if (buffers_) {
        buffers_->free(p, size);
        return;
    }
    manager_.counters().buffer_bytes -= static_cast<int64_t>(size);
    delete[] p;
}

// ---- opening --------------------------------------------------------------

void pack::set_name(std::string_view name, std::string_view key) {
    name_.assign(name);
    // Without the ciphers rule the key is not kept.
    key_.assign(rules_.ciphers ? key : std::string_view());
}

bool pack::read_header(std::string_view name) {
    // Files and items point into the loaded entries: an index is read once.
    if (header_loaded_) return true;
    const std::string path = manager_.root() + std::string(name) + ".hea";
    std::string bytes;
    if (!read_loose_file(path, bytes)) {
        if (rules_.check_lines) {
            // Taken before current_dir can change errno.
            int err = errno;
            std::string cwd = platform::current_dir();
            ZEK_CHECK_LINE("file\\pack", 258, "zek::pack::read_header", "")
                << "无法打开打包头文件" + path + " local " + manager_.root() + " error " + std::to_string(err) +
                             " path " + cwd;
        }
        return false;
    }
    st_pack_header h;
    if (!read_pack_header(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), h) ||
        h.magic != pack_magic) {
        // An index shorter than its header cannot carry the magic either.
        if (rules_.check_lines)
            ZEK_CHECK_LINE("file\\pack", 265, "zek::pack::read_header", "") << "首字不是PACK" + std::string(name) + ".hea";
        return false;
    }
    header_ = h;
    header_loaded_ = true;
    index_size_ = static_cast<uint32_t>(std::min<size_t>(bytes.size(), UINT32_MAX));
    // The count follows from the length of the index file, not from a header field.
    entry_count_ = pack_entry_count(bytes.size());
    entries_.clear();
    entries_.reserve(entry_count_);
    const auto* base = reinterpret_cast<const unsigned char*>(bytes.data()) + pack_header_size;
    for (uint32_t i = 0; i < entry_count_; ++i) entries_.push_back(read_pack_entry(base + size_t(i) * pack_entry_size));

    // A second loop, because items keep the addresses of entries: they are taken only once
    // entries_ is complete and no longer moves.
    for (uint32_t i = 0; i < entry_count_; ++i) {
        st_pack_entry& e = entries_[i];
        if (e.name[0] == 0) continue;  // empty slot
        std::string_view raw = entry_name(e);
        if (rules_.game_names && raw.size() < pack_name_size) {
            // The game build keeps its index names lower case with '/'.
            std::string conv;
            normalize_name(raw, conv, true, false);
            std::memcpy(e.name, conv.data(), conv.size());
        }
        normalize_name(entry_name(e), scratch_, false, false);
        // Names that normalize alike share one item and the later entry wins: if entries 3 and 7
        // match, the item ends up with index 7.
        st_pack_item& item = item_for(scratch_);
        item.m_header = &e;
        item.index = static_cast<int32_t>(i);
    }
    return true;
}

// When only the data file fails to open, the index stays loaded, and another call goes straight on
// to the data file. That call must use the same name, since the index is not read again.
bool pack::open_pack(std::string_view name, std::string_view key) {
    set_name(name, key);
    if (!read_header(name)) return false;
    const std::string path = manager_.root() + name_ + ".pak";
    int err = 0;
    if (!stream_.open(path, &err)) {
        if (rules_.check_lines)
            ZEK_CHECK_LINE("file\\pack", 199, "zek::pack::open_pack", "")
                << "无法打开打包数据文件" + path + " error " + std::to_string(err);
        return false;
    }
    // The index is outside input: every entry is checked against the data
    // file once, and a bad one is refused when asked for.
    for (auto& [n, item] : items_)
        if (item.m_header) item.fault = check_entry(*item.m_header, stream_.size(), header_.compress_type);

    // The limit grows by 10 with each message: with a limit of 20, the 21st private pack prints
    // and the next message comes at 31.
    if (!shared_ && rules_.private_packs) {
        pack_counters& c = manager_.counters();
        int64_t open = ++c.private_open;
        if (open > c.private_limit.load()) {
            c.private_limit += 10;
            console_print("error g_open_pack_thread " + std::to_string(open) + " " + name_ + "\n");
        }
    }
    // In load mode 3 a failed preload makes the opening fail, though the data file is open by
    // then.
    if (load_mode_ == 3) return read_all();
    return true;
}

// ---- lookup ---------------------------------------------------------------

st_pack_item& pack::item_for(std::string_view normalized) {
    // Adds an empty item for an unknown name, so that a failed lookup can be remembered too. Files
    // hold the address of their item, so the map must keep items in place as it grows.
    auto it = items_.find(normalized);
    if (it != items_.end()) return it->second;
    return items_.emplace(std::string(normalized), st_pack_item{}).first->second;
}

// Adds nothing for an unknown name, unlike item_for, but overwrites scratch_ like the other
// lookups.
const st_pack_item* pack::find_item(std::string_view name) {
    normalize_name(name, scratch_, false, false);
    auto it = items_.find(scratch_);
    return it == items_.end() ? nullptr : &it->second;
}

file* pack::make_member(st_pack_item& item, std::string_view request) {
    // Lookup mode 2 calls this without looking at the entry first, so a name outside the index
    // ends here.
    if (!item.m_header || !stream_.is_open()) return nullptr;
    if (item.fault != entry_fault::none) {
        std::string msg =
            "pack " + name_ + " entry " + std::string(request) + " unreadable: " + entry_fault_text(item.fault) + "\n";
        if (rules_.check_lines) {
            ZEK_LOG(log_error(), 1000) << msg;
        } else {
            console_print(msg);
        }
        return nullptr;
    }
    // The file keeps pointers to the index entry and the stream, both owned by this pack, and
    // cannot outlive it.
    file_pack* f = pack_pool_ ? pack_pool_->make(this, item.m_header, &stream_)
                              : new (std::nothrow) file_pack(this, item.m_header, &stream_);
    if (!f) return nullptr;
    ++live_pack_files_;
    ++manager_.counters().pack_files;
    return f;
}

file* pack::make_loose(std::string_view request, bool report_missing) {
    std::string path = name_;
    path += rules_.game_names ? '/' : '\\';
    path.append(request);
    file_raw* f = raw_pool_ ? raw_pool_->make(this, std::move(path), report_missing)
                            : new (std::nothrow) file_raw(this, std::move(path), report_missing);
    if (!f) return nullptr;
    // Counted before the test because recycle counts down again. The object is needed even for a
    // missing file, as its constructor is what tries to open the path.
    ++live_raw_files_;
    ++manager_.counters().raw_files;
    if (!f->is_open()) {
        recycle(f);
        return nullptr;
    }
    return f;
}

file* pack::find_file(std::string_view name, bool report_missing, bool* cached) {
    normalize_name(name, scratch_, false, false);
    st_pack_item& item = item_for(scratch_);
    if (cached) *cached = item.file != nullptr;
    if (item.file) return item.file;
    // Each name gets one attempt: a missing file is looked for on the first call, and later calls
    // return null at once until reset_file_state or reset clears the flag.
    if (item.tried) return nullptr;
    item.tried = true;

    file* f = nullptr;
    // Mode 0 takes the member if the index has the name and a loose file otherwise; an entry with
    // a fault gets no loose replacement. Mode 1 prefers the loose file and falls back to the
    // member, so a missing loose file is reported only when the index lacks the name too. Mode 2
    // knows members only, mode 3 loose files only.
    switch (lookup_mode_) {
    case 0: f = item.m_header ? make_member(item, name) : make_loose(name, report_missing); break;
    case 1:
        f = make_loose(name, report_missing && !item.m_header);
        if (!f && item.m_header) f = make_member(item, name);
        break;
    case 2: f = make_member(item, name); break;
    case 3: f = make_loose(name, report_missing); break;
    default: break;
    }
    item.file = f;
    // Lets release_file reach the item without another lookup by name.
    if (f) f->set_item(&item);
    return f;
}

file* pack::open_file(std::string_view name, bool report_missing) {
    file* f = find_file(name, report_missing);
    if (!f) return nullptr;
    // Load mode 1 leaves the content in the stream. A file that fails to load stays in its item,
    // so the next open tries read_all again.
    if (load_mode_ != 1 && !f->has_buffer() && !f->read_all()) return nullptr;
    // The stamp is what release_idle compares with its cutoff. The rewind is needed because a
    // cached file keeps the position of its last reader.
    f->stamp(manager_.now());
    f->seek(0, 0);
    return f;
}

// Allows one more attempt for a name that was not found. A file already held by the item is
// unaffected, as find_file returns it before looking at the flag.
void pack::reset_file_state(std::string_view name) {
    normalize_name(name, scratch_, false, false);
    item_for(scratch_).tried = false;
}

// ---- giving files back ----------------------------------------------------

void pack::recycle(file* f) {
    // The kind is asked while f still lives, and it selects the cast, the counters and the pool.
    // The caller must clear the item's pointer, which dangles afterwards.
    pack_counters& c = manager_.counters();
    if (f->is_in_pack()) {
        --live_pack_files_;
        --c.pack_files;
        auto* fp = static_cast<file_pack*>(f);
        if (pack_pool_)
            pack_pool_->recycle(fp);
        else
            delete fp;
    } else {
        --live_raw_files_;
        --c.raw_files;
        auto* fr = static_cast<file_raw*>(f);
        if (raw_pool_)
            raw_pool_->recycle(fr);
        else
            delete fr;
    }
}

bool pack::release_file(file* f) {
    if (rules_.private_packs && shared_ && f->get_stream() == &stream_) return false;  // members stay cached
    auto* item = static_cast<st_pack_item*>(f->item());
    // Only the file its item currently holds is accepted, so no other object can clear the slot.
    if (!item || item->file != f) return false;
    recycle(f);
    item->file = nullptr;
    item->tried = false;
    // A private pack ends with the first file given back, and its destructor recycles the others.
    // It must come from new, and nothing may touch its members after this line.
    if (rules_.private_packs && !shared_) delete this;
    return true;
}

// Works only in load mode 0, and then only when the cache size is 0 or the buffers in use have
// reached it, depending on the rules. Once started, it frees every idle file rather than stopping
// below the limit.
uint32_t pack::release_idle(int64_t cutoff) {
    if (load_mode_ != 0) return 0;
    if (rules_.idle_without_cache) {
        if (cache_size_ != 0) return 0;
    } else if (!buffers_ || buffers_->user_space() < int64_t(cache_size_)) {
        return 0;
    }
    uint32_t n = 0;
    for (auto& [name, item] : items_) {
        file* f = item.file;
        // With a cutoff of 1000, an unreferenced file stamped 1000 goes and one stamped 1001
        // stays.
        if (!f || f->get_refcount() != 0 || f->get_time() > cutoff) continue;
        recycle(f);
        item.file = nullptr;
        item.tried = false;
        ++n;
    }
    released_ += n;
    return n;
}

void pack::set_cache(uint32_t bytes) {
    // Kept besides being passed on, because new_pools needs it after a reset and release_idle
    // compares against it.
    cache_size_ = bytes;
    if (buffers_) buffers_->set_limit(bytes);
}

uint32_t pack::loaded_files() const {
    uint32_t n = 0;
    for (const auto& [name, item] : items_)
        if (item.file) ++n;
    return n;
}

// The first two values are 0 without a buffer pool. loaded counts file objects, whether or not
// their content is in memory.
void pack::get_memory_info(uint64_t& in_use, uint64_t& held, uint32_t& loaded) const {
    in_use = buffers_ ? static_cast<uint64_t>(buffers_->user_space()) : 0;
    held = buffers_ ? static_cast<uint64_t>(buffers_->sys_space()) : 0;
    loaded = loaded_files();
}

// Destroys every file whatever its reference count, so callers must hold none. The index and the
// open stream stay, and each name may be tried again.
void pack::reset() {
    for (auto& [name, item] : items_) {
        if (item.file) recycle(item.file);
        item.file = nullptr;
        item.tried = false;
    }
    pack_pool_.reset();
    raw_pool_.reset();
    buffers_.reset();
    new_pools();
}

// ---- preload and CRC check ------------------------------------------------

bool pack::read_all() {
    if (!stream_.is_open()) {
        if (rules_.check_lines) ZEK_LOG(log_error(), 1000) << "read_all error ";
        return false;
    }
    const uint64_t size = stream_.size();
    // The data file is read in one piece and the members are then cut out of this copy, which
    // spares a seek and a read for each.
    std::unique_ptr<unsigned char[]> copy(new (std::nothrow) unsigned char[size ? size : 1]);
    if (!copy || !stream_.seek(0, 0) || stream_.read(copy.get(), size) != size) {
        if (rules_.check_lines) ZEK_LOG(log_error(), 1000) << "read_all error ";
        return false;
    }
    std::vector<std::pair<std::string, file*>> files;
    files.reserve(items_.size());
    for (auto& [name, item] : items_) {
        std::string request = name;
        const bool hostile = item.m_header && item.fault != entry_fault::none;
        // The lookup mode applies here too, so a loose file may stand in for a member; its
        // fill_from_buffer reads from its own stream.
        file* f = find_file(request, true);
        if (!f) {
            set_error_file(request);
            // A hostile index entry fails alone: the member stays unreadable
            // (and fails the CRC check by name), the others are preloaded.
            if (hostile) continue;
            return false;
        }
        files.emplace_back(std::move(request), f);
    }
    // Decoding starts only when every file object exists. Files that were already loaded are left
    // as they are, and a failure keeps those decoded before it.
    for (auto& [name, f] : files) {
        if (!f->fill_from_buffer(copy.get(), size)) {
            // A member that does not decode fails the preload.
            set_error_file(name);
            return false;
        }
    }
    return true;
}

bool pack::check_crc() {
    for (auto& [name, item] : items_) {
        // Every item must have its content in memory, including names added by a failed lookup, so
        // the check belongs after a preload.
        if (!item.file || !item.file->get_data()) {
            console_print("item.m_header->name " + name + " not load!\n");
            set_error_file(name);
            return false;
        }
        // The name is set before the comparison and cleared after a match, so a mismatch leaves
        // the failing file's name behind.
        set_error_file(name);
        uint32_t crc = crc32_bytes(item.file->get_data(), item.file->get_sizefile());
        // The index entry wins whenever there is one, so a loose file replacing a member is
        // measured against the member's CRC. Without an entry the value comes from the file on
        // disk.
        uint32_t want = item.m_header ? item.m_header->crc : item.file->get_crc();
        if (crc != want) return false;
        set_error_file("");
    }
    return true;
}

// ---- trace ----------------------------------------------------------------

void pack::trace_pack(stream& out, int flags) const {
    // The short form honours only bit 2 of the flags. In the long form bits add up: 3 prints the
    // read statistics and the pools.
    if (rules_.short_trace) {
        out << "zek::pack::trace_pack"
            << " pack [" << name_ << "] num " << entry_count_ << " loads " << loaded_files() << " locate " << locate_
            << " located " << located_ << " clear " << released_ << endl;
        if (flags & 2) out << "pool pack " << live_pack_files_ << " pool rawf " << live_raw_files_ << endl;
        return;
    }
    uint64_t in_use = 0, held = 0;
    uint32_t loaded = 0;
    get_memory_info(in_use, held, loaded);
    out << "zek::pack::trace_pack"
        << " pack " << name_ << " num " << entry_count_ << " loads " << loaded << " space " << in_use / 1024 << "(k)"
        << " alloc " << held / 1024 << "(k)"
        << " clear " << released_ << endl;
    // The added 1 keeps the ratio defined before the first read: 6 buffer reads and 1 stream read
    // give 6 / 8 = 0.75.
    if (flags & 1) {
        out << "io read " << io_reads_ << " " << io_bytes_ / 1024 << "(k) "
            << "buf read " << buf_reads_ << " " << buf_bytes_ / 1024 << "(k) "
            << "io hit " << double(buf_reads_) / (double(io_reads_) + buf_reads_ + 1) << endl;
    }
    if (flags & 2) {
        out << "pool pack "
            << "alloctime " << pack_pool_->alloctime() << " allocsize " << pack_pool_->allocsize() << endl;
        out << "pool rawf "
            << "alloctime " << raw_pool_->alloctime() << " allocsize " << raw_pool_->allocsize() << endl;
        out << "memory ";
        if (buffers_) buffers_->report(out);
    }
    // Walks the entries rather than the map, so the lines follow the index order; loose files
    // without an entry do not appear.
    if (flags & 8) {
        std::string key;
        for (const st_pack_entry& e : entries_) {
            if (e.name[0] == 0) continue;
            normalize_name(entry_name(e), key, false, false);
            auto it = items_.find(key);
            if (it == items_.end()) continue;
            std::string padded(entry_name(e));
            if (padded.size() < 16) padded.resize(16, ' ');
            const file* f = it->second.file;
            out << padded;
            if (f) out << " file pack " << (f->is_in_pack() ? 1 : 0);
            out << " size " << e.sizefile << " sizeondisk " << e.sizedisk << " off " << e.offset << " crc " << e.crc;
            if (f) out << " inbuffer " << (f->has_buffer() ? 1 : 0);
            out << endl;
        }
    }
    // Prints the plain index, empty slots included, so the numbers match the positions in the
    // ".hea" file.
    if (flags & 4) {
        for (uint32_t i = 0; i < entries_.size(); ++i) {
            const st_pack_entry& e = entries_[i];
            out << i << " " << entry_name(e) << " " << e.offset << " " << e.sizefile << " " << e.sizedisk << " "
                << e.crc << endl;
        }
    }
}

}  // namespace zek
