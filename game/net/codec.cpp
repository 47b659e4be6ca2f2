#include "game/net/codec.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <unordered_map>
#include <vector>

namespace korpc {

namespace {

std::int32_t get_i32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                     static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t get_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

constexpr std::size_t k_node_header = 16;
constexpr std::size_t k_entry_header = 12;

// The link of a node or entry: 0 for none, else header + base + link.
pto_node link(pto_node at, int field) {
    const std::int32_t v = get_i32(at + field);
    return v == 0 ? nullptr : at + static_cast<std::int64_t>(get_i32(at)) + v;
}

// Checks the schema graph of one file. Nodes may be shared (two arrays of
// one element schema, one field node reached from two maps): the graph is a
// DAG over first-child and next-sibling links, and only a node met again on
// its own path from the root is a cycle. Each node is checked once; what it
// learnt (how deep the schema below and after it nests, and how many nodes
// a walk of it meets counting every path) is kept for every later entry or
// link that reaches it. The second bounds what sharing may multiply: a
// coder walks every path, and fields of maps take no body bytes of their
// own. An array's element is not counted into it: every element a coder
// meets is paid for by the body (or the script's list) that holds it.
struct checker {
    const std::uint8_t* file;
    std::size_t size;

    enum class mark : std::uint8_t { on_path, done };
    struct state {
        mark m;
        int height;            // done: the deepest nesting below the node or its later siblings
        std::uint32_t weight;  // done: the nodes a walk from it meets, itself and its later siblings included (not array elements)
    };
    std::unordered_map<std::size_t, state> nodes;

    // The offset of a record of a fixed header and a zero-terminated name, or -1.
    std::int64_t record(std::int64_t offset, std::size_t header) const {
        if (offset < 0 || static_cast<std::size_t>(offset) >= size || size - static_cast<std::size_t>(offset) <= header)
            return -1;
        const void* end = std::memchr(file + offset + header, 0, size - static_cast<std::size_t>(offset) - header);
        return end == nullptr ? -1 : offset;
    }

    // The node at offset, met at the given depth, and everything below and
    // after it. The walk keeps its own stack: sibling chains and nesting
    // cost no native stack.
    bool node(std::int64_t root, int root_depth) {
        struct frame {
            std::size_t at;
            int depth;
            int stage;             // 0: its child next, 1: its sibling next, 2: finished
            int height;            // the deepest nesting seen so far below or after it
            std::uint32_t weight;  // the nodes met so far from it, itself included
        };
        std::vector<frame> stack;
        int result = 0;              // the height handed back by the last visit
        std::uint32_t result_w = 0;  // and the weight
        // Visits the node at offset: false on a fault; pushes a frame when it
        // must be walked, else sets result.
        const auto visit = [&](std::int64_t offset, int depth) {
            if (offset <= 0 || depth > k_max_depth || record(offset, k_node_header) < 0) return false;
            const auto at = static_cast<std::size_t>(offset);
            const auto it = nodes.find(at);
            if (it != nodes.end()) {
                if (it->second.m != mark::done) return false;  // on its own path: a cycle
                if (depth + it->second.height > k_max_depth) return false;
                result = it->second.height;
                result_w = it->second.weight;
                return true;
            }
            nodes.emplace(at, state{mark::on_path, 0, 0});
            stack.push_back({at, depth, 0, 0, 1});
            return true;
        };
        const auto is_array = [this](const frame& f) { return get_u16(file + f.at + 12) == t_array; };
        // Adds a link's weight to a frame; false past the bound.
        const auto add_weight = [](frame& f, std::uint32_t w) {
            f.weight += w;  // both at most k_max_schema_walk: no overflow
            return f.weight <= k_max_schema_walk;
        };
        // The nodes of the failed path are forgotten: the fault may be this
        // path's depth alone, and another entry may reach them higher up.
        const auto fail = [&] {
            for (const frame& f : stack) nodes.erase(f.at);
            return false;
        };
        if (!visit(root, root_depth)) return fail();
        while (!stack.empty()) {
            frame& f = stack.back();
            const std::uint8_t* p = file + f.at;
            const std::int64_t base = get_i32(p);
            const std::size_t n = stack.size();
            if (f.stage == 0) {
                f.stage = 1;
                const std::int32_t child = get_i32(p + 4);
                if (child == 0) continue;
                if (!visit(static_cast<std::int64_t>(f.at) + base + child, f.depth + 1)) return fail();
                if (stack.size() == n) {
                    f.height = std::max(f.height, result + 1);
                    if (!is_array(f) && !add_weight(f, result_w)) return fail();
                }
                continue;
            }
            if (f.stage == 1) {
                f.stage = 2;
                const std::int32_t sibling = get_i32(p + 8);
                if (sibling == 0) continue;
                if (!visit(static_cast<std::int64_t>(f.at) + base + sibling, f.depth)) return fail();
                if (stack.size() == n) {
                    f.height = std::max(f.height, result);
                    if (!add_weight(f, result_w)) return fail();
                }
                continue;
            }
            // Finished: hand the height and weight to the frame that reached it.
            const frame done = f;
            nodes[done.at] = state{mark::done, done.height, done.weight};
            stack.pop_back();
            if (stack.empty()) break;
            frame& parent = stack.back();
            // stage 1 now means the child was the last link followed; 2 the sibling.
            parent.height = std::max(parent.height, parent.stage == 1 ? done.height + 1 : done.height);
            if ((parent.stage == 2 || !is_array(parent)) && !add_weight(parent, done.weight)) return fail();
        }
        return true;
    }
};

void invalid() { std::printf("invalid pointer\n"); }

}  // namespace

std::uint16_t node_type_of(pto_node n) { return get_u16(n + 12); }
const char* node_name(pto_node n) { return reinterpret_cast<const char*>(n + k_node_header); }
pto_node node_child(pto_node n) { return link(n, 4); }
pto_node node_sibling(pto_node n) { return link(n, 8); }

std::unique_ptr<pto_file> load_pto(std::unique_ptr<std::uint8_t[]> bytes, std::size_t size) {
    if (bytes == nullptr || size < 4 || size > k_codec_limit) {
        invalid();
        return nullptr;
    }
    auto f = std::make_unique<pto_file>();
    f->bytes = std::move(bytes);
    f->size = size;
    const std::uint8_t* file = f->bytes.get();
    const std::int64_t table = get_i32(file);
    if (table < 0 || static_cast<std::size_t>(table) >= size) {
        invalid();
        return nullptr;
    }
    // The table ends at its 0 word; a table that runs to the end of the file
    // without one is not a protocol file.
    bool ended = false;
    std::size_t end = static_cast<std::size_t>(table);
    for (; end + 4 <= size; end += 4)
        if (get_i32(file + end) == 0) {
            ended = true;
            break;
        }
    if (!ended) {
        invalid();
        return nullptr;
    }
    checker c{file, size, {}};
    for (std::size_t at = static_cast<std::size_t>(table); at < end; at += 4) {
        const std::int64_t offset = get_i32(file + at);
        pto_entry e;
        if (c.record(offset, k_entry_header) < 0) {
            invalid();
            f->entries.push_back(e);
            continue;
        }
        e.name = reinterpret_cast<const char*>(file + offset + k_entry_header);
        const std::int32_t root = get_i32(file + offset + 4);
        if (root != 0) {
            const std::int64_t node = offset + get_i32(file + offset) + root;
            if (node > 0 && c.node(node, 0)) e.root = file + node;
            else invalid();
        }
        f->entries.push_back(e);
    }
    return f;
}

// ---- values ----

namespace {
#if defined(__SANITIZE_ADDRESS__)
constexpr bool k_pooled = false;  // let the sanitizer see every value's life
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool k_pooled = false;
#else
constexpr bool k_pooled = true;
#endif
#else
constexpr bool k_pooled = true;
#endif
constexpr std::size_t k_buckets = 8;  // sizes up to 128 bytes, in steps of 16
constexpr std::size_t k_kept = 4096;  // values kept per size at most
struct free_value {
    free_value* next;
};
struct value_pool {
    free_value* head[k_buckets] = {};
    std::size_t count[k_buckets] = {};
    ~value_pool() {
        for (free_value* f : head)
            while (f != nullptr) {
                free_value* n = f->next;
                ::operator delete(f);
                f = n;
            }
    }
};
value_pool& pool() {
    static value_pool p;
    return p;
}
}  // namespace

void* RObjectCommonImpl::operator new(std::size_t size) {
    const std::size_t b = (size + 15) / 16 - 1;
    if (k_pooled && b < k_buckets) {
        value_pool& p = pool();
        if (free_value* f = p.head[b]) {
            p.head[b] = f->next;
            --p.count[b];
            return f;
        }
        return ::operator new((b + 1) * 16);
    }
    return ::operator new(size);
}

void RObjectCommonImpl::operator delete(void* ptr, std::size_t size) {
    const std::size_t b = (size + 15) / 16 - 1;
    if (k_pooled && b < k_buckets) {
        value_pool& p = pool();
        if (p.count[b] < k_kept) {
            auto* f = static_cast<free_value*>(ptr);
            f->next = p.head[b];
            p.head[b] = f;
            ++p.count[b];
            return;
        }
    }
    ::operator delete(ptr);
}

RArray::~RArray() {
    for (RObject* o : items) o->release();
}
RMap::~RMap() {
    for (field& f : items) f.value->release();
}
void RMap::put(std::string_view name, RObject* value) {
    for (field& f : items)
        if (f.name == name) {
            f.value->release();
            f.value = value;
            return;
        }
    items.push_back({std::string(name), value});
}
RObject* RMap::find(std::string_view name, std::size_t* hint) const {
    const std::size_t n = items.size();
    std::size_t at = hint != nullptr && *hint < n ? *hint : 0;
    for (std::size_t k = 0; k < n; ++k, at = at + 1 == n ? 0 : at + 1)
        if (items[at].name == name) {
            if (hint != nullptr) *hint = at + 1;
            return items[at].value;
        }
    return nullptr;
}

int RNumber::encode(Encoder& e) { return e.encode_number(*this); }
int RNumber::decode(Decoder& d) { return d.decode_number(*this); }
int RString::encode(Encoder& e) { return e.encode_string(*this); }
int RString::decode(Decoder& d) { return d.decode_string(*this); }
int RArray::encode(Encoder& e) { return e.encode_array(*this); }
int RArray::decode(Decoder& d) { return d.decode_array(*this); }
int RMap::encode(Encoder& e) { return e.encode_map(*this); }
int RMap::decode(Decoder& d) { return d.decode_map(*this); }

RObject* create_robject(int index) {
    switch (index) {
    case 1: return new RString();
    case 2: return new RArray();
    case 3: return new RMap();
    default: return new RNumber();
    }
}

// ---- buffers and numbers ----

std::uint8_t* reserve_bytes(std::uint32_t n, codec_buffer& b) {
    const std::uint64_t want = static_cast<std::uint64_t>(b.position) + n;
    if (want > b.limit) return nullptr;
    if (b.borrowed) {
        if (want > b.capacity) return nullptr;
    } else if (want > b.capacity) {
        std::uint64_t cap = b.capacity == 0 ? 102400 : b.capacity;
        while (cap < want) cap *= 2;
        auto* grown = new std::uint8_t[cap];
        if (b.position > 0) std::memcpy(grown, b.data, b.position);
        delete[] b.data;
        b.data = grown;
        b.capacity = static_cast<std::uint32_t>(cap);
    }
    std::uint8_t* p = b.data + b.position;
    b.position = static_cast<std::uint32_t>(want);
    return p;
}

// floor is taken by truncation, exact for every value inside the range, and
// the range test comes first: NaN and infinities fail it.
bool is_integral(double x, std::int32_t* out) {
    const double t = x + 0.000000005;
    if (!(t >= -2147483646.0 && t < 2147483647.0)) return false;
    std::int64_t i = static_cast<std::int64_t>(t);
    if (static_cast<double>(i) > t) --i;
    const double d = x - static_cast<double>(i);
    if (!(d < 0.00000001 && d > -0.00000001)) return false;
    *out = static_cast<std::int32_t>(i);
    return true;
}

bool is_integral(double x) {
    std::int32_t v;
    return is_integral(x, &v);
}

namespace {

void put_le(std::uint8_t* p, std::uint64_t v, int n) {
    for (int k = 0; k < n; ++k) p[k] = static_cast<std::uint8_t>(v >> (8 * k));
}
std::uint64_t get_le(const std::uint8_t* p, int n) {
    std::uint64_t v = 0;
    for (int k = 0; k < n; ++k) v |= static_cast<std::uint64_t>(p[k]) << (8 * k);
    return v;
}

}  // namespace

// ---- binary writing ----

BinEncoder::~BinEncoder() {
    if (!buffer.borrowed) delete[] buffer.data;
}

int BinEncoder::encode_number(RNumber& n) {
    if (node == nullptr || node_type_of(node) != t_number) {
        std::printf("encoutered a dismatch type.\n");
        return -1;
    }
    int bytes = 8;
    std::uint64_t raw = 0;
    std::int32_t v = 0;
    if (is_integral(n.value, &v)) {
        bytes = v >= -128 && v <= 127 ? 1 : v >= -32768 && v <= 32767 ? 2 : 4;
        raw = static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
    } else {
        std::memcpy(&raw, &n.value, 8);
    }
    std::uint8_t* p = reserve_bytes(1 + static_cast<std::uint32_t>(bytes), buffer);
    if (p == nullptr) {
        std::printf("move failed.\n");
        return -1;
    }
    p[0] = static_cast<std::uint8_t>(bytes);
    put_le(p + 1, raw, bytes);
    return 0;
}

int BinEncoder::encode_string(RString& s) {
    if (node == nullptr || node_type_of(node) != t_string) {
        std::printf("encoutered a dismatch type.\n");
        return -1;
    }
    if (s.value.size() > static_cast<std::size_t>(k_max_string)) {
        std::printf("encoutered string len %d>%d overflow.\n", static_cast<int>(s.value.size()), k_max_string);
        return -1;
    }
    const auto n = static_cast<std::uint32_t>(s.value.size());
    std::uint8_t* p = reserve_bytes(2 + n, buffer);
    if (p == nullptr) {
        std::printf("move failed.\n");
        return -1;
    }
    put_le(p, n, 2);
    if (n > 0) std::memcpy(p + 2, s.value.data(), n);
    return 0;
}

int BinEncoder::encode_map(RMap& m) {
    if (node == nullptr || node_type_of(node) != t_map) {
        std::printf("encoutered a dismatch type map.\n");
        return -1;
    }
    const pto_node self = node;
    std::size_t hint = 0;
    for (pto_node field = node_child(self); field != nullptr; field = node_sibling(field)) {
        RObject* value = m.find(node_name(field), &hint);
        if (value == nullptr) {
            std::printf("can not find value of key %s\n", node_name(field));
            node = self;
            return -1;
        }
        node = field;
        const int r = encode_value(*value);
        node = self;
        if (r != 0) {
            std::printf("map child encode failed. key: %s\n", node_name(field));
            return -1;
        }
    }
    return 0;
}

int BinEncoder::encode_array(RArray& a) {
    if (node == nullptr || node_type_of(node) != t_array) {
        std::printf("encoutered a dismatch type array.\n");
        return -1;
    }
    const pto_node self = node;
    const pto_node element = node_child(self);
    if (element == nullptr) {
        std::printf("encoutered a dismatch type array.\n");
        return -1;
    }
    const std::uint32_t count_at = buffer.position;
    if (reserve_bytes(2, buffer) == nullptr) {
        std::printf("move failed.\n");
        return -1;
    }
    for (std::size_t k = 0; k < a.items.size(); ++k) {
        node = element;
        const int r = encode_value(*a.items[k]);
        node = self;
        if (r != 0) {
            std::printf("array child encode failed. key: %ld\n", static_cast<long>(k));
            return -1;
        }
    }
    const std::uint32_t bytes = buffer.position - count_at - 2;
    if (bytes > static_cast<std::uint32_t>(k_max_array_bytes)) {
        // Readers take the count as signed 16-bit: more would not decode.
        std::printf("encoutered array len %u>%d overflow.\n", bytes, k_max_array_bytes);
        return -1;
    }
    put_le(buffer.data + count_at, bytes, 2);
    return 0;
}

int BinEncoder::encode_value(RObject& value) {
    switch (value.type()) {
    case t_number: return encode_number(static_cast<RNumber&>(value));
    case t_string: return encode_string(static_cast<RString&>(value));
    case t_array: return encode_array(static_cast<RArray&>(value));
    case t_map: return encode_map(static_cast<RMap&>(value));
    default: return value.encode(*this);
    }
}

// ---- binary reading ----

BinDecoder::~BinDecoder() {
    if (!buffer.borrowed) delete[] buffer.data;
}

namespace {
// The fewest body bytes a value of the node can take (0 when it can take none).
std::uint32_t least_bytes(pto_node n, int depth) {
    switch (node_type_of(n)) {
    case t_number:
    case t_string:
    case t_array: return 2;
    case t_map: {
        std::uint32_t sum = 0;
        if (depth < k_max_depth)
            for (pto_node f = node_child(n); f != nullptr && sum < 2 * k_max_array_bytes; f = node_sibling(f))
                sum += least_bytes(f, depth + 1);
        return sum;
    }
    default: return 0;
    }
}

const std::uint8_t* take(codec_buffer& b, std::uint32_t n) {
    if (static_cast<std::uint64_t>(b.position) + n > b.capacity) {
        std::printf("buffer overflow, insufficient length.\n");
        return nullptr;
    }
    const std::uint8_t* p = b.data + b.position;
    b.position += n;
    return p;
}
}  // namespace

RObject* BinDecoder::decode_value(std::uint16_t type) {
    RObject* value = create_robject(type - t_number);
    int r;
    switch (type) {
    case t_number: r = decode_number(static_cast<RNumber&>(*value)); break;
    case t_string: r = decode_string(static_cast<RString&>(*value)); break;
    case t_array: r = decode_array(static_cast<RArray&>(*value)); break;
    default: r = decode_map(static_cast<RMap&>(*value)); break;
    }
    if (r != 0) {
        value->release();
        return nullptr;
    }
    return value;
}

int BinDecoder::decode_number(RNumber& n) {
    if (node == nullptr || node_type_of(node) != t_number) {
        std::printf("encount a dismatch number type.\n");
        return -1;
    }
    const std::uint8_t* w = take(buffer, 1);
    if (w == nullptr) return -1;
    const int bytes = *w == 1 || *w == 2 || *w == 4 ? *w : 8;
    const std::uint8_t* p = take(buffer, static_cast<std::uint32_t>(bytes));
    if (p == nullptr) return -1;
    const std::uint64_t raw = get_le(p, bytes);
    switch (bytes) {
    case 1: n.value = static_cast<std::int8_t>(raw); break;
    case 2: n.value = static_cast<std::int16_t>(raw); break;
    case 4: n.value = static_cast<std::int32_t>(raw); break;
    default: std::memcpy(&n.value, &raw, 8); break;
    }
    return 0;
}

int BinDecoder::decode_string(RString& s) {
    if (node == nullptr || node_type_of(node) != t_string) {
        std::printf("encount a dismatch string type.\n");
        return -1;
    }
    const std::uint8_t* l = take(buffer, 2);
    if (l == nullptr) return -1;
    const std::uint32_t n = static_cast<std::uint32_t>(get_le(l, 2));
    const std::uint8_t* p = take(buffer, n);
    if (p == nullptr) return -1;
    s.value.assign(reinterpret_cast<const char*>(p), n);
    return 0;
}

int BinDecoder::decode_map(RMap& m) {
    if (node == nullptr || node_type_of(node) != t_map) {
        std::printf("encount a dismatch map type.\n");
        return -1;
    }
    const pto_node self = node;
    std::size_t fields = 0;
    for (pto_node field = node_child(self); field != nullptr; field = node_sibling(field)) ++fields;
    m.items.reserve(m.items.size() + fields);
    for (pto_node field = node_child(self); field != nullptr; field = node_sibling(field)) {
        const std::uint16_t t = node_type_of(field);
        if (t < t_number || t > t_map) {
            std::printf("error type map\n");
            node = self;
            return -1;
        }
        node = field;
        RObject* value = decode_value(t);
        node = self;
        if (value == nullptr) {
            std::printf("decode rmap child failed. key: %s\n", node_name(field));
            return -1;
        }
        m.put(node_name(field), value);
    }
    return 0;
}

int BinDecoder::decode_array(RArray& a) {
    if (node == nullptr || node_type_of(node) != t_array) {
        std::printf("encount a dismatch type array.\n");
        return -1;
    }
    const pto_node self = node;
    const pto_node element = node_child(self);
    const std::uint8_t* c = take(buffer, 2);
    if (c == nullptr) return -1;
    const auto count = static_cast<std::int16_t>(get_le(c, 2));
    const std::int64_t end = static_cast<std::int64_t>(buffer.position) + count;
    if (count < 0 || element == nullptr || end > buffer.capacity) {
        std::printf(count >= 0 && element != nullptr ? "buffer overflow, insufficient length.\n" : "decode error array\n");
        return -1;
    }
    const std::uint16_t t = node_type_of(element);
    // Room for as many elements as the count can hold at their smallest.
    if (const std::uint32_t least = least_bytes(element, 0); least > 0)
        a.items.reserve(a.items.size() + static_cast<std::uint32_t>(count) / least);
    // The elements may not read past the bytes the count gives them.
    const std::uint32_t outer = buffer.capacity;
    buffer.capacity = static_cast<std::uint32_t>(end);
    int result = 0;
    while (buffer.position < end) {
        if (t < t_number || t > t_map) {
            std::printf("error type array\n");
            result = -1;
            break;
        }
        const std::uint32_t before = buffer.position;
        node = element;
        RObject* value = decode_value(t);
        node = self;
        if (value == nullptr) {
            std::printf("decode array child failed. key: %s\n", node_name(element));
            result = -1;
            break;
        }
        a.items.push_back(value);
        if (buffer.position == before) break;  // an element that takes no bytes cannot fill the count
    }
    buffer.capacity = outer;
    if (result == 0 && buffer.position != end) {
        std::printf("decode error array\n");
        result = -1;
    }
    return result;
}

namespace {
BinEncoder g_encoder;
BinDecoder g_decoder;
}  // namespace

int bin_encode(const pto_entry& entry, RObject* tree, const std::uint8_t** body, std::uint32_t* size) {
    if (entry.root == nullptr) {
        std::printf("error type\n");
        return -1;
    }
    g_encoder.node = entry.root;
    g_encoder.buffer.position = 0;
    if (tree->encode(g_encoder) != 0) return -1;
    *body = g_encoder.buffer.data;
    *size = g_encoder.buffer.size();
    return 0;
}

int bin_decode(const pto_entry& entry, RObject** out, const std::uint8_t* body, std::uint32_t length) {
    *out = nullptr;
    if (entry.root == nullptr || node_type_of(entry.root) < t_number || node_type_of(entry.root) > t_map) {
        std::printf("error type\n");
        return -1;
    }
    RObject* tree = create_robject(node_type_of(entry.root) - t_number);
    g_decoder.node = entry.root;
    g_decoder.buffer.data = const_cast<std::uint8_t*>(body);
    g_decoder.buffer.capacity = length;
    g_decoder.buffer.position = 0;
    g_decoder.buffer.borrowed = true;
    const int r = tree->decode(g_decoder);
    g_decoder.buffer.data = nullptr;
    g_decoder.buffer.capacity = 0;
    if (r != 0) {
        tree->release();
        return -1;
    }
    *out = tree;
    return 0;
}

}  // namespace korpc
