#pragma once
// The script module pyaudio (music by number, effects by file name, over the
// game's audio engine) and the one function by which widgets play their
// skin sounds. A sound file the micro client lacks is fetched by the
// download service and played when it arrives.

// Plays "sound/skin/<name>" at the listener, once; fetched first when
// missing (downloads on).
void play_skin_sound(const char* name);

// The module's state back to its start (tests; a soft restart keeps it).
void reset_pyaudio_state();
