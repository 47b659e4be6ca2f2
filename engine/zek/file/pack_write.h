#pragma once
// The pack writer and the pack checks of the library build: building and
// updating ".hea"/".pak" pairs from files on disk, the existence check of
// both files and the CRC-32 check of every member.
//
// A write may stop anywhere (process killed, disk full) and every pack stays
// readable with each member either old or new:
//   - data is written and flushed to the disk before any index entry points
//     at it;
//   - new data never lands on bytes a current entry points at: a member's old
//     place becomes free only once its new entry is in the index;
//   - the index is never patched in place: the whole new index is written to
//     "<pack>.hea.tmp", flushed, and renamed over the old one.
// An interrupted bulk write leaves appended bytes without entries (dead
// space), which later writes may reuse.
//
// Every path is the pack manager's root + pack path + ".hea" / ".pak".
#include "engine/zek/file/pack_format.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zek {

// One file to be packed.
struct st_pack_source {
    std::string source;  // where the file is read from
    std::string name;    // entry name: lower case, at most 63 characters
    uint32_t sizefile = 0;
    uint32_t sizedisk = 0;  // set when its data is written
    uint32_t crc = 0;       // set when its data is written
};

// The files to write into one pack.
class all_filename {
public:
    std::string base;  // lower case; "base\" is cut from the front of listed names
    int32_t encrypt = 0;
    int32_t compress = 0;
    std::string key;
    std::string pack_path;
    uint32_t m_data_size = 0;  // ".pak" length before appending; 0 for a new pack
    std::vector<st_pack_source> files;
    std::string folder;  // the listed files are read from folder + name

    // Lists folder + name for every name; false when any size could not be
    // measured (the others are still listed). Names too long are skipped.
    bool set_files(const std::vector<std::string>& names, std::string_view folder);
    bool on_file_size(std::string_view source, std::string_view name, uint64_t size);
};

// The stored bytes of a file: compressed by type (when not 0), then
// enciphered (method not 0 and key not empty). crc receives the CRC-32 of
// the plain content.
bool file_compresse_encode(std::string_view source, int32_t encrypt, const std::string& key, int32_t compress,
                           uint32_t& crc, std::vector<unsigned char>& stored);

// Writes the records' data to the ".pak", appending or from an empty file;
// count grows by one per record written. The data is on the disk when this
// returns true.
bool pack_files(std::string_view default_path, all_filename& all, bool append, uint32_t& count);
// Writes the records' entries to the ".hea". New: a fresh index holding only
// them. Update: slots holding a record's name are emptied and the records
// become new slots at the end, their data starting at m_data_size.
bool pack_header(std::string_view default_path, const all_filename& all, bool update);
// Writes one entry: into its slot, or as a new slot with slot -1.
bool pack_update_header(std::string_view pack_path, int32_t slot, const st_pack_entry& entry);
// The lowest offset where `needed` bytes fit between the stored bytes of the
// entries and before data_size, or -1. Every non-empty entry counts as
// occupied, overlapping or damaged ones included.
int64_t pack_find_space(uint32_t count, const st_pack_entry* entries, uint64_t data_size, uint32_t needed);
// Stores a member's bytes in a gap or at the end and points its entry (its
// old slot, or a new one) at them. crc 0: computed from the stored bytes.
bool pack_replace_file(std::string_view pack_path, std::string_view entry_name, const std::string& key,
                       uint32_t sizefile, uint32_t crc, const std::vector<unsigned char>& stored);
// Encodes one file with the pack's own types and replaces the member; with a
// non-zero crc equal to the member's, nothing is written.
bool pack_insert_file_crc(std::string_view pack_path, std::string_view source, std::string_view entry_name,
                          const std::string& key, uint32_t crc);
// A run of member replacements in one pack that costs one index store (the
// updater writes hundreds of members at a time). Each member's bytes go into
// space that neither an entry of the index on disk nor an earlier member of
// the run points at, or at the end; commit() flushes the data once and then
// replaces the index once. Until then readers see the old pack whole, so a
// run cut anywhere leaves every member old or new. What is not committed is
// dropped with the run (its bytes stay behind as dead space).
class pack_replace_run {
public:
    pack_replace_run();
    ~pack_replace_run();
    pack_replace_run(const pack_replace_run&) = delete;
    pack_replace_run& operator=(const pack_replace_run&) = delete;

    // Reads the pack's index; false when the pack does not open.
    bool open(std::string_view pack_path, const std::string& key);
    // As pack_insert_file_crc: the file encoded with the pack's own types;
    // with a non-zero crc equal to the member's, nothing is written.
    bool insert_file_crc(std::string_view source, std::string_view entry_name, uint32_t crc);
    // As pack_replace_file: stored bytes as they are; crc 0 is computed.
    bool replace_file(std::string_view entry_name, uint32_t sizefile, uint32_t crc,
                      const std::vector<unsigned char>& stored);
    // Members written since the last commit.
    size_t pending() const;
    // Flushes the data and stores the index; the run stays open for more.
    bool commit();

private:
    struct state;
    std::unique_ptr<state> st_;
};

// An empty pack: empty ".pak", 16-byte ".hea".
bool pack_create(std::string_view pack_path, int32_t compress, int32_t encrypt, const std::string& key);
// file_name is relative to folder; "pack_path\" in front of it is cut off.
bool pack_insert_file(std::string_view pack_path, std::string_view file_name, std::string_view folder,
                      const std::string& key, uint32_t crc);
// Up to 8 names one at a time, more in one bulk append.
bool pack_insert_files(std::string_view pack_path, const std::vector<std::string>& names, std::string_view folder,
                       const std::string& key, uint32_t& count);

// 0: both files there; 2: no ".hea"; 1: no ".pak". error: errno of the failed
// test (EISDIR for a folder standing in the file's place).
int pack_check(std::string_view pack_path, int& error);
// Reads and decodes every member and compares its CRC-32; on failure the
// error-file text (get_error_file) names the member.
bool pack_check_crc(std::string_view pack_path, const std::string& key);

}  // namespace zek
