/*
 * Plays music by number and effects by file name, and tries a sound once more when its file had to
 * be fetched first. A request goes to the audio engine; if that fails, the path is posted to the
 * download service, whose callback plays the sound after arrival. Music and script effects first
 * check there that the sound is still wanted, using shared state: the current number of each music
 * format and the set of pending effect ids. Replacing a track or stopping a pending effect changes
 * that state, and the late callback then does nothing.
 */
#include "game/python/pyaudio.h"

#include <cstdio>
#include <string>
#include <unordered_set>

#include "download/download_service.h"
#include "engine/zek/game_utility.h"
#include "game/audio/audio_engine.h"
#include "game/python/modules.h"

namespace {

struct music_format {
    const char* pattern;  // "music/%04d.ogg"
    // Number last asked for, set before the file is known to play; 0 means none.
    int current = 0;
};

music_format g_ogg{"music/%04d.ogg"};
music_format g_mp3{"music/%04d.mp3"};
// Loop flag of the last accepted music request, shared by both formats; the retry after a download
// reads it.
int g_music_loop = 0;
// Effects whose file was missing when played and whose download was asked for.
std::unordered_set<int> g_pending_effects;

SimpleAudioEngine* audio() { return SimpleAudioEngine::Instance(); }

// Pads the number to four digits: 7 in the ogg format gives "music/0007.ogg".
std::string music_path(const music_format& f, int n) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, f.pattern, n);
    return buffer;
}

// may_fetch is false for the retry after a download, so that a file that
// arrived but still does not play is not asked for again and again.
void request_music(music_format& self, music_format& other, int n, int loop, bool may_fetch) {
    // Asking again for the current track neither restarts it nor changes its loop flag.
    if (n == self.current) return;
    if (cMusic* player = audio()->player()) player->Stop();
    // At most one format has a current track. Clearing the other also makes its outstanding
    // download callback fail the number check below.
    other.current = 0;
    self.current = n;
    g_music_loop = loop;
    const std::string path = music_path(self, n);
    if (audio()->PlayMusic(path.c_str(), loop != 0) || !may_fetch) return;
    // The callback runs later, so it holds pointers to the two file-level formats, which outlive
    // this call.
    music_format* fmt = &self;
    music_format* alt = &other;
    post_sound_task(path, [fmt, alt, n](int result, const char*) {
        // Another track may have been requested during the download; then the arrived file is not
        // played.
        if (result <= 0 || fmt->current != n) return;
        // Without this reset the retry would return at once, since n still equals the current
        // number.
        fmt->current = 0;
        request_music(*fmt, *alt, n, g_music_loop, false);
    });
}

PyObject* m_init_device(PyObject*, PyObject*) {
    audio()->Init(zek_dll::get_game_utility());
    return PyLong_FromLong(1);
}

PyObject* m_release_device(PyObject*, PyObject*) {
    audio()->End();
    Py_RETURN_NONE;
}

PyObject* m_play_ogg(PyObject*, PyObject* args) {
    int n = 0, loop = 0;
    if (!PyArg_ParseTuple(args, "ii", &n, &loop)) return nullptr;
    request_music(g_ogg, g_mp3, n, loop, true);
    Py_RETURN_NONE;
}

PyObject* m_play_mp3(PyObject*, PyObject* args) {
    int n = 0, loop = 0;
    if (!PyArg_ParseTuple(args, "ii", &n, &loop)) return nullptr;
    request_music(g_mp3, g_ogg, n, loop, true);
    Py_RETURN_NONE;
}

PyObject* m_set_music_volume(PyObject*, PyObject* args) {
    float v = 0;
    if (!PyArg_ParseTuple(args, "f", &v)) return nullptr;
    audio()->SetMusicVolume(v);
    Py_RETURN_NONE;
}

// Returns the engine's id for a playing effect, the path's hash for one being fetched, or 0 for an
// empty name. The fifth and sixth arguments are parsed only so that loop is read from the seventh
// place.
PyObject* m_play_wav(PyObject*, PyObject* args) {
    const char* name = nullptr;
    int x = 0, y = 0, z = 0, unused_int = 0, loop = 0;
    float unused_float = 0;
    if (!PyArg_ParseTuple(args, "siiifii", &name, &x, &y, &z, &unused_float, &unused_int, &loop)) return nullptr;
    if (!name || !*name) return PyLong_FromLong(0);
    const std::string path = std::string("sound/") + name;
    const float fx = static_cast<float>(x), fy = static_cast<float>(y), fz = static_cast<float>(z);
    int id = audio()->PlayEffect(path.c_str(), fx, fy, fz, loop != 0);
    if (id == 0) {
        id = static_cast<int>(hash_name_nocase(path.c_str()));
        g_pending_effects.insert(id);
        post_sound_task(path, [path, fx, fy, fz, loop, id](int result, const char*) {
            // A missing id means the effect was stopped or the state reset meanwhile. Two requests
            // for one path share an id, so the first successful callback plays it and the second
            // finds the id gone.
            if (result <= 0 || !g_pending_effects.count(id)) return;
            audio()->PlayEffect(path.c_str(), fx, fy, fz, loop != 0);
            g_pending_effects.erase(id);
        });
    }
    return PyLong_FromLong(id);
}

PyObject* m_stop_all_wav(PyObject*, PyObject*) {
    audio()->StopAllEffects();
    // The music player is stopped too, not just the effects.
    if (cMusic* player = audio()->player()) player->Stop();
    Py_RETURN_NONE;
}

PyObject* m_set_wav_volume(PyObject*, PyObject* args) {
    float v = 0;
    if (!PyArg_ParseTuple(args, "f", &v)) return nullptr;
    audio()->SetEffectsVolume(v);
    Py_RETURN_NONE;
}

PyObject* m_set_listener_pos(PyObject*, PyObject* args) {
    int x = 0, y = 0;
    if (!PyArg_ParseTuple(args, "ii", &x, &y)) return nullptr;
    audio()->SetListenerPosition(static_cast<float>(x), static_cast<float>(y));
    Py_RETURN_NONE;
}

PyObject* m_clear_music_data(PyObject*, PyObject*) {
    audio()->UnloadAllEffects();
    audio()->UnloadAllData();
    Py_RETURN_NONE;
}

PyObject* m_set_one_wav_pos(PyObject*, PyObject* args) {
    int id = 0, x = 0, y = 0;
    if (!PyArg_ParseTuple(args, "iii", &id, &x, &y)) return nullptr;
    Py_RETURN_NONE;
}

PyObject* m_set_one_wav_value(PyObject*, PyObject* args) {
    int id = 0, v = 0;
    if (!PyArg_ParseTuple(args, "ii", &id, &v)) return nullptr;
    Py_RETURN_NONE;
}

PyObject* m_set_one_wav_vol(PyObject*, PyObject* args) {
    int id = 0;
    float v = 0;
    if (!PyArg_ParseTuple(args, "if", &id, &v)) return nullptr;
    Py_RETURN_NONE;
}

PyObject* m_stop_one_wav(PyObject*, PyObject* args) {
    int id = 0;
    if (!PyArg_ParseTuple(args, "i", &id)) return nullptr;
    // An id the engine cannot stop may belong to an effect still being fetched; erasing it keeps
    // the callback from playing it.
    if (!audio()->StopEffect(id)) g_pending_effects.erase(id);
    Py_RETURN_NONE;
}

// Both music volume names lead to one handler, so ogg and mp3 share a single volume. Scripts find
// methods by these exact strings, so changing a spelling breaks their calls.
PyMethodDef k_methods[] = {
    {"init_device", m_init_device, METH_VARARGS, nullptr},
    {"release_device", m_release_device, METH_NOARGS, nullptr},
    {"play_ogg", m_play_ogg, METH_VARARGS, nullptr},
    {"play_mp3", m_play_mp3, METH_VARARGS, nullptr},
    {"set_mp3_volume", m_set_music_volume, METH_VARARGS, nullptr},
    {"set_ogg_volume", m_set_music_volume, METH_VARARGS, nullptr},
    {"play_wav", m_play_wav, METH_VARARGS, nullptr},
    {"stop_all_wav", m_stop_all_wav, METH_VARARGS, nullptr},
    {"set_wav_volume", m_set_wav_volume, METH_VARARGS, nullptr},
    {"set_listerner_pos", m_set_listener_pos, METH_VARARGS, nullptr},
    {"clear_music_data", m_clear_music_data, METH_VARARGS, nullptr},
    {"set_one_wav_pos", m_set_one_wav_pos, METH_VARARGS, nullptr},
    {"set_one_wav_radius", m_set_one_wav_value, METH_VARARGS, nullptr},
    {"set_one_wav_vol", m_set_one_wav_vol, METH_VARARGS, nullptr},
    {"set_one_wav_delay", m_set_one_wav_value, METH_VARARGS, nullptr},
    {"set_one_wav_loop", m_set_one_wav_value, METH_VARARGS, nullptr},
    {"stop_one_wav", m_stop_one_wav, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef k_module = {PyModuleDef_HEAD_INIT, "pyaudio", nullptr, -1, k_methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyObject* PyInit_pyaudio() {
    PyObject* m = PyModule_Create(&k_module);
    // Importing the module already initialises the engine, with the same call as init_device.
    if (m) audio()->Init(zek_dll::get_game_utility());
    return m;
}

void play_skin_sound(const char* name) {
    if (!name || !*name) return;
    const std::string path = std::string("sound/skin/") + name;
    if (audio()->PlayEffect(path.c_str(), 0, 0, 50, false) != 0) return;
    // No pending id is kept here, so a skin sound being fetched cannot be called off through
    // stop_one_wav.
    post_sound_task(path, [path](int result, const char*) {
        if (result > 0) audio()->PlayEffect(path.c_str(), 0, 0, 50, false);
    });
}

// Playing sounds go on; only the bookkeeping is cleared, which also turns callbacks of outstanding
// script effects into no-ops.
void reset_pyaudio_state() {
    g_ogg.current = 0;
    g_mp3.current = 0;
    g_music_loop = 0;
    g_pending_effects.clear();
}
