/*
 * Builds and changes packs, each a .pak data file of stored member bytes plus a .hea index of a
 * header and fixed-size entries pointing into it. Source files go through encode, which takes the
 * CRC, compresses and enciphers. Bulk writes append with pack_files and then add entries with
 * pack_header, while single inserts and pack_replace_run put bytes into a gap or at the end of the
 * data file. In these paths the data is synced before the index is replaced, so a stored entry
 * does not point at bytes still on their way to the disk. The compress and cipher types come from
 * the pack itself, so new members match the ones already there.
 */
#include "engine/zek/file/pack_write.h"

#include "engine/zek/log.h"

#include "engine/zek/cipher.h"
#include "engine/zek/compress.h"
#include "engine/zek/dir.h"
#include "engine/zek/file/loose_path.h"
#include "engine/zek/file/pack.h"
#include "engine/zek/file/pack_manager.h"
#include "engine/zek/file/pack_services.h"
#include "engine/zek/file_os.h"
#include "engine/zek/print_sink.h"
#include "platform/files.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace zek {

namespace {

constexpr const char* kSource = "file\\pack_write";

// The three parts are joined as they stand, with no separator put in: pack path "ui" and ext
// ".hea" give the root followed by "ui.hea".
std::string root_path(std::string_view pack_path, const char* ext) {
    std::string p = get_packmanager()->root();
    p.append(pack_path);
    p.append(ext);
    return p;
}

std::string to_text(uint64_t v) { return std::to_string(v); }

void warn(int line, const char* function, std::string_view text) {
    ZEK_LOG(log_warning(), 1000) << kSource << "(" << line << ") " << function << "  " << text << "\n";
}
void logging(std::string_view text) { ZEK_LOG(log_logging(), 1000) << text << "\n"; }

// Compresses with the library's compressor of the type; 0 or its error.
int compress_stored(uint32_t type, const unsigned char* src, uint32_t n, std::vector<unsigned char>& out) {
    // QuickLZ takes no empty input; readers take an empty member of a
    // compressed pack as nothing stored.
    if (n == 0 && type == compress_type_quicklz_id) {
        out.clear();
        return 0;
    }
    // The compressor's own worst case, and never less than zlib's bound (its
    // stored blocks can outgrow the short formula on incompressible input).
    const uint64_t cap = std::max<uint64_t>(new_buffer_size_by_type(type, n), compressBound(n));
    // The compressor takes its sizes in 32 bits, so a larger bound cannot be passed on. This -1 is
    // the function's own error, not one from the compressor.
    if (cap > UINT32_MAX) return -1;
    out.resize(static_cast<size_t>(cap));
    uint32_t size = static_cast<uint32_t>(cap);
    // size goes in as the capacity and comes back as the bytes produced, which the resize below
    // trims to. On an error out keeps its worst-case length and its content is not to be used.
    const int err = compress_by_type(type, src, n, out.data(), &size);
    if (err != 0) return err;
    out.resize(size);
    return 0;
}

// The plain content back from stored bytes (a copy is deciphered).
bool decode_stored(uint32_t compress_type, uint32_t encrypt, const std::string& key,
                   const std::vector<unsigned char>& stored, uint32_t sizefile, std::vector<unsigned char>& plain) {
    // The cipher works in place, and callers still write `stored` to the data file after this
    // check, so it must stay enciphered.
    std::vector<unsigned char> bytes(stored);
    // An empty key skips the cipher even when the pack names a method; encode has the same
    // condition, so both sides agree.
    if (encrypt != 0 && !key.empty() &&
        !decrypt_buffer(static_cast<int32_t>(encrypt), bytes.data(), bytes.size(), key.c_str()))
        return false;
    // Without compression the stored length must equal sizefile. An empty member of a compressed
    // pack also ends here, with nothing stored and nothing to uncompress.
    if (compress_type == 0 || (sizefile == 0 && bytes.empty())) {
        if (bytes.size() != sizefile) return false;
        plain = std::move(bytes);
        return true;
    }
    // The spare byte exposes content longer than the entry claims: with sizefile 100 the buffer
    // holds 101, so a stream that yields 101 bytes sets got to 101 and fails the comparison
    // instead of just filling the buffer.
    plain.assign(size_t(sizefile) + 1, 0);
    uint32_t got = sizefile + 1;
    if (uncompress_member(compress_type, bytes.data(), static_cast<uint32_t>(bytes.size()), plain.data(), &got) != 0 ||
        got != sizefile)
        return false;
    plain.resize(sizefile);
    return true;
}

// The index file whole; false when unreadable or not an index.
bool load_index(const std::string& path, std::string& bytes) {
    if (!read_loose_file(path, bytes)) return false;
    st_pack_header h;
    return read_pack_header(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), h) &&
           h.magic == pack_magic;
}

// Replaces the index at path with the given bytes: written whole to a side
// file, flushed, then renamed over the index, so a reader sees either the old
// index or the new one.
bool store_index(const std::string& path, const std::string& bytes, int line, const char* function) {
    // The side file lies next to the index, so the rename stays inside one directory.
    const std::string side = path + ".tmp";
    platform::files::output out;
    int err = 0;
    if (!out.open(side, platform::files::output::mode::truncate, &err)) {
        ZEK_CHECK_LINE(kSource, line, function, "") << "无法打开打包头文件" + side + " error " + std::to_string(err);
        return false;
    }
    // The sync has to come before the rename; otherwise the new name could reach the disk ahead of
    // its content, and a crash would leave a broken index.
    bool ok = out.write(bytes.data(), bytes.size()) && out.sync();
    // close stands first in the expression so that it runs even after a failed write.
    ok = out.close() && ok;
    ok = ok && platform::files::replace(side, path);
    if (!ok) {
        ZEK_CHECK_LINE(kSource, line, function, "") << "写打包头文件失败 " + path + " error " + std::to_string(errno);
        // Until replace succeeds nothing has touched the old index, so dropping the side file is
        // all the undoing needed.
        platform::files::remove_file(side);
    }
    return ok;
}

// Expects an index that load_index has accepted, since the header is skipped unchecked. The result
// is in slot order and includes cleared slots, so a position in the vector is also the slot
// number.
std::vector<st_pack_entry> parse_entries(const std::string& index) {
    const uint32_t n = pack_entry_count(index.size());
    std::vector<st_pack_entry> entries;
    entries.reserve(n);
    const auto* p = reinterpret_cast<const unsigned char*>(index.data()) + pack_header_size;
    for (uint32_t i = 0; i < n; ++i) entries.push_back(read_pack_entry(p + size_t(i) * pack_entry_size));
    return entries;
}

// The entry's 80 bytes appended to an index (after its last whole entry:
// bytes that do not fill an entry are dropped, as readers ignore them).
void append_entry(std::string& index, const st_pack_entry& e) {
    // With three whole entries and 10 stray bytes, the index is cut back to the header plus 3 * 80
    // bytes, and the new entry becomes slot 3.
    index.resize(pack_header_size + size_t(pack_entry_count(index.size())) * pack_entry_size);
    const size_t at = index.size();
    index.resize(at + pack_entry_size);
    write_pack_entry(reinterpret_cast<unsigned char*>(index.data()) + at, e);
}

// Shared by bulk writes and single inserts. The CRC is taken of the plain content, so it can be
// compared after decoding whatever the pack's compression or cipher. Compression comes before the
// cipher, because decode_stored deciphers first and then uncompresses.
bool encode(std::string_view source, int32_t encrypt, const std::string& key, int32_t compress, uint32_t& crc,
            std::vector<unsigned char>& stored, uint32_t& plain_size) {
    static constexpr const char* fn = "zek::file_compresse_encode";
    std::string content;
    if (!read_loose_file(source, content)) {
        ZEK_CHECK_LINE(kSource, 198, fn, "") << "pack file error buffer_readfromfile " + std::string(source);
        return false;
    }
    // Sizes are kept in 32 bits and decode_stored adds one to them, so the largest content
    // accepted is UINT32_MAX - 1 = 4294967294 bytes.
    if (content.size() > UINT32_MAX - 1) {
        ZEK_CHECK_LINE(kSource, 198, fn, "") << "pack file too large " + std::string(source);
        return false;
    }
    const auto* data = reinterpret_cast<const unsigned char*>(content.data());
    const auto n = static_cast<uint32_t>(content.size());
    plain_size = n;
    crc = crc32_bytes(data, n);
    if (compress != 0) {
        if (compress_stored(static_cast<uint32_t>(compress), data, n, stored) != 0) return false;
        // The larger result is stored all the same: the compress type belongs to the pack and an
        // entry has no field for it, so one member cannot be left plain in a compressed pack.
        if (stored.size() > n)
            warn(219, fn,
                 "compress " + std::string(source) + " 压缩的结果反而大了 " + to_text(stored.size()) + " > " + to_text(n));
    } else {
        stored.assign(data, data + n);
    }
    if (encrypt != 0 && !key.empty() && !encrypt_buffer(encrypt, stored.data(), stored.size(), key.c_str()))
        ZEK_CHECK_LINE(kSource, 226, fn, "rt");
    logging(std::string(fn) + " size " + to_text(n) + " to size " + to_text(stored.size()));
    return true;
}

// A name must leave room for its closing zero in the pack_name_size field. An empty name marks a
// cleared slot, and an inner zero would cut the name short when it is read back, so both are
// refused with the same message.
bool valid_entry_name(std::string_view name, const char* function) {
    if (!name.empty() && name.size() < pack_name_size && name.find('\0') == std::string_view::npos) return true;
    ZEK_CHECK_LINE(kSource, 118, function, "") << "文件名字超过了最大字符数" + std::string(name);
    return false;
}

// A longer name is cut to pack_name_size - 1 bytes here without a message; refusing it is the job
// of valid_entry_name.
st_pack_entry make_entry(std::string_view name, uint32_t offset, uint32_t sizefile, uint32_t sizedisk, uint32_t crc) {
    st_pack_entry e;
    std::memcpy(e.name, name.data(), std::min(name.size(), pack_name_size - 1));
    e.offset = offset;
    e.sizefile = sizefile;
    e.sizedisk = sizedisk;
    e.crc = crc;
    return e;
}

}  // namespace

// ---- listing --------------------------------------------------------------

bool all_filename::set_files(const std::vector<std::string>& names, std::string_view from) {
    // The folder is put in front of each name as it stands, so it has to end with its own
    // separator.
    folder.assign(from);
    console_print("zek::all_filename::set_files\n");
    bool ok = true;
    for (const std::string& name : names) {
        const std::string source = folder + name;
        uint64_t size = 0;
        if (!get_file_size(source, size)) {
            ZEK_CHECK_LINE(kSource, 105, "zek::all_filename::set_files", "")
                << "all_filename::set_files get_filesize error " + source;
            // The loop goes on after a file whose size cannot be read, so one call logs all such
            // files; the false result then tells the caller not to write.
            ok = false;
            continue;
        }
        on_file_size(source, name, size);
    }
    return ok;
}

// Turns a listed file into a record for pack_files. A file whose name or size does not fit is
// logged and left out of the list, and the return value is still true.
bool all_filename::on_file_size(std::string_view source, std::string_view listed, uint64_t size) {
    std::string name(listed);
    lower_name(name);
    // With base "ui", the listed name "ui\a.tga" becomes the entry "a.tga". The comparison comes
    // after lower_name, so base must have been through lower_name too, as pack_insert_files does.
    // An empty base cuts off just a leading backslash.
    const std::string prefix = base + "\\";
    if (name.size() >= prefix.size() && name.compare(0, prefix.size(), prefix) == 0) name.erase(0, prefix.size());
    if (!valid_entry_name(name, "zek::all_filename::on_file_size")) return true;
    if (size > UINT32_MAX - 1) {
        ZEK_CHECK_LINE(kSource, 118, "zek::all_filename::on_file_size", "") << "file too large " + std::string(source);
        return true;
    }
    // The size is provisional and the last two values are placeholders: pack_files fills in plain
    // size, stored size and CRC once it has read the file.
    files.push_back(st_pack_source{std::string(source), std::move(name), static_cast<uint32_t>(size), 0, 0});
    return true;
}

// ---- encoding -------------------------------------------------------------

bool file_compresse_encode(std::string_view source, int32_t encrypt, const std::string& key, int32_t compress,
                           uint32_t& crc, std::vector<unsigned char>& stored) {
    // The plain size is dropped here, so a caller that later passes the stored bytes to
    // pack_replace_file has to know sizefile itself.
    uint32_t plain = 0;
    return encode(source, encrypt, key, compress, crc, stored, plain);
}

// ---- bulk writing ---------------------------------------------------------

bool pack_files(std::string_view default_path, all_filename& all, bool append, uint32_t& count) {
    // Precondition: m_data_size is the data file's present length when appending, and 0 for a new
    // file. With m_data_size 1000 and members storing 300 and 200 bytes, they land at 1000 and
    // 1300, the offsets pack_header works out again afterwards. If a member fails, the bytes
    // before it stay in the data file, but no entry points at them.
    static constexpr const char* fn = "zek::pack_files";
    // A pack path set in the list wins over the default; pack_header chooses the same way, so both
    // files belong to the same pack.
    const std::string path = root_path(all.pack_path.empty() ? default_path : all.pack_path, ".pak");
    platform::files::output out;
    if (!out.open(path, append ? platform::files::output::mode::append : platform::files::output::mode::truncate)) {
        ZEK_CHECK_LINE(kSource, 293, fn, "") << "无法打开打包数据文件" + path;
        return false;
    }
    uint64_t running = 0;
    std::vector<unsigned char> stored;
    for (st_pack_source& rec : all.files) {
        // The entries will say the data starts at m_data_size: a data file of
        // another length would make them point at the wrong bytes.
        if (out.position() != all.m_data_size + running) {
            ZEK_CHECK_LINE(kSource, 313, fn, "(size_t)fh.tellp() == size+all.m_data_size")
                << "tellp is " + to_text(out.position()) + " " + to_text(running);
            return false;
        }
        logging("pack_files " + rec.source + " at " + to_text(running));
        uint32_t plain = 0;
        if (!encode(rec.source, all.encrypt, all.key, all.compress, rec.crc, stored, plain)) return false;
        // Entry offsets are 32 bits wide. Testing the end of the member, not just its start, keeps
        // the next offset in range as well.
        if (all.m_data_size + running + stored.size() > UINT32_MAX) {
            ZEK_CHECK_LINE(kSource, 313, fn, "") << "pack data file full " + path;
            return false;
        }
        rec.sizefile = plain;
        if (!out.write(stored.data(), stored.size())) return false;
        rec.sizedisk = static_cast<uint32_t>(stored.size());
        running += stored.size();
        // count is added to and not reset, so it can run over several calls; after a failure it
        // still includes the members written before.
        ++count;
    }
    // The index that points at this data is written only after it is on the
    // disk.
    bool ok = out.sync();
    return out.close() && ok;
}

// Run this after pack_files with the same list in the same order, because offsets are not stored
// in the records but summed again from sizedisk. With update the entries join an existing index,
// otherwise a new index is started from a bare header.
bool pack_header(std::string_view default_path, const all_filename& all, bool update) {
    static constexpr const char* fn = "zek::pack_header";
    const std::string path = root_path(all.pack_path.empty() ? default_path : all.pack_path, ".hea");
    std::string index;
    uint64_t offset = 0;
    if (update) {
        if (!load_index(path, index)) {
            ZEK_CHECK_LINE(kSource, 359, fn, "") << "无法打开打包头文件" + path;
            return false;
        }
        if (all.files.empty()) return true;
        // The views point into the names in all.files, which stays unchanged for the whole call.
        std::unordered_set<std::string_view> names;
        for (const st_pack_source& rec : all.files) names.insert(rec.name);
        const uint32_t n = pack_entry_count(index.size());
        for (uint32_t i = 0; i < n; ++i) {
            char* slot = index.data() + pack_header_size + size_t(i) * pack_entry_size;
            // strnlen keeps the read inside the field when a name fills it without a closing zero.
            const size_t len = strnlen(slot, pack_name_size);
            // Clearing the slot instead of removing it keeps the numbers of the slots behind it.
            // The old bytes lose their owner, and pack_find_space later counts them as free.
            if (len && names.count(std::string_view(slot, len))) std::memset(slot, 0, pack_entry_size);
        }
        // Appended data begins where the old data file ended; for a new pack the offset stays 0.
        offset = all.m_data_size;
    } else {
        index.assign(pack_header_size, '\0');
        st_pack_header h;
        h.magic = pack_magic;
        // These two header values decide how members added later are encoded, since the insert
        // functions read them back from the pack.
        h.compress_type = static_cast<uint32_t>(all.compress);
        h.encrypt_method = static_cast<uint32_t>(all.encrypt);
        write_pack_header(reinterpret_cast<unsigned char*>(index.data()), h);
    }
    index.reserve(index.size() + all.files.size() * pack_entry_size);
    for (const st_pack_source& rec : all.files) {
        if (offset > UINT32_MAX) return false;
        st_pack_entry e = make_entry(rec.name, static_cast<uint32_t>(offset), rec.sizefile, rec.sizedisk, rec.crc);
        logging("pack_header " + rec.name);
        // A zero CRC is logged but the entry still goes in. The CRC-32 of no bytes is 0, so an
        // empty file gets here too.
        if (e.crc == 0) ZEK_CHECK_LINE(kSource, 402, fn, "p->crc") << "crc 不应该为0";
        append_entry(index, e);
        offset += rec.sizedisk;
    }
    return store_index(path, index, 359, fn);
}

// Runs both writers with an empty file list, which leaves a data file of length 0 and an index
// holding just the header. A pack already at this path loses its members.
bool pack_create(std::string_view pack_path, int32_t compress, int32_t encrypt, const std::string& key) {
    all_filename all;
    all.pack_path.assign(pack_path);
    all.compress = compress;
    all.encrypt = encrypt;
    all.key = key;
    uint32_t count = 0;
    return pack_files(pack_path, all, false, count) && pack_header(pack_path, all, false);
}

// ---- single members -------------------------------------------------------

namespace {

// The entry into its slot, or after the last one with slot -1, of an index
// already in memory; then the index replaced on disk.
bool put_entry(const std::string& path, std::string& index, int32_t slot, const st_pack_entry& entry) {
    if (slot < 0) {
        append_entry(index, entry);
    } else {
        // A slot past the last whole entry would be written beyond the end of the index in memory.
        if (uint32_t(slot) >= pack_entry_count(index.size())) return false;
        write_pack_entry(reinterpret_cast<unsigned char*>(index.data()) + pack_header_size +
                             size_t(slot) * pack_entry_size,
                         entry);
    }
    return store_index(path, index, 446, "zek::pack_update_header");
}

}  // namespace

// Changes the index alone: the entry is taken as it is, so its bytes must already be in the data
// file. Slot -1 adds an entry, any other slot is overwritten.
bool pack_update_header(std::string_view pack_path, int32_t slot, const st_pack_entry& entry) {
    const std::string path = root_path(pack_path, ".hea");
    std::string index;
    if (!load_index(path, index)) {
        ZEK_CHECK_LINE(kSource, 446, "zek::pack_update_header", "") << "无法打开打包头文件" + path;
        return false;
    }
    return put_entry(path, index, slot, entry);
}

// Returns the lowest offset of a free stretch, or -1 when the data has to be appended. With
// data_size 100 and blocks 0-30 and 50-100, a request for 20 finds 50 - 30 = 20 and returns 30; a
// request for 25 finds no room and returns -1.
int64_t pack_find_space(uint32_t count, const st_pack_entry* entries, uint64_t data_size, uint32_t needed) {
    std::vector<std::pair<uint64_t, uint64_t>> used;  // offset, end
    used.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const st_pack_entry& e = entries[i];
        // Cleared slots and members with nothing stored hold no bytes, so whatever lies at their
        // offsets counts as free.
        if (e.name[0] == 0 || e.sizedisk == 0) continue;
        used.emplace_back(e.offset, uint64_t(e.offset) + e.sizedisk);
    }
    // Sorted by offset, the blocks can be walked once with a single running end.
    std::sort(used.begin(), used.end());
    uint64_t prev_end = 0;
    for (const auto& [off, end] : used) {
        // Only the stretch before this block and inside the data file is free;
        // a block that starts inside the previous one leaves no gap at all.
        const uint64_t gap_end = std::min(off, data_size);
        if (gap_end >= prev_end && gap_end - prev_end >= needed) return static_cast<int64_t>(prev_end);
        // A block may lie inside an earlier, longer one: after 0-50 comes 10-20, and the end must
        // stay at 50 rather than fall back to 20.
        prev_end = std::max(prev_end, end);
        if (prev_end >= data_size) return -1;
    }
    // The tail behind the last block is free as well, for instance bytes left by a write whose
    // entries were never stored.
    if (data_size >= prev_end && data_size - prev_end >= needed) return static_cast<int64_t>(prev_end);
    return -1;
}

namespace {

// What a write needs to know of a pack before it changes it.
struct pack_view {
    int32_t slot = -1;  // the member's slot, -1 when it is not in the index
    uint32_t crc = 0;   // its stored CRC
    uint32_t compress = 0;
    uint32_t encrypt = 0;
};

// Opens the pack privately (member lookups only, files unloaded) and looks
// the member up by its entry name.
bool inspect_pack(std::string_view pack_path, const std::string& key, std::string_view entry_name, pack_view& v) {
    pack p(*get_packmanager(), 2, 1);
    if (!p.open_pack(pack_path, key)) {
        console_print("can not open pack " + std::string(pack_path) + "\n");
        return false;
    }
    const st_pack_item* item = p.find_item(entry_name);
    // Without a header the slot stays -1, and the member is then added as a new entry.
    if (item && item->m_header) {
        v.slot = item->index;
        v.crc = item->m_header->crc;
    }
    v.compress = p.get_compress_type();
    v.encrypt = p.get_encrypt_type();
    return true;
}

// Expects v to come from inspect_pack on the same pack. The data is written and synced first and
// the index replaced last, so until that last step the old entry still leads to its old bytes.
bool replace_member(std::string_view pack_path, std::string_view entry_name, const std::string& key,
                    uint32_t sizefile, uint32_t crc, const std::vector<unsigned char>& stored, const pack_view& v) {
    static constexpr const char* fn = "zek::pack_replace_file";
    const std::string hea = root_path(pack_path, ".hea");
    const std::string pak = root_path(pack_path, ".pak");
    std::string index;
    if (!load_index(hea, index)) {
        ZEK_CHECK_LINE(kSource, 446, fn, "") << "无法打开打包头文件" + hea;
        return false;
    }
    // Zero stands for "not known". Decoding also proves that the bytes fit the pack's compression,
    // cipher and sizefile before anything is written.
    if (crc == 0) {
        // The CRC of what is being stored, decoded the way readers will.
        std::vector<unsigned char> plain;
        if (!decode_stored(v.compress, v.encrypt, key, stored, sizefile, plain)) {
            ZEK_CHECK_LINE(kSource, 446, fn, "") << "stored bytes do not decode " + std::string(entry_name);
            return false;
        }
        crc = crc32_bytes(plain.data(), plain.size());
    }

    // The current entry of this member stays in the search: its bytes are
    // still live until the new entry is in the index.
    const std::vector<st_pack_entry> entries = parse_entries(index);
    uint64_t data_size = 0;
    if (!get_file_size(pak, data_size)) {
        ZEK_CHECK_LINE(kSource, 293, fn, "") << "无法打开打包数据文件" + pak;
        return false;
    }
    const int64_t gap = pack_find_space(static_cast<uint32_t>(entries.size()), entries.data(), data_size,
                                        static_cast<uint32_t>(stored.size()));
    // With no gap the bytes go to the end of the data file as measured just above.
    const uint64_t offset = gap < 0 ? data_size : static_cast<uint64_t>(gap);
    if (offset + stored.size() > UINT32_MAX) {
        ZEK_CHECK_LINE(kSource, 293, fn, "") << "pack data file full " + pak;
        return false;
    }
    {
        platform::files::output out;
        using m = platform::files::output::mode;
        bool ok = out.open(pak, gap < 0 ? m::append : m::update);
        // When appending, the position must still equal the measured length; if the file has
        // changed in between, the offset meant for the entry would be wrong.
        if (ok) ok = gap < 0 ? out.position() == data_size : out.seek(offset);
        ok = ok && out.write(stored.data(), stored.size()) && out.sync();
        ok = out.close() && ok;
        if (!ok) {
            ZEK_CHECK_LINE(kSource, 293, fn, "") << "写打包数据文件失败 " + pak;
            return false;
        }
    }
    const st_pack_entry e =
        make_entry(entry_name, static_cast<uint32_t>(offset), sizefile, static_cast<uint32_t>(stored.size()), crc);
    // An existing member keeps its slot. Once the index is stored its old bytes belong to no
    // entry, and the next write may use them.
    return put_entry(hea, index, v.slot, e);
}

}  // namespace

// `stored` must already be compressed and enciphered the way the pack demands, since it is written
// unchanged. The name is used as given, whereas pack_insert_file_crc passes it through lower_name
// first.
bool pack_replace_file(std::string_view pack_path, std::string_view entry_name, const std::string& key,
                       uint32_t sizefile, uint32_t crc, const std::vector<unsigned char>& stored) {
    if (!valid_entry_name(entry_name, "zek::pack_replace_file")) return false;
    pack_view v;
    return inspect_pack(pack_path, key, entry_name, v) &&
           replace_member(pack_path, entry_name, key, sizefile, crc, stored, v);
}

bool pack_insert_file_crc(std::string_view pack_path, std::string_view source, std::string_view entry_name,
                          const std::string& key, uint32_t crc) {
    console_print("pack_insert_file_crc " + std::string(pack_path) + " " + std::string(source) + " " +
                  std::string(entry_name) + "\n");
    std::string name(entry_name);
    lower_name(name);
    uint64_t length = 0;
    // An empty or missing file only draws a warning here; a file that cannot be read is refused
    // later by encode.
    if (!get_file_size(source, length) || length == 0)
        warn(733, "zek::pack_insert_file_crc", " size = 0 file: " + std::string(source));
    pack_view v;
    if (!inspect_pack(pack_path, key, name, v)) return false;
    // The caller's CRC serves just to skip a member that is already up to date, without reading
    // the source. Otherwise encode overwrites it with the CRC of the real content, and a value of
    // 0 forces the write.
    if (crc != 0 && v.slot >= 0 && v.crc == crc) {
        console_print("crc 相同\n");
        return true;
    }
    if (!valid_entry_name(name, "zek::pack_replace_file")) return false;
    std::vector<unsigned char> stored;
    uint32_t plain = 0;
    if (!encode(source, static_cast<int32_t>(v.encrypt), key, static_cast<int32_t>(v.compress), crc, stored, plain))
        return false;
    return replace_member(pack_path, name, key, plain, crc, stored, v);
}

// ---- a run of replacements -------------------------------------------------

struct pack_replace_run::state {
    // A run writes member bytes to the data file at once but changes the index in memory only,
    // until commit stores it. The ranges of replaced members stay in `used` until then, because
    // the index on disk still points at them.
    std::string pack_path, key, hea, pak;
    std::unique_ptr<pack> view;  // the index on disk, for member look-ups
    std::string index;           // the index the run is building
    uint32_t compress = 0;
    uint32_t encrypt = 0;
    // Length of the data file including the run's own writes, so it grows with each member put at
    // the end.
    uint64_t data_size = 0;
    // Stored ranges (offset, end) of every entry on disk and every member
    // written in the run, sorted: none of them may be written over.
    std::vector<std::pair<uint64_t, uint64_t>> used;
    struct member {
        int32_t slot;
        uint32_t crc;
    };
    std::unordered_map<std::string, member> written;  // members of the run by entry name
    // Opened by the first put and kept open until commit.
    platform::files::output out;
    size_t pending = 0;

    // The lowest offset where `needed` bytes fit, as pack_find_space finds it
    // over `used`; the end of the data file when nothing fits.
    uint64_t find_space(uint64_t needed) const {
        uint64_t prev_end = 0;
        for (const auto& [off, end] : used) {
            const uint64_t gap_end = std::min(off, data_size);
            if (gap_end >= prev_end && gap_end - prev_end >= needed) return prev_end;
            prev_end = std::max(prev_end, end);
            if (prev_end >= data_size) return data_size;
        }
        if (data_size >= prev_end && data_size - prev_end >= needed) return prev_end;
        return data_size;
    }
    // Inserting at the upper bound keeps the ranges sorted, which the single pass in find_space
    // depends on.
    void mark_used(uint64_t off, uint64_t end) {
        const std::pair<uint64_t, uint64_t> r{off, end};
        used.insert(std::upper_bound(used.begin(), used.end(), r), r);
    }
    // Reads the index on disk afresh: look-ups, ranges and the data size.
    bool load() {
        static constexpr const char* fn = "zek::pack_replace_file";
        view = std::make_unique<pack>(*get_packmanager(), 2, 1);
        if (!view->open_pack(pack_path, key)) {
            console_print("can not open pack " + pack_path + "\n");
            view.reset();
            return false;
        }
        compress = view->get_compress_type();
        encrypt = view->get_encrypt_type();
        if (!load_index(hea, index)) {
            ZEK_CHECK_LINE(kSource, 446, fn, "") << "无法打开打包头文件" + hea;
            return false;
        }
        if (!get_file_size(pak, data_size)) {
            ZEK_CHECK_LINE(kSource, 293, fn, "") << "无法打开打包数据文件" + pak;
            return false;
        }
        // Rebuilding the ranges from the stored index is what sets free the bytes of members
        // replaced before the last commit.
        used.clear();
        for (const st_pack_entry& e : parse_entries(index))
            if (e.name[0] != 0 && e.sizedisk != 0) used.emplace_back(e.offset, uint64_t(e.offset) + e.sizedisk);
        std::sort(used.begin(), used.end());
        written.clear();
        pending = 0;
        return true;
    }
    // The member's slot (-1: not in the pack) and its CRC, the run's own
    // members first.
    member find(const std::string& name) {
        // `view` shows the pack as it was at the last load, so a member written since then is
        // known only here.
        if (const auto it = written.find(name); it != written.end()) return it->second;
        const st_pack_item* item = view->find_item(name);
        if (item && item->m_header) return {item->index, item->m_header->crc};
        return {-1, 0};
    }
    // Writes the bytes first and touches ranges, index and `written` only once that has worked, so
    // a failed put leaves no entry behind. Nothing is synced here; commit does that for the whole
    // run.
    bool put(const std::string& name, uint32_t sizefile, uint32_t crc, const std::vector<unsigned char>& stored) {
        static constexpr const char* fn = "zek::pack_replace_file";
        if (crc == 0) {
            std::vector<unsigned char> plain;
            if (!decode_stored(compress, encrypt, key, stored, sizefile, plain)) {
                ZEK_CHECK_LINE(kSource, 446, fn, "") << "stored bytes do not decode " + name;
                return false;
            }
            crc = crc32_bytes(plain.data(), plain.size());
        }
        const uint64_t offset = find_space(stored.size());
        if (offset + stored.size() > UINT32_MAX) {
            ZEK_CHECK_LINE(kSource, 293, fn, "") << "pack data file full " + pak;
            return false;
        }
        // Update mode fits both cases, as the seek may go back into a gap or to the end of the
        // data.
        bool ok = out.is_open() || out.open(pak, platform::files::output::mode::update);
        ok = ok && out.seek(offset) && out.write(stored.data(), stored.size());
        if (!ok) {
            ZEK_CHECK_LINE(kSource, 293, fn, "") << "写打包数据文件失败 " + pak;
            return false;
        }
        // load leaves out empty ranges too, so members with nothing stored take up no space in the
        // search.
        if (!stored.empty()) mark_used(offset, offset + stored.size());
        // With 1000 bytes of data, 200 bytes put at 1000 raise the size to 1200, while 200 bytes
        // put into a gap at 400 leave it at 1000.
        data_size = std::max<uint64_t>(data_size, offset + stored.size());
        const member m = find(name);
        const st_pack_entry e =
            make_entry(name, static_cast<uint32_t>(offset), sizefile, static_cast<uint32_t>(stored.size()), crc);
        int32_t slot = m.slot;
        if (slot < 0) {
            // The count before appending is the number the new entry gets: with 5 whole entries,
            // numbered 0 to 4, it becomes slot 5.
            slot = static_cast<int32_t>(pack_entry_count(index.size()));
            append_entry(index, e);
        } else {
            write_pack_entry(reinterpret_cast<unsigned char*>(index.data()) + pack_header_size +
                                 size_t(slot) * pack_entry_size,
                             e);
        }
        // Remembering the slot makes a second put of the same name overwrite this entry instead of
        // adding another one.
        written[name] = {slot, crc};
        ++pending;
        return true;
    }
};

pack_replace_run::pack_replace_run() = default;
// Defined here because destroying the state needs its full type. Replacements not committed are
// dropped: their bytes stay in the data file, but the stored index does not know them.
pack_replace_run::~pack_replace_run() = default;

// Opening again throws away a run that was not committed. After a failure no state is left, so the
// other calls return false or 0.
bool pack_replace_run::open(std::string_view pack_path, const std::string& key) {
    st_ = std::make_unique<state>();
    st_->pack_path.assign(pack_path);
    st_->key = key;
    st_->hea = root_path(pack_path, ".hea");
    st_->pak = root_path(pack_path, ".pak");
    if (st_->load()) return true;
    st_.reset();
    return false;
}

bool pack_replace_run::insert_file_crc(std::string_view source, std::string_view entry_name, uint32_t crc) {
    if (!st_) return false;
    console_print("pack_insert_file_crc " + st_->pack_path + " " + std::string(source) + " " +
                  std::string(entry_name) + "\n");
    std::string name(entry_name);
    lower_name(name);
    uint64_t length = 0;
    if (!get_file_size(source, length) || length == 0)
        warn(733, "zek::pack_insert_file_crc", " size = 0 file: " + std::string(source));
    // The look-up includes members inserted earlier in this run, so the same file given twice with
    // its CRC is written once.
    const state::member m = st_->find(name);
    if (crc != 0 && m.slot >= 0 && m.crc == crc) {
        console_print("crc 相同\n");
        return true;
    }
    if (!valid_entry_name(name, "zek::pack_replace_file")) return false;
    std::vector<unsigned char> stored;
    uint32_t plain = 0;
    if (!encode(source, static_cast<int32_t>(st_->encrypt), st_->key, static_cast<int32_t>(st_->compress), crc, stored,
                plain))
        return false;
    return st_->put(name, plain, crc, stored);
}

bool pack_replace_run::replace_file(std::string_view entry_name, uint32_t sizefile, uint32_t crc,
                                    const std::vector<unsigned char>& stored) {
    // The name is not passed through lower_name, so it must already have the form used in the
    // index.
    if (!st_ || !valid_entry_name(entry_name, "zek::pack_replace_file")) return false;
    return st_->put(std::string(entry_name), sizefile, crc, stored);
}

size_t pack_replace_run::pending() const { return st_ ? st_->pending : 0; }

// The order matters: sync and close the data, replace the index, then reload. The reload lets the
// same run go on, with the space of the replaced members now free to use.
bool pack_replace_run::commit() {
    if (!st_) return false;
    if (st_->pending == 0) return true;
    bool ok = st_->out.sync();
    ok = st_->out.close() && ok;
    if (!ok) {
        ZEK_CHECK_LINE(kSource, 293, "zek::pack_replace_file", "") << "写打包数据文件失败 " + st_->pak;
        return false;
    }
    if (!store_index(st_->hea, st_->index, 446, "zek::pack_update_header")) return false;
    return st_->load();
}

namespace {

// The member name of a file to insert ("pack_path\" in front cut off) and
// where its bytes are read from.
std::string_view entry_of(std::string_view pack_path, std::string_view file_name) {
    // For pack "ui", "ui\a.tga" gives "a.tga", while "other\a.tga" is kept whole. Upper and lower
    // case count as different here. The result is a view into file_name and lives no longer than
    // it.
    std::string prefix(pack_path);
    prefix += '\\';
    std::string_view entry = file_name;
    if (entry.size() >= prefix.size() && entry.compare(0, prefix.size(), prefix) == 0) entry.remove_prefix(prefix.size());
    return entry;
}

// The full file name is used, with any pack prefix still on it, since that prefix is part of the
// path below the folder.
std::string source_of(std::string_view folder, std::string_view file_name) {
    std::string source(folder);
    source.append(file_name);
    return source;
}

}  // namespace

bool pack_insert_file(std::string_view pack_path, std::string_view file_name, std::string_view folder,
                      const std::string& key, uint32_t crc) {
    // A pack made here has neither compression nor cipher, so the key has no effect on what is
    // stored in it.
    if (!is_file(root_path(pack_path, ".pak")) && !pack_create(pack_path, 0, 0, key)) return false;
    return pack_insert_file_crc(pack_path, source_of(folder, file_name), entry_of(pack_path, file_name), key, crc);
}

// Chooses between two ways of writing. Up to 8 names go through a pack_replace_run, which fills
// gaps; a longer list is appended in one pass and leaves the old bytes of replaced members as
// gaps. count grows by the members written.
bool pack_insert_files(std::string_view pack_path, const std::vector<std::string>& names, std::string_view folder,
                       const std::string& key, uint32_t& count) {
    // Both files are needed; when either is missing, both are created anew and the remaining one
    // is emptied.
    if ((!is_file(root_path(pack_path, ".hea")) || !is_file(root_path(pack_path, ".pak"))) &&
        !pack_create(pack_path, 0, 0, key))
        return false;
    if (names.size() <= 8) {
        // A few members replace their old bytes in place of the dead space
        // and cost one index store together. On a failure the members before
        // it stay written, as when each had its own store.
        pack_replace_run run;
        if (!run.open(pack_path, key)) {
            console_print("can not open pack " + std::string(pack_path) + "\n");
            return false;
        }
        for (const std::string& name : names) {
            // The CRC of 0 turns off the comparison with the stored member, so each file is read
            // and written even if it has not changed.
            if (!run.insert_file_crc(source_of(folder, name), entry_of(pack_path, name), 0)) {
                run.commit();
                return false;
            }
            ++count;
        }
        return run.commit();
    }
    all_filename all;
    {
        // Opened just to learn the pack's compress and cipher types; the inner block ends its life
        // before the files are written.
        pack p(*get_packmanager(), 2, 1);
        if (!p.open_pack(pack_path, key)) {
            console_print("can not open pack " + std::string(pack_path) + "\n");
            return false;
        }
        all.compress = static_cast<int32_t>(p.get_compress_type());
        all.encrypt = static_cast<int32_t>(p.get_encrypt_type());
    }
    all.base.assign(pack_path);
    lower_name(all.base);
    all.pack_path.assign(pack_path);
    all.key = key;
    // A file whose size cannot be read stops the call here, before anything has been added to the
    // existing pack.
    if (!all.set_files(names, folder)) return false;
    uint64_t data_size = 0;
    // The length must be measured right before the append, as pack_files refuses to write at any
    // other position.
    if (!get_file_size(root_path(pack_path, ".pak"), data_size) || data_size > UINT32_MAX) return false;
    all.m_data_size = static_cast<uint32_t>(data_size);
    return pack_files(pack_path, all, true, count) && pack_header(pack_path, all, true);
}

// ---- checks ---------------------------------------------------------------

int pack_check(std::string_view pack_path, int& error) {
    // The number is the return code for a missing file. The index is looked at first, so with both
    // files missing the result is 2; with just the data file missing it is 1.
    static constexpr std::pair<const char*, int> files[] = {{".hea", 2}, {".pak", 1}};
    for (const auto& [ext, code] : files) {
        const std::string path = root_path(pack_path, ext);
        int err = 0;
        bool ok = platform::files::exists(path, &err);
        if (ok && platform::files::is_directory(path)) {
            ok = false;
            // A directory of that name counts as missing. error is set only on a failure and keeps
            // the caller's value when both files are there.
            err = EISDIR;
        }
        if (!ok) {
            error = err;
            console_print("pack_check no " + std::string(pack_path) + ext + " " + std::to_string(err) + "\n");
            return code;
        }
    }
    return 0;
}

// Returns false both when the pack cannot be opened and when a check fails; the console text tells
// the two apart and adds the name last kept by set_error_file.
bool pack_check_crc(std::string_view pack_path, const std::string& key) {
    pack p(*get_packmanager(), 2, 3);
    if (!p.open_pack(pack_path, key)) {
        console_print("check_pack_crc can not open pack " + std::string(pack_path) + " file " + get_error_file() + "\n");
        return false;
    }
    const bool ok = p.check_crc();
    if (ok)
        console_print("zek::pack_check_crc ok " + std::string(pack_path) + "\n");
    else
        console_print("zek::pack_check_crc fail " + std::string(pack_path) + " errorfile " + get_error_file() + "\n");
    return ok;
}

}  // namespace zek
