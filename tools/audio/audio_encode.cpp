/*
 * Builds sine test tones as interleaved 16-bit samples and turns such samples into WAV, Ogg Vorbis
 * or MP3 bytes held in a std::string. The WAV path has two layers: one converts the samples, the
 * other writes a header from the fields it is handed. The two compressed encoders stand alone:
 * each call creates its library state, feeds it, drains it and frees it, so calls share nothing.
 * They return an empty string when the library refuses the settings. Both divide the sample count
 * by the channel count, which must therefore not be zero.
 */
#include "tools/audio/audio_encode.h"

#include <lame.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstring>
#include <ctime>

namespace audio_encode {

std::vector<int16_t> tone(int frames, int channels, int amp, int offset) {
    std::vector<int16_t> pcm(size_t(frames) * size_t(channels));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            const double period = 31.0 + 17.0 * c;
            // The sum is narrowed without clamping, so the offset's magnitude plus amp has to stay
            // within 32767.
            pcm[size_t(i) * size_t(channels) + size_t(c)] =
                static_cast<int16_t>(offset + std::lround(amp * std::sin(2.0 * M_PI * i / period)));
        }
    return pcm;
}

namespace {
// Little-endian by shifts, so the host's byte order does not matter. The shift binds tighter than
// the mask, and bits above 16 are dropped.
void put16(std::string& s, uint32_t v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char(v >> 8 & 0xFF));
}
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
}  // namespace

std::string wav_raw(int channels, uint32_t rate, int bits, uint32_t data_size, const std::string& data) {
    std::string s = "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 36 of the 44 header bytes remain, plus the
    // data.
    put32(s, 36 + data_size);
    s += "WAVEfmt ";
    put32(s, 16);
    put16(s, 1);
    put16(s, static_cast<uint16_t>(channels));
    put32(s, rate);
    // A channel count of zero or less counts as 2 here only; the header field above keeps the
    // given value. Stereo at 16 bits makes 4-byte blocks, so a rate of 8000 gives 32000 bytes a
    // second.
    const uint32_t block = uint32_t(channels > 0 ? channels : 2) * uint32_t(bits / 8);
    put32(s, rate * block);
    put16(s, block);
    put16(s, static_cast<uint16_t>(bits));
    s += "data";
    put32(s, data_size);
    return s + data;
}

std::string wav(const std::vector<int16_t>& pcm, int channels, int rate, int bits) {
    std::string data;
    if (bits == 8) {
        // The shift gives -128..127 and the sum 0..255, so silence becomes 128, the midpoint of
        // unsigned 8-bit WAV.
        for (int16_t v : pcm) data.push_back(static_cast<char>((v >> 8) + 128));
    } else {
        data.resize(pcm.size() * 2);
        for (size_t i = 0; i < pcm.size(); ++i) {
            data[2 * i] = char(uint16_t(pcm[i]) & 0xFF);
            data[2 * i + 1] = char(uint16_t(pcm[i]) >> 8);
        }
    }
    return wav_raw(channels, uint32_t(rate), bits, uint32_t(data.size()), data);
}

std::string ogg(const std::vector<int16_t>& pcm, int channels, int rate, float quality) {
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, channels, rate, quality) != 0) {
        vorbis_info_clear(&vi);
        return {};
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 12345);
    std::string out;
    ogg_page og;
    ogg_packet op;
    auto write_page = [&out](const ogg_page& p) {
        out.append(reinterpret_cast<const char*>(p.header), size_t(p.header_len));
        out.append(reinterpret_cast<const char*>(p.body), size_t(p.body_len));
    };
    {
        // The three Vorbis headers must come first and in this order. The flush after them ends
        // their last page, because audio has to start on a fresh one.
        ogg_packet h, hc, hcode;
        vorbis_analysis_headerout(&vd, &vc, &h, &hc, &hcode);
        ogg_stream_packetin(&os, &h);
        ogg_stream_packetin(&os, &hc);
        ogg_stream_packetin(&os, &hcode);
        while (ogg_stream_flush(&os, &og)) write_page(og);
    }
    const size_t frames = pcm.size() / size_t(channels);
    size_t done = 0;
    bool eos = false;
    while (!eos) {
        // 3000 frames go in as 1024, 1024 and 952; the next pass finds n at 0 and announces the
        // end of input.
        const size_t n = std::min<size_t>(1024, frames - done);
        if (n == 0) {
            vorbis_analysis_wrote(&vd, 0);
        } else {
            float** buf = vorbis_analysis_buffer(&vd, int(n));
            for (size_t i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c)
                    buf[c][i] = pcm[(done + i) * size_t(channels) + size_t(c)] / 32768.0f;
            vorbis_analysis_wrote(&vd, int(n));
            done += n;
        }
        // A chunk may yield no block or several, since the library holds samples back until it has
        // enough for a window.
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            // No packet is asked for here because the bitrate layer hands the finished packets out
            // below.
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            while (vorbis_bitrate_flushpacket(&vd, &op)) {
                ogg_stream_packetin(&os, &op);
                while (ogg_stream_pageout(&os, &og)) {
                    write_page(og);
                    if (ogg_page_eos(&og)) eos = true;
                }
            }
        }
        // Stops the loop even if no page carried the end mark after the end of input was
        // announced.
        if (n == 0 && !eos) {
            while (ogg_stream_flush(&os, &og)) write_page(og);
            eos = true;
        }
    }
    // The block and the analysis state refer to vi, so vi is cleared last.
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

std::string mp3(const std::vector<int16_t>& pcm, int channels, int rate, int kbps) {
    lame_global_flags* gf = lame_init();
    if (!gf) return {};
    lame_set_num_channels(gf, channels);
    lame_set_in_samplerate(gf, rate);
    lame_set_out_samplerate(gf, rate);
    lame_set_mode(gf, channels == 1 ? MONO : JOINT_STEREO);
    lame_set_brate(gf, kbps);
    lame_set_quality(gf, 5);
    lame_set_bWriteVbrTag(gf, 1);
    if (lame_init_params(gf) < 0) {
        lame_close(gf);
        return {};
    }
    const int frames = static_cast<int>(pcm.size() / size_t(channels));
    // LAME's worst case for one encode call is 1.25 * frames + 7200 bytes. Doubling it leaves room
    // for the flush: 2304 frames reserve 20160 bytes.
    std::string out(size_t(1.25 * frames + 7200) * 2, '\0');
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    int n;
    // The interleaved call expects two channels, so mono uses the planar one with the same buffer
    // as left and right.
    if (channels == 1) {
        std::vector<short> mono(pcm.begin(), pcm.end());
        n = lame_encode_buffer(gf, mono.data(), mono.data(), frames, dst, int(out.size()));
    } else {
        std::vector<short> inter(pcm.begin(), pcm.end());
        n = lame_encode_buffer_interleaved(gf, inter.data(), frames, dst, int(out.size()));
    }
    if (n < 0) {
        lame_close(gf);
        return {};
    }
    const int f = lame_encode_flush(gf, dst + n, int(out.size()) - n);
    out.resize(size_t(n + (f > 0 ? f : 0)));
    unsigned char tag[2880];
    // The tag describes the whole stream, so it is fetched after the flush and before the encoder
    // is closed. It overwrites the frame LAME reserved at the start, so no audio moves.
    const size_t t = lame_get_lametag_frame(gf, tag, sizeof tag);
    if (t > 0 && t <= out.size()) std::memcpy(out.data(), tag, t);
    lame_close(gf);
    return out;
}

}  // namespace audio_encode
