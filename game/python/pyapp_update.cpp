// pyapp.get_autoupdate_status: the in-game update engine's status block.
#include <string>

#include "download/game_update.h"
#include "game/python/python.h"

namespace {
PyObject* text(const std::string& t) {
    return PyUnicode_DecodeUTF8(t.data(), static_cast<Py_ssize_t>(t.size()), "replace");
}
}  // namespace

// None without an engine; else (error flag, step, error text, local
// sub-version, server sub-version, current item, bytes to fetch, percent),
// the block copied under the engine's lock.
PyObject* pyapp_autoupdate_status(PyObject*, PyObject*) {
    game_update::game_autoupdate_class* engine = current_update_engine();
    if (engine == nullptr) Py_RETURN_NONE;
    const autoupdate::autoupdate_status s = engine->copy_status();
    const bool error = s.m_error.get();
    const std::string error_text = error ? engine->error_text() : std::string();
    return Py_BuildValue("(iiNNNNIi)", error ? 1 : 0, static_cast<int>(s.status.get()), text(error_text),
                         text(s.local_sub_version), text(s.server_sub_version), text(s.item),
                         static_cast<unsigned>(s.download_size.get()), s.total_percent());
}
