// Front-to-back decoding with libsndfile, or libavformat where libsndfile
// cannot read a file, shared by the player and the renderer.
//
// The 16-bit samples are the ones libsndfile's own conversion to 16-bit WAV
// gives: integer formats keep their top 16 bits (as sf_readf_short does),
// decoded codecs are scaled by 32767 and rounded, float PCM is scaled by
// 32768 (the scale every writer of float WAV uses, so a float copy of a
// 16-bit file gives its samples back); anything beyond full scale is clipped.
#include "audio/sound_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/ffmpeg_decoder.h"

std::mutex standardErrorLock;

namespace {

// stderr pointed at /dev/null while libmpg123 may print.
struct QuietDecoder {
    int saved = -1;
    explicit QuietDecoder(bool quiet) {
        if (!quiet) return;
        static int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (devNull < 0) return;
        standardErrorLock.lock();
        std::fflush(stderr);
        saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        if (saved < 0 || dup2(devNull, STDERR_FILENO) < 0) {
            if (saved >= 0) close(saved);
            saved = -1;
            standardErrorLock.unlock();
        }
    }
    ~QuietDecoder() {
        if (saved < 0) return;
        dup2(saved, STDERR_FILENO);
        close(saved);
        standardErrorLock.unlock();
    }
    QuietDecoder(const QuietDecoder&) = delete;
    QuietDecoder& operator=(const QuietDecoder&) = delete;
};

// libsndfile's reasons end in a full stop and may start with "System error : ".
std::string decoderReason(SNDFILE* file) {
    std::string r = sf_strerror(file);
    const std::string system = "System error : ";
    if (r.rfind(system, 0) == 0) r.erase(0, system.size());
    while (!r.empty() && (r.back() == '.' || r.back() == ' ')) r.pop_back();
    if (!r.empty()) r[0] = char(std::tolower(static_cast<unsigned char>(r[0])));
    return r;
}

std::string systemReason(int error) {
    if (error == ENOENT) return "no such file";
    std::string r = std::strerror(error);
    if (!r.empty()) r[0] = char(std::tolower(static_cast<unsigned char>(r[0])));
    return r;
}

bool readAt(int fd, void* buffer, size_t size, off_t at) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    for (size_t done = 0; done < size;) {
        ssize_t n = pread(fd, bytes + done, size - done, at + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Ogg's page checksum: CRC-32 with the polynomial 0x04C11DB7, not
// reflected, starting from 0, over the page with its checksum field zeroed.
uint32_t oggChecksum(const unsigned char* page, size_t size) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 24;
            for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        const unsigned char byte = (i >= 22 && i < 26) ? 0 : page[i];
        crc = (crc << 8) ^ table[((crc >> 24) ^ byte) & 0xFF];
    }
    return crc;
}

enum class OggEnd { finalPage, cut, unknown };

// An Ogg stream ends with a page flagged end-of-stream that reaches the end
// of the file; a cut file has a torn last page or none flagged. The last
// page is found from the end: the latest "OggS" whose page, as its segment
// table states it, ends exactly at the end of the file and whose checksum
// holds (a capture pattern inside packet data fails one or the other).
OggEnd oggEndOf(int fd, off_t size) {
    constexpr off_t largestPage = 27 + 255 + 255 * 255;
    const off_t from = std::max<off_t>(0, size - largestPage);
    std::vector<unsigned char> tail(size_t(size - from));
    if (!readAt(fd, tail.data(), tail.size(), from)) return OggEnd::unknown;
    for (size_t p = tail.size() < 27 ? 0 : tail.size() - 27 + 1; p-- > 0;) {
        if (std::memcmp(&tail[p], "OggS", 4) != 0 || tail[p + 4] != 0) continue;
        const size_t segments = tail[p + 26];
        if (p + 27 + segments > tail.size()) continue;
        size_t length = 27 + segments;
        for (size_t i = 0; i < segments; ++i) length += tail[p + 27 + i];
        if (p + length != tail.size()) continue;
        const uint32_t stored = uint32_t(tail[p + 22]) | uint32_t(tail[p + 23]) << 8 | uint32_t(tail[p + 24]) << 16 |
                                uint32_t(tail[p + 25]) << 24;
        if (oggChecksum(&tail[p], length) != stored) continue;
        return (tail[p + 5] & 0x04) ? OggEnd::finalPage : OggEnd::cut;
    }
    return OggEnd::cut;
}

// Only a Xing, Info or VBRI tag in the first frame makes an MP3's length
// exact; without one libmpg123 estimates it from the file's size.
bool mpegStatesItsLength(int fd) {
    unsigned char head[10];
    off_t at = 0;
    if (readAt(fd, head, sizeof head, 0) && std::memcmp(head, "ID3", 3) == 0)
        at = 10 +
             (off_t(head[6] & 0x7F) << 21 | off_t(head[7] & 0x7F) << 14 | off_t(head[8] & 0x7F) << 7 |
              off_t(head[9] & 0x7F)) +
             ((head[5] & 0x10) ? 10 : 0);
    unsigned char frame[4096];
    ssize_t got = pread(fd, frame, sizeof frame, at);
    for (ssize_t p = 0; p + 40 < got; ++p) {
        if (frame[p] != 0xFF || (frame[p + 1] & 0xE0) != 0xE0) continue;
        for (ssize_t q = p + 4; q <= p + 36; ++q)
            if (!std::memcmp(frame + q, "Xing", 4) || !std::memcmp(frame + q, "Info", 4)) return true;
        return !std::memcmp(frame + p + 36, "VBRI", 4);
    }
    return false;
}

// A WAV whose data chunk states more bytes than the file holds: libsndfile
// gives the frames that are there and notes the stated size in its log.
int64_t wavStatedFrames(SNDFILE* file, int64_t frames) {
    std::vector<char> log(16384);
    sf_command(file, SFC_GET_LOG_INFO, log.data(), int(log.size()));
    const char* data = std::strstr(log.data(), "\ndata : ");
    if (!data) return frames;
    char* end = nullptr;
    const long long stated = std::strtoll(data + 8, &end, 10);
    const char should[] = " (should be ";
    if (std::strncmp(end, should, sizeof should - 1) != 0) return frames;
    const long long present = std::strtoll(end + sizeof should - 1, nullptr, 10);
    // 0 and 0xFFFFFFFF are what writers to a pipe leave: no length stated.
    if (present <= 0 || stated <= present || stated == 0xFFFFFFFFLL) return frames;
    return std::max(frames + 1, int64_t(double(frames) * double(stated) / double(present)));
}

bool isFloatEncoding(int subtype) {
    switch (subtype) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III: return true;
    default: return false;
    }
}

// Uncompressed samples sit at a computed place in the file; every codec's
// seek is left alone.
bool seeksExactly(int subtype) {
    switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: return true;
    default: return false;
    }
}

void finish(SoundFile& sound) {
    sound.ended = true;
    if (sound.file && sf_error(sound.file) != SF_ERR_NO_ERROR) sound.endReason = decoderReason(sound.file);
    else if (sound.ffmpeg && !ffmpegEndReason(sound.ffmpeg).empty()) sound.endReason = ffmpegEndReason(sound.ffmpeg);
    else if (sound.fileStatedFrames >= 0 && !sound.endsOnItsLastPage &&
             sound.fileDecodedFrames < sound.fileStatedFrames)
        sound.endReason = "the file ends before its stated length of " +
                          soundTime(sound.fileStatedFrames, sound.fileRate);
    else sound.endReason = sound.cutReason;
}

// The tags libsndfile reads (RIFF INFO, FLAC and Vorbis comments, ID3 of an MP3).
TrackTags tagsOf(SNDFILE* file) {
    auto get = [&](int which) {
        const char* s = sf_get_string(file, which);
        return std::string(s ? s : "");
    };
    TrackTags tags;
    tags.title = get(SF_STR_TITLE);
    tags.artist = get(SF_STR_ARTIST);
    tags.album = get(SF_STR_ALBUM);
    tags.trackNumber = std::atoi(get(SF_STR_TRACKNUMBER).c_str());
    return tags;
}

// libavformat's reading of a regular file libsndfile cannot read.
bool openWithFfmpeg(SoundFile& sound, int fd, off_t size, std::string& reason) {
    FfmpegSound opened;
    if (!openFfmpegSound(fd, size, sound.ffmpeg, opened, reason)) return false;
    sound.fileRate = opened.rate;
    sound.channels = opened.channels;
    sound.stereo = opened.channels <= 2 ? stereoMixOf(nullptr, 0, opened.channels) : stereoMixOfPlaces(opened.places);
    sound.fileStatedFrames = opened.statedFrames;
    sound.floatScale = 32768.0;
    sound.tags = opened.tags;
    return true;
}

// The file's own frames, from whichever decoder reads it; 0 at the end.
int64_t readFileFrames(SoundFile& sound, int16_t* out, float* floats, int64_t frames) {
    if (sound.ffmpeg) return readFfmpegSound(sound.ffmpeg, out, floats, frames);
    const size_t count = size_t(frames) * size_t(sound.channels);
    sf_count_t got = 0;
    if (sound.floatSamples) {
        float* in = floats;
        if (!in) {
            sound.floats.resize(count);
            in = sound.floats.data();
        }
        {
            QuietDecoder quiet(sound.chattyDecoder);
            got = sf_readf_float(sound.file, in, frames);
        }
        const double scale = sound.floatScale;
        for (size_t i = 0, n = size_t(std::max<sf_count_t>(got, 0)) * size_t(sound.channels); i < n; ++i) {
            double v = double(in[i]) * scale;
            // NaN goes to silence, beyond full scale to full scale.
            v = v == v ? std::clamp(v, -32768.0, 32767.0) : 0.0;
            out[i] = int16_t(std::lrint(v));
        }
    } else {
        sound.ints.resize(count);
        {
            QuietDecoder quiet(sound.chattyDecoder);
            got = sf_readf_int(sound.file, sound.ints.data(), frames);
        }
        for (size_t i = 0, n = size_t(std::max<sf_count_t>(got, 0)) * size_t(sound.channels); i < n; ++i) {
            const int32_t v = sound.ints[i];
            out[i] = int16_t(v >> 16);
            if (floats) floats[i] = float(double(v) * (1.0 / 2147483648.0));
        }
    }
    return std::max<sf_count_t>(got, 0);
}

// Frames at the analysis rate, converted from the file's own: the file is
// decoded as float, a little more than the frames asked for at a time, and
// the filter's tail is taken at its end.
int64_t readResampled(SoundFile& sound, int16_t* out, float* floats, int64_t frames) {
    Resampler& r = sound.resampler;
    const size_t channels = size_t(sound.channels);
    while (resampledFrames(r) < frames && !r.flushed) {
        const int64_t want = std::clamp<int64_t>(frames * sound.fileRate / analysisRate + 1, 256, 16384);
        sound.fileShorts.resize(size_t(want) * channels);
        sound.fileFloats.resize(size_t(want) * channels);
        const int64_t got = readFileFrames(sound, sound.fileShorts.data(), sound.fileFloats.data(), want);
        sound.fileDecodedFrames += got;
        resample(r, got > 0 ? sound.fileFloats.data() : nullptr, got);
    }
    float* converted = floats;
    if (!converted) {
        sound.floats.resize(size_t(frames) * channels);
        converted = sound.floats.data();
    }
    const int64_t n = takeResampled(r, converted, frames);
    // The scale the file's own decoding gives its 16-bit samples with.
    const double scale = sound.file && sound.floatSamples ? sound.floatScale : 32768.0;
    for (size_t i = 0; i < size_t(n) * channels; ++i) {
        const double v = double(converted[i]) * scale;
        out[i] = int16_t(std::lrint(v == v ? std::clamp(v, -32768.0, 32767.0) : 0.0));
    }
    return n;
}

}  // namespace

bool openSoundFile(const std::string& path, SoundSource source, SoundFile& sound, std::string& reason) {
    closeSoundFile(sound);
    sound = SoundFile{};
    const bool fromStdin = source != SoundSource::file || path == "-";
    int fd = STDIN_FILENO;
    sound.name = fromStdin ? "standard input" : path;
    if (!fromStdin) {
        // Without waiting: a FIFO under an audio name would hold the open
        // until something writes to it. Only a regular file goes on.
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) {
            reason = systemReason(errno);
            return false;
        }
    }
    auto fail = [&](const std::string& why) {
        if (sound.file) sf_close(sound.file);
        sound.file = nullptr;
        closeFfmpegSound(sound.ffmpeg);
        stopResampler(sound.resampler);
        if (!fromStdin) close(fd);
        reason = why;
        return false;
    };
    struct stat st {};
    if (fstat(fd, &st) != 0) return fail(systemReason(errno));
    if (S_ISDIR(st.st_mode)) return fail("it is a folder, not an audio file");
    if (!fromStdin && !S_ISREG(st.st_mode))
        return fail(std::string("it is ") + fileKindName(st.st_mode) + ", not a file");

    SF_INFO info{};
    if (source == SoundSource::rawStandardInput) {
        info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
        info.channels = 2;
        info.samplerate = 44100;
    }
    {
        // libsndfile closes the descriptor it fails on, whatever it is
        // told: it gets a copy of its own, so that the file stays open for
        // libavformat.
        QuietDecoder quiet(true);
        const int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (own < 0) return fail(systemReason(errno));
        sound.file = sf_open_fd(own, SFM_READ, &info, SF_TRUE);
    }
    if (sound.file && (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS) {
        // Opus is coded at 48 kHz; the rate in its header is only the one
        // the music had before, which libsndfile would decode at.
        int opusRate = 48000;
        if (sf_command(sound.file, SFC_SET_ORIGINAL_SAMPLERATE, &opusRate, sizeof opusRate) == SF_TRUE)
            sf_command(sound.file, SFC_GET_CURRENT_SF_INFO, &info, sizeof info);
    }
    if (!sound.file) {
        const int code = sf_error(nullptr);
        std::string why = code == SF_ERR_UNSUPPORTED_ENCODING ? "it holds audio in an encoding that cannot be decoded"
                                                              : "it holds no audio that can be decoded";
        // A regular file libsndfile cannot read goes to libavformat.
        if (fromStdin) return fail(why);
        std::string ffmpegWhy;
        if (!openWithFfmpeg(sound, fd, st.st_size, ffmpegWhy))
            return fail(code == SF_ERR_UNSUPPORTED_ENCODING ? why : ffmpegWhy);
    } else {
        if (info.channels < 1 || info.samplerate < 1) return fail("it holds no audio that can be decoded");
        const bool regular = S_ISREG(st.st_mode) && info.seekable;
        sound.fileRate = info.samplerate;
        sound.channels = info.channels;
        sound.stereo = stereoMixOf(sound.file, info.format, info.channels);
        sound.tags = tagsOf(sound.file);
        const int subtype = info.format & SF_FORMAT_SUBMASK;
        const int container = info.format & SF_FORMAT_TYPEMASK;
        sound.floatSamples = isFloatEncoding(subtype);
        sound.floatScale = (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE) ? 32768.0 : 32767.0;
        sound.chattyDecoder = container == SF_FORMAT_MPEG;
        if (regular) {
            const bool known = info.frames > 0 && info.frames != SF_COUNT_MAX;
            sound.seekableFrames = known && seeksExactly(subtype) ? info.frames : 0;
            if (known) sound.fileStatedFrames = info.frames;
            if (container == SF_FORMAT_MPEG && !mpegStatesItsLength(fd)) sound.fileStatedFrames = -1;
            if (container == SF_FORMAT_OGG) {
                const OggEnd end = oggEndOf(fd, st.st_size);
                sound.endsOnItsLastPage = end == OggEnd::finalPage;
                if (end == OggEnd::cut) sound.cutReason = "the Ogg stream is cut short: its last page is missing";
            }
            if ((container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX) && known)
                sound.fileStatedFrames = wavStatedFrames(sound.file, info.frames);
            if (info.frames == 0 && sound.cutReason.empty()) return fail("it holds no sound");
        }
    }
    sound.fd = fromStdin ? -1 : fd;
    sound.rate = analysisRate;
    sound.statedFrames = sound.fileStatedFrames;
    if (sound.fileRate != analysisRate && soundRateSupported(sound.fileRate)) {
        // A resampled position is no place in the file: no seeks.
        std::string why;
        if (!startResampler(sound.resampler, sound.channels, sound.fileRate, why)) return fail(why);
        sound.seekableFrames = 0;
        if (sound.statedFrames >= 0) sound.statedFrames = framesAtAnalysisRate(sound.statedFrames, sound.fileRate);
    }
    return true;
}

void closeSoundFile(SoundFile& sound) {
    if (sound.file) sf_close(sound.file);
    closeFfmpegSound(sound.ffmpeg);
    stopResampler(sound.resampler);
    if (sound.fd >= 0) close(sound.fd);
    sound.file = nullptr;
    sound.fd = -1;
}

int64_t readSoundFile(SoundFile& sound, int16_t* out, float* floats, int64_t frames) {
    if (sound.ended || frames <= 0) return 0;
    int64_t got = 0;
    if (sound.resampler.swr) {
        got = readResampled(sound, out, floats, frames);
    } else {
        got = readFileFrames(sound, out, floats, frames);
        sound.fileDecodedFrames += got;
    }
    if (got <= 0) {
        finish(sound);
        return 0;
    }
    sound.decodedFrames += got;
    return got;
}

bool seekSoundFile(SoundFile& sound, int64_t frame) {
    // A converted file's filter holds what came before: not even its start
    // is a place to seek to.
    if (!sound.file || sound.resampler.swr || frame < 0 || frame > sound.seekableFrames) return false;
    if (sf_seek(sound.file, frame, SEEK_SET) != frame) return false;
    sound.decodedFrames = frame;
    sound.fileDecodedFrames = frame;
    sound.ended = false;
    sound.endReason.clear();
    return true;
}

std::string soundTime(int64_t frames, int rate) {
    const double seconds = rate > 0 ? double(frames) / rate : 0.0;
    char text[48];
    if (seconds < 60) std::snprintf(text, sizeof text, "%.2f s", seconds);
    else
        std::snprintf(text, sizeof text, "%lld:%05.2f", (long long)(seconds / 60),
                      seconds - 60.0 * double((long long)(seconds / 60)));
    return text;
}

std::string soundEndTime(const SoundFile& sound) { return soundTime(sound.fileDecodedFrames, sound.fileRate); }

const char* fileKindName(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "an unknown kind of file";
}
