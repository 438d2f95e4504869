#include "audio/local_media.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// Demuxers that open other files or streams that their input names.
constexpr const char* opensOtherMedia[] = {"hls",    "dash", "concat", "imf",      "webm_dash_manifest",
                                           "image2", "sdp",  "rtsp",   "avisynth", "vapoursynth"};

// Every demuxer this libavformat has but those, as its format_whitelist.
const std::string& allowedDemuxers() {
    static const std::string names = [] {
        std::string list;
        void* at = nullptr;
        while (const AVInputFormat* demuxer = av_demuxer_iterate(&at)) {
            if (std::any_of(std::begin(opensOtherMedia), std::end(opensOtherMedia),
                            [&](const char* name) { return std::strcmp(demuxer->name, name) == 0; }))
                continue;
            if (!list.empty()) list += ',';
            list += demuxer->name;  // may be several names itself: "mov,mp4,m4a,..."
        }
        return list;
    }();
    return names;
}

}  // namespace

int openLocalMedia(AVFormatContext** format, int fd) {
    const std::string url = "file:/proc/self/fd/" + std::to_string(fd);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", allowedDemuxers().c_str(), 0);
    const int result = avformat_open_input(format, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    return result;
}
