// Decoding through libavformat and libavcodec, packet by packet, each frame
// converted by libswresample to interleaved 16-bit and 32-bit float at the
// stream's own rate and channels.
#include "audio/ffmpeg_decoder.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

#include "audio/local_media.h"

struct FfmpegDecoder {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwrContext* toShort = nullptr;
    SwrContext* toFloat = nullptr;
    int stream = -1;
    int rate = 0;
    int channels = 0;
    std::vector<int16_t> shorts;  // the converted frame, interleaved
    std::vector<float> floats;
    int64_t pendingFrom = 0, pendingFrames = 0;
    bool drained = false;  // the decoder has given its last frame
    bool ended = false;
    std::string endReason;
};

namespace {

std::string errorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    std::string r = text;
    if (!r.empty()) r[0] = char(std::tolower(static_cast<unsigned char>(r[0])));
    return r;
}

// Where each channel of the layout sits, in libsndfile's names (what the
// stereo mix knows); only for more than two channels.
std::vector<int> placesOf(const AVChannelLayout& layout) {
    std::vector<int> places;
    if (layout.nb_channels <= 2) return places;
    for (int c = 0; c < layout.nb_channels; ++c) {
        int place = SF_CHANNEL_MAP_INVALID;
        switch (av_channel_layout_channel_from_index(&layout, unsigned(c))) {
        case AV_CHAN_FRONT_LEFT: place = SF_CHANNEL_MAP_FRONT_LEFT; break;
        case AV_CHAN_FRONT_RIGHT: place = SF_CHANNEL_MAP_FRONT_RIGHT; break;
        case AV_CHAN_FRONT_CENTER: place = SF_CHANNEL_MAP_FRONT_CENTER; break;
        case AV_CHAN_LOW_FREQUENCY: place = SF_CHANNEL_MAP_LFE; break;
        case AV_CHAN_BACK_LEFT: place = SF_CHANNEL_MAP_REAR_LEFT; break;
        case AV_CHAN_BACK_RIGHT: place = SF_CHANNEL_MAP_REAR_RIGHT; break;
        case AV_CHAN_FRONT_LEFT_OF_CENTER: place = SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER; break;
        case AV_CHAN_FRONT_RIGHT_OF_CENTER: place = SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER; break;
        case AV_CHAN_BACK_CENTER: place = SF_CHANNEL_MAP_REAR_CENTER; break;
        case AV_CHAN_SIDE_LEFT: place = SF_CHANNEL_MAP_SIDE_LEFT; break;
        case AV_CHAN_SIDE_RIGHT: place = SF_CHANNEL_MAP_SIDE_RIGHT; break;
        case AV_CHAN_TOP_CENTER: place = SF_CHANNEL_MAP_TOP_CENTER; break;
        case AV_CHAN_TOP_FRONT_LEFT: place = SF_CHANNEL_MAP_TOP_FRONT_LEFT; break;
        case AV_CHAN_TOP_FRONT_CENTER: place = SF_CHANNEL_MAP_TOP_FRONT_CENTER; break;
        case AV_CHAN_TOP_FRONT_RIGHT: place = SF_CHANNEL_MAP_TOP_FRONT_RIGHT; break;
        case AV_CHAN_TOP_BACK_LEFT: place = SF_CHANNEL_MAP_TOP_REAR_LEFT; break;
        case AV_CHAN_TOP_BACK_CENTER: place = SF_CHANNEL_MAP_TOP_REAR_CENTER; break;
        case AV_CHAN_TOP_BACK_RIGHT: place = SF_CHANNEL_MAP_TOP_REAR_RIGHT; break;
        default: break;
        }
        places.push_back(place);
    }
    return places;
}

std::string tag(const AVFormatContext* format, const AVStream* stream, const char* key) {
    // Ogg and some others keep the tags on the stream, MP4 and ASF on the file.
    for (AVDictionary* d : {format->metadata, stream->metadata})
        if (const AVDictionaryEntry* e = av_dict_get(d, key, nullptr, 0); e && e->value && *e->value) return e->value;
    return "";
}

bool readAt(int fd, unsigned char* buffer, size_t size, off_t at) {
    return pread(fd, buffer, size, at) == ssize_t(size);
}

// A type of box, printable.
std::string boxName(const std::string& type) {
    std::string t = type;
    for (char& c : t)
        if (!std::isprint(static_cast<unsigned char>(c))) c = '?';
    return t;
}

// An MP4 (or QuickTime) file whose boxes run past its end: the writer never
// finished it or it was cut, and with the index (moov) written last, as
// most writers do, nothing of it can be found. Empty when it is not one.
std::string mp4CutReason(int fd, off_t size) {
    unsigned char head[16];
    if (!readAt(fd, head, 8, 0) || std::memcmp(head + 4, "ftyp", 4) != 0) return "";
    for (off_t at = 0; at + 8 <= size;) {
        if (!readAt(fd, head, 8, at)) return "";
        uint64_t box = uint64_t(head[0]) << 24 | uint64_t(head[1]) << 16 | uint64_t(head[2]) << 8 | head[3];
        if (box == 1) {
            // The size in the 8 bytes after the type.
            if (!readAt(fd, head + 8, 8, at + 8)) return "";
            box = 0;
            for (int i = 8; i < 16; ++i) box = box << 8 | head[i];
        }
        if (box == 0) return "";  // runs to the end of the file, as it says
        if (box < 8) return "";
        const std::string type(reinterpret_cast<const char*>(head + 4), 4);
        if (type == "moov") return "";
        if (uint64_t(at) + box > uint64_t(size))
            return "it is cut short: it ends inside its '" + boxName(type) + "' box, before the index of its sound";
        at += off_t(box);
    }
    return "";
}

SwrContext* converter(AVCodecContext* codec, AVSampleFormat to) {
    SwrContext* swr = nullptr;
    if (swr_alloc_set_opts2(&swr, &codec->ch_layout, to, codec->sample_rate, &codec->ch_layout, codec->sample_fmt,
                            codec->sample_rate, 0, nullptr) < 0)
        return nullptr;
    if (swr_init(swr) < 0) swr_free(&swr);
    return swr;
}

void stop(FfmpegDecoder* d, const std::string& reason) {
    d->ended = true;
    if (d->endReason.empty()) d->endReason = reason;
}

// The next decoded frame, converted into the pending buffers; false at the
// end (d->ended set).
bool decodeFrame(FfmpegDecoder* d, bool wantFloats) {
    for (;;) {
        int got = avcodec_receive_frame(d->codec, d->frame);
        if (got == 0) {
            if (d->frame->sample_rate != d->rate || d->frame->ch_layout.nb_channels != d->channels ||
                d->frame->format != d->codec->sample_fmt) {
                stop(d, "its rate, channels or sample format change in the middle of the stream");
                return false;
            }
            const int n = d->frame->nb_samples;
            if (n <= 0) continue;
            const size_t count = size_t(n) * size_t(d->channels);
            d->shorts.resize(count);
            auto* to = reinterpret_cast<uint8_t*>(d->shorts.data());
            const auto** from = const_cast<const uint8_t**>(d->frame->extended_data);
            if (swr_convert(d->toShort, &to, n, from, n) != n) {
                stop(d, "its samples cannot be converted");
                return false;
            }
            d->floats.clear();
            if (wantFloats) {
                d->floats.resize(count);
                auto* toF = reinterpret_cast<uint8_t*>(d->floats.data());
                if (swr_convert(d->toFloat, &toF, n, from, n) != n) {
                    stop(d, "its samples cannot be converted");
                    return false;
                }
            }
            d->pendingFrom = 0;
            d->pendingFrames = n;
            av_frame_unref(d->frame);
            return true;
        }
        if (got == AVERROR_EOF) {
            d->ended = true;
            return false;
        }
        if (got != AVERROR(EAGAIN)) {
            stop(d, "the audio is damaged or cut short: " + errorText(got));
            return false;
        }
        if (d->drained) {
            d->ended = true;
            return false;
        }
        // The decoder wants more.
        const int read = av_read_frame(d->format, d->packet);
        if (read == AVERROR_EOF) {
            d->drained = true;
            avcodec_send_packet(d->codec, nullptr);
            continue;
        }
        if (read < 0) {
            stop(d, "the file is cut short or damaged: " + errorText(read));
            return false;
        }
        if (d->packet->stream_index != d->stream) {
            av_packet_unref(d->packet);
            continue;
        }
        const bool corrupt = d->packet->flags & AV_PKT_FLAG_CORRUPT;
        const int sent = avcodec_send_packet(d->codec, d->packet);
        av_packet_unref(d->packet);
        if (corrupt) {
            stop(d, "the file is cut short: its last packet is not all there");
            return false;
        }
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
            stop(d, "the audio is damaged or cut short: " + errorText(sent));
            return false;
        }
    }
}

}  // namespace

bool openFfmpegSound(int fd, off_t size, FfmpegDecoder*& decoder, FfmpegSound& sound, std::string& reason) {
    closeFfmpegSound(decoder);
    // The library's own lines are not the user's: what matters comes back
    // as an error code, said once with the file's name.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    auto* d = new FfmpegDecoder;
    auto fail = [&](const std::string& why) {
        closeFfmpegSound(d);
        reason = why;
        return false;
    };
    // The descriptor's own file, opened again by libavformat: what was
    // looked at is what is read, whatever the path has become since.
    if (openLocalMedia(&d->format, fd) < 0) {
        const std::string cut = mp4CutReason(fd, size);
        return fail(cut.empty() ? "it holds no audio that can be decoded" : cut);
    }
    if (avformat_find_stream_info(d->format, nullptr) < 0) return fail("it holds no audio that can be decoded");
    const AVCodec* codec = nullptr;
    d->stream = av_find_best_stream(d->format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (d->stream == AVERROR_DECODER_NOT_FOUND) return fail("it holds audio in an encoding that cannot be decoded");
    if (d->stream < 0 || !codec) return fail("it holds no audio that can be decoded");
    AVStream* stream = d->format->streams[d->stream];
    for (unsigned i = 0; i < d->format->nb_streams; ++i)
        if (int(i) != d->stream) d->format->streams[i]->discard = AVDISCARD_ALL;
    d->codec = avcodec_alloc_context3(codec);
    if (!d->codec || avcodec_parameters_to_context(d->codec, stream->codecpar) < 0)
        return fail("it holds no audio that can be decoded");
    d->codec->pkt_timebase = stream->time_base;
    if (avcodec_open2(d->codec, codec, nullptr) < 0)
        return fail("it holds audio in an encoding that cannot be decoded");
    d->rate = d->codec->sample_rate;
    d->channels = d->codec->ch_layout.nb_channels;
    if (d->rate < 1 || d->channels < 1) return fail("it holds no audio that can be decoded");
    d->toShort = converter(d->codec, AV_SAMPLE_FMT_S16);
    d->toFloat = converter(d->codec, AV_SAMPLE_FMT_FLT);
    d->packet = av_packet_alloc();
    d->frame = av_frame_alloc();
    if (!d->toShort || !d->toFloat || !d->packet || !d->frame) return fail("it holds no audio that can be decoded");

    // The first frame decodes here: a file that gives none is no sound.
    if (!decodeFrame(d, true)) {
        if (!d->endReason.empty()) return fail("it holds no audio that can be decoded: " + d->endReason);
        return fail("it holds no sound");
    }

    sound = FfmpegSound{};
    sound.rate = d->rate;
    sound.channels = d->channels;
    sound.places = placesOf(d->codec->ch_layout);
    // MP4's sample tables and WavPack's header give the length exactly
    // (MP4 without the encoder's padding at the end, which decodes too).
    const std::string container = d->format->iformat->name;
    const bool exact = container.find("mp4") != std::string::npos || container == "wv";
    if (exact && stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        sound.statedFrames = av_rescale_q(stream->duration, stream->time_base, AVRational{1, d->rate});
    sound.tags.title = tag(d->format, stream, "title");
    sound.tags.artist = tag(d->format, stream, "artist");
    if (sound.tags.artist.empty()) sound.tags.artist = tag(d->format, stream, "album_artist");
    sound.tags.album = tag(d->format, stream, "album");
    sound.tags.trackNumber = std::atoi(tag(d->format, stream, "track").c_str());
    decoder = d;
    return true;
}

void closeFfmpegSound(FfmpegDecoder*& decoder) {
    FfmpegDecoder* d = decoder;
    decoder = nullptr;
    if (!d) return;
    swr_free(&d->toShort);
    swr_free(&d->toFloat);
    av_packet_free(&d->packet);
    av_frame_free(&d->frame);
    avcodec_free_context(&d->codec);
    avformat_close_input(&d->format);
    delete d;
}

int64_t readFfmpegSound(FfmpegDecoder* d, int16_t* out, float* floats, int64_t frames) {
    int64_t done = 0;
    while (done < frames) {
        if (d->pendingFrames == 0 && (d->ended || !decodeFrame(d, floats != nullptr))) break;
        const int64_t n = std::min(frames - done, d->pendingFrames);
        const size_t from = size_t(d->pendingFrom) * size_t(d->channels), count = size_t(n) * size_t(d->channels);
        std::memcpy(out + size_t(done) * size_t(d->channels), d->shorts.data() + from, count * sizeof(int16_t));
        if (floats) {
            // A frame decoded before floats were asked for has none: its
            // 16-bit samples stand for them.
            if (d->floats.size() >= from + count)
                std::memcpy(floats + size_t(done) * size_t(d->channels), d->floats.data() + from,
                            count * sizeof(float));
            else
                for (size_t i = 0; i < count; ++i)
                    floats[size_t(done) * size_t(d->channels) + i] = float(d->shorts[from + i]) / 32768.0f;
        }
        d->pendingFrom += n;
        d->pendingFrames -= n;
        done += n;
    }
    return done;
}

std::string ffmpegEndReason(const FfmpegDecoder* d) { return d ? d->endReason : ""; }
