// Encoding and decoding one typical message by its schema, beside msgpack-c
// doing the same work: encoding from the same value tree (walked by the same
// schema, fields found in the tree as ours finds them) and decoding into the
// same value tree (array form: no names on the wire, like our bodies). The
// old peer that packs constants into an arena is printed beside.
#include <msgpack.h>

#include <cstring>
#include <string>

#include "bench/support/ratio.h"
#include "game/net/codec.h"
#include "tests/game/net/pto_builder.h"

namespace {

using namespace korpc;

// One element of the message's items list, held as plain C++ data. build copies it into the value
// tree, while the constants peer packs it straight from here.
struct item {
    std::string name;
    int score;
};
const int k_n = 12345;
const double k_f = 3.75;
const std::string k_s = "a chat line of a typical length, forty-odd bytes";
// Zero until build fills it with -300, 700 and so on up to 14700, so both negative and positive
// integers reach the encoders.
int k_nums[16];
item k_items[4] = {{"ann-0001", 10}, {"bob-0002", 200}, {"cat-0003", 40000}, {"dan-0004", -7}};

// Owns the loaded schema. The benchmarks take references to its first entry, so it has to outlive
// the whole run.
std::unique_ptr<pto_file> g_schema;
// The value tree that both tree encoders read. It is made once by build, shared by every iteration
// and released at the end of main.
RObject* g_tree = nullptr;

// Makes the schema and a value tree that fits it. The two must agree in names and types: pack_tree
// casts each value by its schema node's type without checking, and gives up when a named field is
// missing.
void build() {
    for (int k = 0; k < 16; ++k) k_nums[k] = k * 1000 - 300;
    vell_test::pto_bytes p;
    const auto e = p.entry("msg");
    const auto r = p.node(t_map, "");
    const auto n = p.node(t_number, "n");
    const auto f = p.node(t_number, "f");
    const auto s = p.node(t_string, "s");
    const auto nums = p.node(t_array, "nums");
    const auto v = p.node(t_number, "v");
    const auto items = p.node(t_array, "items");
    const auto im = p.node(t_map, "item");
    const auto iname = p.node(t_string, "name");
    const auto iscore = p.node(t_number, "score");
    p.root(e, r);
    // child links a container to its first field and sibling chains the rest, so the root reads n,
    // f, s, nums, items. pack_tree follows this chain, which makes it the order on the wire. An
    // array has one child, describing each of its elements.
    p.child(r, n);
    p.sibling(n, f);
    p.sibling(f, s);
    p.sibling(s, nums);
    p.child(nums, v);
    p.sibling(nums, items);
    p.child(items, im);
    p.child(im, iname);
    p.sibling(iname, iscore);
    p.table({e});
    // load_pto takes over a heap array, so the builder's bytes are copied out of its own container
    // first.
    auto bytes = std::make_unique<std::uint8_t[]>(p.b.size());
    std::memcpy(bytes.get(), p.b.data(), p.b.size());
    g_schema = load_pto(std::move(bytes), p.b.size());

    auto num = [](double x) {
        auto* o = new RNumber();
        o->value = x;
        return o;
    };
    auto str = [](const std::string& x) {
        auto* o = new RString();
        o->value = x;
        return o;
    };
    auto* m = new RMap();
    m->put("n", num(k_n));
    m->put("f", num(k_f));
    m->put("s", str(k_s));
    auto* a = new RArray();
    // The new objects are handed to their container and no pointer to them is kept here; only the
    // root map is released later.
    for (int x : k_nums) a->items.push_back(num(x));
    m->put("nums", a);
    auto* is = new RArray();
    for (const item& it : k_items) {
        auto* im2 = new RMap();
        im2->put("name", str(it.name));
        im2->put("score", num(it.score));
        is->items.push_back(im2);
    }
    m->put("items", is);
    g_tree = m;
}

void BM_OursEncodeDecode(benchmark::State& state) {
    const pto_entry& e = g_schema->entries[0];
    for (auto _ : state) {
        const std::uint8_t* body = nullptr;
        std::uint32_t size = 0;
        bin_encode(e, g_tree, &body, &size);
        RObject* back = nullptr;
        bin_decode(e, &back, body, size);
        benchmark::DoNotOptimize(back);
        // The decoded tree is new in each iteration. Releasing it inside the loop keeps memory
        // from growing and counts the cost of freeing it in the timing.
        back->release();
    }
}
BENCHMARK(BM_OursEncodeDecode)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_MsgpackEncodeDecode(benchmark::State& state) {
    msgpack_sbuffer sbuf;
    msgpack_sbuffer_init(&sbuf);
    msgpack_zone zone;
    msgpack_zone_init(&zone, 2048);
    for (auto _ : state) {
        // Only the length is reset. The buffer keeps its allocation, so once it has grown to the
        // message size later iterations write without allocating.
        sbuf.size = 0;
        msgpack_packer pk;
        msgpack_packer_init(&pk, &sbuf, msgpack_sbuffer_write);
        // The five top-level fields are identified by position alone. This count must equal the
        // number of values packed after it, or the unpacker would take the message as incomplete
        // or stop too early.
        msgpack_pack_array(&pk, 5);
        msgpack_pack_int(&pk, k_n);
        msgpack_pack_double(&pk, k_f);
        msgpack_pack_str_with_body(&pk, k_s.data(), k_s.size());
        msgpack_pack_array(&pk, 16);
        for (int x : k_nums) msgpack_pack_int(&pk, x);
        msgpack_pack_array(&pk, 4);
        for (const item& it : k_items) {
            msgpack_pack_array(&pk, 2);
            msgpack_pack_str_with_body(&pk, it.name.data(), it.name.size());
            msgpack_pack_int(&pk, it.score);
        }
        msgpack_object obj;
        msgpack_unpack(sbuf.data, sbuf.size, nullptr, &zone, &obj);
        benchmark::DoNotOptimize(obj);
        // The arrays inside obj live in the zone, so obj is dead after this. Clearing the zone
        // each time keeps it from growing over the run.
        msgpack_zone_clear(&zone);
    }
    msgpack_zone_destroy(&zone);
    msgpack_sbuffer_destroy(&sbuf);
}
BENCHMARK(BM_MsgpackEncodeDecode)->Repetitions(5)->ReportAggregatesOnly(true);

// msgpack-c from and into the value tree.
bool pack_tree(msgpack_packer& pk, pto_node node, RObject* value) {
    // The schema node, not the value, picks the case and the cast, so value must have the matching
    // class. Containers recurse, and false from any nested value travels up to the first caller,
    // leaving the buffer partly written.
    switch (node_type_of(node)) {
    case t_number: {
        const double v = static_cast<RNumber*>(value)->value;
        // Whole numbers take msgpack's compact integer form: 12345 needs 3 bytes, where a double
        // needs 9. The fraction in 3.75 forces the double.
        if (is_integral(v)) return msgpack_pack_int(&pk, static_cast<int>(v)) == 0;
        return msgpack_pack_double(&pk, v) == 0;
    }
    case t_string: {
        const std::string& v = static_cast<RString*>(value)->value;
        return msgpack_pack_str_with_body(&pk, v.data(), v.size()) == 0;
    }
    case t_array: {
        auto& items = static_cast<RArray*>(value)->items;
        msgpack_pack_array(&pk, items.size());
        for (RObject* o : items)
            if (!pack_tree(pk, node_child(node), o)) return false;
        return true;
    }
    default: {
        auto* m = static_cast<RMap*>(value);
        std::size_t n = 0;
        // A msgpack array states its length before its elements, so the fields are counted in a
        // pass of their own before any is packed.
        for (pto_node f = node_child(node); f != nullptr; f = node_sibling(f)) ++n;
        msgpack_pack_array(&pk, n);
        // One hint serves all lookups in this map instead of starting afresh for each field.
        std::size_t hint = 0;
        for (pto_node f = node_child(node); f != nullptr; f = node_sibling(f)) {
            RObject* o = m->find(node_name(f), &hint);
            if (o == nullptr || !pack_tree(pk, f, o)) return false;
        }
        return true;
    }
    }
}

// The reverse of pack_tree: the schema decides which object to make and supplies the field names
// that the wire lacks. The caller owns the returned root and must release it.
RObject* unpack_tree(pto_node node, const msgpack_object& o) {
    switch (node_type_of(node)) {
    case t_number: {
        auto* n = new RNumber();
        // msgpack tags a number by its value, so one schema type arrives in three forms: 3.75 as a
        // float, 12345 as a positive integer, -300 as a negative one. The last must be read
        // through i64, since its bits taken as u64 would give a huge positive number.
        n->value = o.type == MSGPACK_OBJECT_FLOAT64 ? o.via.f64
                   : o.type == MSGPACK_OBJECT_POSITIVE_INTEGER ? static_cast<double>(o.via.u64)
                                                               : static_cast<double>(o.via.i64);
        return n;
    }
    case t_string: {
        auto* s = new RString();
        // The bytes are copied by length: they have no terminator, and the message buffer they
        // come from is overwritten in the next iteration.
        s->value.assign(o.via.str.ptr, o.via.str.size);
        return s;
    }
    case t_array: {
        auto* a = new RArray();
        a->items.reserve(o.via.array.size);
        for (std::uint32_t k = 0; k < o.via.array.size; ++k) a->items.push_back(unpack_tree(node_child(node), o.via.array.ptr[k]));
        return a;
    }
    default: {
        auto* m = new RMap();
        std::uint32_t k = 0;
        // Pairs fields with elements by position and stops at the shorter of the two, so a short
        // array leaves the last fields out and surplus elements are ignored.
        for (pto_node f = node_child(node); f != nullptr && k < o.via.array.size; f = node_sibling(f), ++k)
            m->put(node_name(f), unpack_tree(f, o.via.array.ptr[k]));
        return m;
    }
    }
}

void BM_MsgpackTreeEncodeDecode(benchmark::State& state) {
    const pto_entry& e = g_schema->entries[0];
    msgpack_sbuffer sbuf;
    msgpack_sbuffer_init(&sbuf);
    msgpack_zone zone;
    msgpack_zone_init(&zone, 2048);
    for (auto _ : state) {
        sbuf.size = 0;
        msgpack_packer pk;
        msgpack_packer_init(&pk, &sbuf, msgpack_sbuffer_write);
        pack_tree(pk, e.root, g_tree);
        msgpack_object obj;
        msgpack_unpack(sbuf.data, sbuf.size, nullptr, &zone, &obj);
        RObject* back = unpack_tree(e.root, obj);
        benchmark::DoNotOptimize(back);
        // The tree holds copies of its strings and numbers, so it does not depend on the zone
        // cleared next.
        back->release();
        msgpack_zone_clear(&zone);
    }
    msgpack_zone_destroy(&zone);
    msgpack_sbuffer_destroy(&sbuf);
}
BENCHMARK(BM_MsgpackTreeEncodeDecode)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    // Must come before the run, because the benchmarks use the schema and the tree without a null
    // check.
    build();
    bench_support::RunValues rv;
    const int rt = bench_support::run_main(argc, argv, rv, [&] {
        std::printf("\n");
        // The lookup names are the registered function names plus the repetition count, so a
        // change to Repetitions(5) has to be made in these strings too.
        bench_support::print_speedup(rv, "BM_OursEncodeDecode/repeats:5_median",
                                     "BM_MsgpackTreeEncodeDecode/repeats:5_median",
                                     "message encode+decode vs msgpack-c from and into the same tree (median, ref / ours)",
                                     bench_support::kMicroseconds);
        bench_support::print_speedup(rv, "BM_OursEncodeDecode/repeats:5_median", "BM_MsgpackEncodeDecode/repeats:5_median",
                                     "message encode+decode vs msgpack-c packing constants, no tree (median, ref / ours)",
                                     bench_support::kMicroseconds);
    });
    g_tree->release();
    return rt;
}
