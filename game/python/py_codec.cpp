/*
 * Converts script values to korpc trees and back, walking the schema and the value side by side.
 * py_decode and py_encode start at the entry's root, and each tree object's decode or encode leads
 * back to the visitor method for its kind. The visitors keep their place in their own fields (node
 * with value or result), so the map and array methods point these at a child, recurse and put them
 * back. A failure prints a line and returns -1, and the levels above drop what they had built.
 * Both visitors are static, so a conversion must end before the next in its direction starts.
 */
#include "game/python/py_codec.h"

#include <cmath>
#include <cstdio>

namespace korpc {

namespace {
// Kinds are consecutive from t_number to t_map, and create_robject takes the offset from t_number,
// so this test has to come before that subtraction.
bool known(std::uint16_t t) { return t >= t_number && t <= t_map; }
}  // namespace

// ---- script value to tree ----

int PyDecoder::decode_number(RNumber& n) {
    if (node == nullptr || node_type_of(node) != t_number) {
        std::printf("encount a dismatch type number.\n");
        return -1;
    }
    if (value == nullptr || !PyNumber_Check(value)) {
        std::printf("pyobj is not a number obj.\n");
        return -1;
    }
    // -1.0 is both a valid number and the error mark, so the pending exception tells them apart.
    // An int too large for a double fails here; one beyond 2^53 may be rounded.
    const double d = PyFloat_AsDouble(value);
    if (d == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        std::printf("pyobj is not a number obj.\n");
        return -1;
    }
    n.value = d;
    return 0;
}

int PyDecoder::decode_string(RString& s) {
    if (node == nullptr || node_type_of(node) != t_string) {
        std::printf("encount a dismatch type string.\n");
        return -1;
    }
    char* bytes = nullptr;
    Py_ssize_t length = 0;
    if (value != nullptr && PyBytes_Check(value)) {
        PyBytes_AsStringAndSize(value, &bytes, &length);
    } else if (value != nullptr && PyUnicode_Check(value)) {
        // Fails for a str that has no UTF-8 form, such as one with a lone surrogate. The buffer
        // belongs to the str object, so the text is copied below, by length, which keeps zero
        // bytes inside it.
        const char* text = PyUnicode_AsUTF8AndSize(value, &length);
        if (text == nullptr) {
            PyErr_Clear();
            std::printf("pyobj is not a string obj.\n");
            return -1;
        }
        bytes = const_cast<char*>(text);
    } else {
        std::printf("pyobj is not a string obj.\n");
        return -1;
    }
    s.value.assign(bytes, static_cast<std::size_t>(length));
    return 0;
}

int PyDecoder::decode_map(RMap& m) {
    if (node == nullptr || node_type_of(node) != t_map) {
        std::printf("encount a dismatch type map.\n");
        return -1;
    }
    if (value == nullptr || !PyDict_Check(value)) {
        std::printf("pyobj is not a dict obj.\n");
        return -1;
    }
    // The recursion overwrites node and value, so both are kept here and restored after each
    // child, whether it succeeded or not.
    const pto_node self = node;
    PyObject* dict = value;
    int result = 0;
    for (pto_node field = node_child(self); field != nullptr; field = node_sibling(field)) {
        const std::uint16_t t = node_type_of(field);
        if (!known(t)) {
            std::printf("error type map\n");
            result = -1;
            break;
        }
        // A borrowed reference, null when the key is missing. That counts as a failure below, so
        // the dict must hold every field of the schema.
        PyObject* item = PyDict_GetItemString(dict, node_name(field));
        RObject* child = create_robject(t - t_number);
        node = field;
        value = item;
        const int r = item == nullptr ? -1 : child->decode(*this);
        node = self;
        value = dict;
        if (r != 0) {
            std::printf("map decode child failed. key: %s\n", node_name(field));
            // The child is not in the map yet and has to be released here; those already put go
            // when py_decode releases the tree.
            child->release();
            result = -1;
            break;
        }
        m.put(node_name(field), child);
    }
    return result;
}

int PyDecoder::decode_array(RArray& a) {
    if (node == nullptr || node_type_of(node) != t_array) {
        std::printf("encount a dismatch type array.\n");
        return -1;
    }
    if (value == nullptr || !PyList_Check(value)) {
        std::printf("pyobj is not a list obj.");
        return -1;
    }
    const pto_node self = node;
    // One schema node describes all the elements. It is tested inside the loop, so an empty list
    // decodes to an empty array even when the schema gives no element type.
    const pto_node element = node_child(self);
    PyObject* list = value;
    int result = 0;
    const Py_ssize_t n = PyList_GET_SIZE(list);
    for (Py_ssize_t k = 0; k < n; ++k) {
        if (element == nullptr || !known(node_type_of(element))) {
            std::printf("decode error type array\n");
            result = -1;
            break;
        }
        RObject* child = create_robject(node_type_of(element) - t_number);
        node = element;
        value = PyList_GET_ITEM(list, k);
        const int r = child->decode(*this);
        node = self;
        value = list;
        if (r != 0) {
            std::printf("decode array child failed. index: %d\n", static_cast<int>(k));
            child->release();
            result = -1;
            break;
        }
        a.items.push_back(child);
    }
    return result;
}

int py_decode(const pto_entry& entry, RObject** out, PyObject* value) {
    *out = nullptr;
    if (entry.root == nullptr || !known(node_type_of(entry.root))) {
        std::printf("decode error type\n");
        return -1;
    }
    static PyDecoder decoder;
    RObject* tree = create_robject(node_type_of(entry.root) - t_number);
    decoder.node = entry.root;
    decoder.value = value;
    const int r = tree->decode(decoder);
    // The decoder outlives the call, so it must not keep a borrowed pointer to a value that may be
    // freed.
    decoder.value = nullptr;
    if (r != 0) {
        tree->release();
        return -1;
    }
    *out = tree;
    return 0;
}

// ---- tree to script value ----

int PyEncoder::encode_number(RNumber& n) {
    if (node == nullptr || node_type_of(node) != t_number) {
        std::printf("encoutered a dismatch type rnum.\n");
        return -1;
    }
    // The tree holds doubles alone: a value is_integral accepts goes out as an int and the others
    // as floats, so 3.0 sent by a script can come back as 3.
    std::int32_t v = 0;
    *result = is_integral(n.value, &v) ? PyLong_FromLong(v) : PyFloat_FromDouble(n.value);
    if (*result == nullptr) {
        PyErr_Clear();
        std::printf("build python object from double failed.");
        return -1;
    }
    return 0;
}

int PyEncoder::encode_string(RString& s) {
    if (node == nullptr || node_type_of(node) != t_string) {
        std::printf("encoutered a dismatch type rstring.\n");
        return -1;
    }
    *result = PyBytes_FromStringAndSize(s.value.data(), static_cast<Py_ssize_t>(s.value.size()));
    if (*result == nullptr) {
        PyErr_Clear();
        std::printf("build python object from string failed.\n");
        return -1;
    }
    return 0;
}

int PyEncoder::encode_map(RMap& m) {
    if (node == nullptr || node_type_of(node) != t_map) {
        std::printf("encoutered a dismatch type rmap.\n");
        return -1;
    }
    PyObject* dict = PyDict_New();
    if (dict == nullptr) {
        PyErr_Clear();
        std::printf("create dictornary object failed.\n");
        return -1;
    }
    const pto_node self = node;
    // While a child is encoded, result points at the local item, so the caller's address is kept
    // here. It receives the dict only when every field succeeded.
    PyObject** slot = result;
    int out = 0;
    std::size_t hint = 0;
    for (pto_node field = node_child(self); field != nullptr; field = node_sibling(field)) {
        RObject* value = m.find(node_name(field), &hint);
        PyObject* item = nullptr;
        node = field;
        result = &item;
        const int r = value == nullptr ? -1 : value->encode(*this);
        node = self;
        result = slot;
        if (r != 0) {
            std::printf("python encode map error, key %s.\n", node_name(field));
            out = -1;
            break;
        }
        // The dict takes its own reference, so ours is dropped whether or not the insertion
        // worked.
        const int set = PyDict_SetItemString(dict, node_name(field), item);
        Py_DECREF(item);
        if (set != 0) {
            PyErr_Clear();
            std::printf("python encode map error, set item, key %s.\n", node_name(field));
            out = -1;
            break;
        }
    }
    if (out != 0) {
        Py_DECREF(dict);
        return -1;
    }
    *slot = dict;
    return 0;
}

int PyEncoder::encode_array(RArray& a) {
    if (node == nullptr || node_type_of(node) != t_array) {
        std::printf("encoutered a dismatch type rarray.\n");
        return -1;
    }
    PyObject* list = PyList_New(0);
    if (list == nullptr) {
        PyErr_Clear();
        std::printf("create dictornary object failed.\n");
        return -1;
    }
    const pto_node self = node;
    // As in decode_array, a null element type matters only when there is an item to encode.
    const pto_node element = node_child(self);
    PyObject** slot = result;
    int out = 0;
    for (std::size_t k = 0; k < a.items.size(); ++k) {
        PyObject* item = nullptr;
        node = element;
        result = &item;
        const int r = element == nullptr ? -1 : a.items[k]->encode(*this);
        node = self;
        result = slot;
        if (r != 0) {
            std::printf("lua encode rarray error, index %d\n", static_cast<int>(k));
            out = -1;
            break;
        }
        const int added = PyList_Append(list, item);
        Py_DECREF(item);
        if (added != 0) {
            PyErr_Clear();
            std::printf("python encode rarray error, append, index %d.\n", static_cast<int>(k));
            out = -1;
            break;
        }
    }
    if (out != 0) {
        Py_DECREF(list);
        return -1;
    }
    *slot = list;
    return 0;
}

// A null return leaves no Python exception pending, because the methods above clear theirs; a
// caller that wants one must raise it.
PyObject* py_encode(const pto_entry& entry, RObject* tree) {
    if (entry.root == nullptr) return nullptr;
    static PyEncoder encoder;
    PyObject* value = nullptr;
    encoder.node = entry.root;
    encoder.result = &value;
    const int r = tree->encode(encoder);
    encoder.result = nullptr;
    if (r != 0) {
        Py_XDECREF(value);
        return nullptr;
    }
    return value;
}

}  // namespace korpc
