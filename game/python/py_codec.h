#pragma once
// The script side of the message codec: script values to korpc trees by a
// schema (PyDecoder) and trees to script values (PyEncoder).
//
// Numbers are ints or floats (bool counts as an int); strings cross as bytes,
// and str is taken as its UTF-8 bytes on the way out; arrays are lists, maps
// are dicts keyed by the schema's field names (extra keys are ignored).
#include "game/net/codec.h"
#include "game/python/python.h"

namespace korpc {

class PyDecoder final : public Decoder {
public:
    int decode_array(RArray& a) override;
    int decode_map(RMap& m) override;
    int decode_string(RString& s) override;
    int decode_number(RNumber& n) override;
    PyObject* value = nullptr;  // borrowed: the script value being converted
};

class PyEncoder final : public Encoder {
public:
    int encode_array(RArray& a) override;
    int encode_map(RMap& m) override;
    int encode_string(RString& s) override;
    int encode_number(RNumber& n) override;
    PyObject** result = nullptr;  // receives a new reference
};

// A script value to a tree by the entry's schema: 0 or -1 (out null).
int py_decode(const pto_entry& entry, RObject** out, PyObject* value);
// A tree to a script value by the entry's schema: a new reference, or null.
PyObject* py_encode(const pto_entry& entry, RObject* tree);

}  // namespace korpc
