#pragma once
// Tone tracks and their encodings for the audio tests and benchmarks.
#include <cstdint>
#include <string>
#include <vector>

namespace audio_encode {

// frames sample frames of interleaved 16-bit PCM: on channel c a sine of
// period (31 + 17c) samples and amplitude amp around offset (so a signal
// that never reaches 0 with a small enough amp).
std::vector<int16_t> tone(int frames, int channels, int amp = 8000, int offset = 0);

// A canonical 44-byte-header WAV of bits 8 or 16 (8-bit samples are the
// 16-bit ones shifted down and made unsigned).
std::string wav(const std::vector<int16_t>& pcm, int channels, int rate, int bits = 16);
// A WAV header with exactly these fields, then data.
std::string wav_raw(int channels, uint32_t rate, int bits, uint32_t data_size, const std::string& data);

// Ogg Vorbis at VBR quality q (-0.1 .. 1.0).
std::string ogg(const std::vector<int16_t>& pcm, int channels, int rate, float quality = 0.4f);
// MP3 (CBR kbps), with the LAME tag frame written back over the stream start.
std::string mp3(const std::vector<int16_t>& pcm, int channels, int rate, int kbps = 128);

}  // namespace audio_encode
