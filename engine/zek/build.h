#pragma once
// The pack library is built into two deliverables: the shared library
// (launcher side, full pack library) and the game program (reading side
// only). Both run the same code. Every place where they differ reads one
// rule of the sets below; each object takes its set once, when it is made,
// from its build. The two builds' rules of one class stand side by side
// here, so this file is the whole answer to "what does the game build do
// differently".

namespace zek {

enum class build {
    library,  // libstowlib.so: pools, ciphers, named logs, thread check
    game,     // vell: heap buffers, no ciphers, shared and private packs
};

// A pack and the files it makes (zek::pack, zek::file and its kinds).
struct pack_rules {
    // Buffers come from a memory pool of kind 2 and files from object pools
    // (else from the heap, counted in the manager's counters).
    bool pooled;
    // The pack key is kept and enciphered members are deciphered with it
    // (else a member of an enciphered pack cannot be read).
    bool ciphers;
    // Failed opens, reads, seeks and decodes write check lines and named-log
    // lines (else they are silent, or print a console line where noted).
    bool check_lines;
    // Index names are kept lower case with '/' and a loose file of the pack
    // is looked for under "<pack>/" (else the index is kept as stored and
    // loose files are under "<pack>\").
    bool game_names;
    // Private packs: one file each, counted, destroyed with that file; every
    // file goes back to its pack at reference count 0, where a member of a
    // shared pack stays loaded (else only loose files go back).
    bool private_packs;
    // Idle release runs only while the pack has no cache size (else only
    // while the buffer pool lends at least the cache size).
    bool idle_without_cache;
    // Open loose files are counted, with a console line past the limit.
    bool counts_loose_opens;
    // zek::file::trace prints the member's entry.
    bool file_trace;
    // trace_pack writes the short form (name, counts, no memory figures).
    bool short_trace;
};

inline constexpr pack_rules library_pack_rules{
    .pooled = true,
    .ciphers = true,
    .check_lines = true,
    .game_names = false,
    .private_packs = false,
    .idle_without_cache = false,
    .counts_loose_opens = false,
    .file_trace = true,
    .short_trace = false,
};

inline constexpr pack_rules game_pack_rules{
    .pooled = false,
    .ciphers = false,
    .check_lines = false,
    .game_names = true,
    .private_packs = true,
    .idle_without_cache = true,
    .counts_loose_opens = true,
    .file_trace = false,
    .short_trace = true,
};

constexpr const pack_rules& rules_of_pack(build b) { return b == build::library ? library_pack_rules : game_pack_rules; }

// The pack manager (zek::pack_manager).
struct manager_rules {
    // A second registry bound to one thread; close() resets it too.
    bool thread_registry;
    // Memory figures come from the packs' pools (else they read 0).
    bool pool_memory;
    // The utility's open_file and get_file_crc turn '/' into '\' and go
    // through the pack's own open (else the request stays as given, locates
    // are counted, and private packs serve unshared opens).
    bool backslash_requests;
    // get_file_crc reads the CRC from the index entry without loading the
    // member (else it opens the member).
    bool crc_from_index;
    // trace_text starts with a line of counters, prints the "g_open_raw"
    // console line for flags 100 and answers the text's length (else it
    // answers 80 when the text was cut, 0 when it fit).
    bool counters_trace;
};

inline constexpr manager_rules library_manager_rules{
    .thread_registry = true,
    .pool_memory = true,
    .backslash_requests = true,
    .crc_from_index = false,
    .counters_trace = false,
};

inline constexpr manager_rules game_manager_rules{
    .thread_registry = false,
    .pool_memory = false,
    .backslash_requests = false,
    .crc_from_index = true,
    .counters_trace = true,
};

constexpr const manager_rules& rules_of_manager(build b) {
    return b == build::library ? library_manager_rules : game_manager_rules;
}

// The ini reader (zek::ini_file, zek::read_ini).
struct ini_rules {
    // Text-mode reading: every CR LF pair becomes LF before lines are cut
    // (else one CR at a line's end is stripped after the length test).
    bool text_mode;
    // read_ini fills the rest of the caller's buffer with NULs (else it
    // writes one terminating NUL).
    bool zero_fill;
};

inline constexpr ini_rules library_ini_rules{.text_mode = true, .zero_fill = false};
inline constexpr ini_rules game_ini_rules{.text_mode = false, .zero_fill = true};

constexpr const ini_rules& rules_of_ini(build b) { return b == build::library ? library_ini_rules : game_ini_rules; }

}  // namespace zek
