#pragma once
// Builds ".hea"/".pak" pairs for the pack tests: well-formed members through
// the real stored form (compress, then encipher), and hand-made entries for
// the hostile cases (beyond the data, wrapping sizes, unterminated names).
#include "engine/zek/cipher.h"
#include "engine/zek/compress.h"
#include "engine/zek/file/pack_format.h"
#include "engine/zek/file/pack_services.h"
#include "tests/support/scratch.h"

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace vell_test {

class pack_builder {
public:
    // Members are enciphered only when the method is not 0 and the key is
    // not empty, as the pack writer does.
    explicit pack_builder(uint32_t compress_type = 0, uint32_t encrypt_method = 0, std::string key = {})
        : compress_(compress_type), encrypt_(encrypt_method), key_(std::move(key)) {}

    // Stored bytes of content under this pack's compress type.
    std::string stored_form(const std::string& content) const {
        std::string out = compressed_form(content);
        if (encrypt_ != 0 && !key_.empty() &&
            !zek::encrypt_buffer(static_cast<int32_t>(encrypt_), out.data(), out.size(), key_.c_str()))
            throw std::runtime_error("encrypt_buffer failed");
        return out;
    }

    // The compressors of the library itself; QuickLZ cannot take an empty
    // input, so an empty member of such a pack stores nothing.
    std::string compressed_form(const std::string& content) const {
        if (compress_ == 0 || (compress_ == 4 && content.empty())) return content;
        const auto n = static_cast<uint32_t>(content.size());
        std::string out(zek::new_buffer_size_by_type(compress_, n), '\0');
        uint32_t size = static_cast<uint32_t>(out.size());
        if (zek::compress_by_type(compress_, content.data(), n, out.data(), &size) != 0)
            throw std::runtime_error("compress_by_type failed");
        out.resize(size);
        return out;
    }

    pack_builder& add(const std::string& name, const std::string& content) {
        zek::st_pack_entry e = entry(name);
        std::string stored = stored_form(content);
        e.offset = static_cast<uint32_t>(data_.size());
        e.sizefile = static_cast<uint32_t>(content.size());
        e.sizedisk = static_cast<uint32_t>(stored.size());
        e.crc = zek::crc32_bytes(reinterpret_cast<const unsigned char*>(content.data()), content.size());
        data_ += stored;
        entries_.push_back(e);
        return *this;
    }

    // An entry exactly as given, with stored bytes appended to the data.
    pack_builder& add_raw(const zek::st_pack_entry& e, const std::string& stored = {}) {
        data_ += stored;
        entries_.push_back(e);
        return *this;
    }
    pack_builder& empty_slot() { return add_raw(zek::st_pack_entry{}); }
    pack_builder& trailing(size_t n) {
        trailing_ = n;
        return *this;
    }
    pack_builder& magic(uint32_t m) {
        magic_ = m;
        return *this;
    }

    static zek::st_pack_entry entry(const std::string& name) {
        zek::st_pack_entry e;
        std::memcpy(e.name, name.data(), std::min(name.size(), sizeof e.name));
        return e;
    }

    std::string index_bytes() const {
        std::string out(zek::pack_header_size + entries_.size() * zek::pack_entry_size + trailing_, '\x5A');
        auto* p = reinterpret_cast<unsigned char*>(out.data());
        zek::st_pack_header h;
        h.magic = magic_;
        h.compress_type = compress_;
        h.encrypt_method = encrypt_;
        zek::write_pack_header(p, h);
        for (size_t i = 0; i < entries_.size(); ++i)
            zek::write_pack_entry(p + zek::pack_header_size + i * zek::pack_entry_size, entries_[i]);
        return out;
    }
    const std::string& data_bytes() const { return data_; }
    std::string& data_bytes() { return data_; }

    // Writes dir/name.hea and dir/name.pak.
    void write(const std::filesystem::path& dir, const std::string& name) const {
        write_text(dir / (name + ".hea"), index_bytes());
        write_text(dir / (name + ".pak"), data_);
    }

private:
    uint32_t compress_;
    uint32_t encrypt_;
    std::string key_;
    uint32_t magic_ = zek::pack_magic;
    std::vector<zek::st_pack_entry> entries_;
    std::string data_;
    size_t trailing_ = 0;
};

}  // namespace vell_test
