#pragma once
// The message codec. Bodies carry no tags and no names: both sides know each
// message's layout from schemas kept in protocol files. A value travels as a
// tree of korpc::RObject values; the binary coders write and read bodies by
// an entry's schema, the script coders (game/python) convert trees to and
// from script values.
//
// Body layout by schema node: number = one width byte (1, 2, 4: signed
// integer of that many bytes; anything else: an 8-byte IEEE double) and the
// value; string = u16 byte count and the bytes; array = u16 count of the
// element bytes that follow (at most 32767: readers take it as signed) and
// the elements; map = its fields' values in schema order. Every integer of a
// body, like those of protocol files and frames, is little-endian.
//
// Protocol file (little-endian, offsets signed 32-bit from the file start
// unless said): i32 offset of the entry table; the table is i32 entry offsets
// ended by 0. Entry: i32 base, i32 root (0 none; else the root node is at
// entry + base + root), i32 unused, zero-terminated message name. Node: i32
// base, i32 first child, i32 next sibling (0 none; else at node + base +
// value), u16 type (0x1000 number, 0x1001 string, 0x1002 array, 0x1003 map),
// u16 unused, zero-terminated field name. A map's children are its fields;
// an array's first child is the schema of every element.
//
// load_pto checks the whole file before anything follows it: the entry table
// ends with its 0 word inside the file, every offset lands inside the file
// with its name terminated there, no node is met again on its own path from
// the root over child and sibling links (no cycles; a node shared by several
// parents is fine and is checked once), schemas nest at most k_max_depth
// deep, and one value of a schema meets at most k_max_schema_walk nodes
// besides its array elements. An entry that fails keeps its place (ids stay
// in table order) with no root, so every conversion by it fails.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korpc {

enum node_type : std::uint16_t { t_number = 0x1000, t_string = 0x1001, t_array = 0x1002, t_map = 0x1003 };

constexpr std::uint32_t k_codec_limit = 0x100000;
constexpr int k_max_string = 65535;
constexpr int k_max_array_bytes = 32767;
constexpr int k_max_depth = 64;
// The nodes one value of a schema may meet besides its array elements, every
// path through shared nodes counted: what a tree-shaped schema of the
// largest protocol file can hold.
constexpr std::uint32_t k_max_schema_walk = k_codec_limit / 16;

// A checked node of a loaded protocol file (null: none).
using pto_node = const std::uint8_t*;
std::uint16_t node_type_of(pto_node n);
const char* node_name(pto_node n);
pto_node node_child(pto_node n);
pto_node node_sibling(pto_node n);

struct pto_entry {
    pto_node root = nullptr;
    const char* name = "";
};

// One loaded protocol file: its bytes and its entries in table order.
struct pto_file {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
    std::vector<pto_entry> entries;
};

// Checks and indexes a protocol file (taking its bytes); null when the table
// offset itself is invalid or the table has no end word. Lines "invalid pointer\n" for each bad offset.
std::unique_ptr<pto_file> load_pto(std::unique_ptr<std::uint8_t[]> bytes, std::size_t size);

class Encoder;
class Decoder;
class RArray;
class RMap;
class RString;
class RNumber;

class RObject {
public:
    virtual int encode(Encoder& e) = 0;
    virtual int decode(Decoder& d) = 0;
    virtual int type() const = 0;
    virtual void release() = 0;
    virtual ~RObject() = default;
};

// Values are made and freed by the thousand per message: they come from
// small free lists kept per size (main thread only, like all of the codec).
class RObjectCommonImpl : public RObject {
public:
    void release() override { delete this; }
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size);
};

class RNumber final : public RObjectCommonImpl {
public:
    int encode(Encoder& e) override;
    int decode(Decoder& d) override;
    int type() const override { return t_number; }
    double value = 0;
};

class RString final : public RObjectCommonImpl {
public:
    int encode(Encoder& e) override;
    int decode(Decoder& d) override;
    int type() const override { return t_string; }
    std::string value;
};

class RArray final : public RObjectCommonImpl {
public:
    ~RArray() override;
    int encode(Encoder& e) override;
    int decode(Decoder& d) override;
    int type() const override { return t_array; }
    std::vector<RObject*> items;
};

class RMap final : public RObjectCommonImpl {
public:
    ~RMap() override;
    int encode(Encoder& e) override;
    int decode(Decoder& d) override;
    int type() const override { return t_map; }
    // Takes the value; one already under the name is released.
    void put(std::string_view name, RObject* value);
    // The value under the name, or null. Fields are kept in the order they
    // were put, which is schema order for every tree the coders make, so a
    // caller walking the schema passes the place after its last find as
    // *hint and finds each field at once.
    RObject* find(std::string_view name, std::size_t* hint = nullptr) const;
    struct field {
        std::string name;
        RObject* value;
    };
    std::vector<field> items;
};

// The empty value of a node type index (type - 0x1000); other indexes give a number.
RObject* create_robject(int index);

class Encoder {
public:
    virtual int encode_array(RArray& a) = 0;
    virtual int encode_map(RMap& m) = 0;
    virtual int encode_string(RString& s) = 0;
    virtual int encode_number(RNumber& n) = 0;
    pto_node node = nullptr;

protected:
    ~Encoder() = default;
};

class Decoder {
public:
    virtual ~Decoder() = default;
    virtual int decode_array(RArray& a) = 0;
    virtual int decode_map(RMap& m) = 0;
    virtual int decode_string(RString& s) = 0;
    virtual int decode_number(RNumber& n) = 0;
    pto_node node = nullptr;
};

struct codec_buffer {
    std::uint8_t* data = nullptr;
    std::uint32_t capacity = 0;
    std::uint32_t position = 0;
    bool borrowed = false;
    std::uint32_t limit = k_codec_limit;
    std::uint32_t size() const { return borrowed ? capacity : position; }
};
// The next n bytes (the position moves past them), or null past the limit
// or past a borrowed buffer's capacity. An owned buffer grows from 102400 by doubling.
std::uint8_t* reserve_bytes(std::uint32_t n, codec_buffer& b);

// A number travels as an int when it lies within 0.00000001 of
// floor(x + 0.000000005) and that is strictly inside the 32-bit range; the
// second form also gives that int.
bool is_integral(double x);
bool is_integral(double x, std::int32_t* value);

class BinEncoder final : public Encoder {
public:
    ~BinEncoder();
    int encode_array(RArray& a) override;
    int encode_map(RMap& m) override;
    int encode_string(RString& s) override;
    int encode_number(RNumber& n) override;
    codec_buffer buffer;

private:
    // One value by its own type, without a second dispatch through the value.
    int encode_value(RObject& value);
};

class BinDecoder final : public Decoder {
public:
    ~BinDecoder() override;
    int decode_array(RArray& a) override;
    int decode_map(RMap& m) override;
    int decode_string(RString& s) override;
    int decode_number(RNumber& n) override;
    codec_buffer buffer;

private:
    // A new value of a node type (0x1000..0x1003) read from the buffer by
    // the current node; null on failure.
    RObject* decode_value(std::uint16_t type);
};

// The body of a tree by the entry's schema, in the static encoder's buffer:
// 0 (body and size set) or -1.
int bin_encode(const pto_entry& entry, RObject* tree, const std::uint8_t** body, std::uint32_t* size);
// A body of length bytes to a tree by the entry's schema: 0 or -1 (out null).
int bin_decode(const pto_entry& entry, RObject** out, const std::uint8_t* body, std::uint32_t length);

}  // namespace korpc
