// Finding the picture inside a music file through libavformat, which turns
// each container's way of holding one into a stream with the attached-
// picture disposition and its bytes in the stream's one packet.
#include "audio/embedded_cover.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
}

#include "audio/local_media.h"

const char* pictureKind(const std::string& bytes) {
    if (bytes.size() >= 3 && std::memcmp(bytes.data(), "\xFF\xD8\xFF", 3) == 0) return "jpeg";
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1A\n", 8) == 0) return "png";
    return "";
}

CoverPicture embeddedCover(const std::string& file) {
    CoverPicture cover;
    // Non-blocking: a FIFO named as music must not hold the caller up here.
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return cover;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return cover;
    }
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    AVFormatContext* format = nullptr;
    if (openLocalMedia(&format, fd) == 0) {
        bool front = false;
        for (unsigned i = 0; i < format->nb_streams && !front; ++i) {
            const AVStream* stream = format->streams[i];
            if (!(stream->disposition & AV_DISPOSITION_ATTACHED_PIC) || stream->attached_pic.size <= 0) continue;
            std::string bytes(reinterpret_cast<const char*>(stream->attached_pic.data),
                              size_t(stream->attached_pic.size));
            const std::string kind = pictureKind(bytes);
            if (kind.empty()) continue;
            // ID3, FLAC and Vorbis comments name the picture's type; MP4 and
            // the others hold covers only.
            const AVDictionaryEntry* type = av_dict_get(stream->metadata, "comment", nullptr, 0);
            front = type && std::strcmp(type->value, "Cover (front)") == 0;
            if (front || cover.bytes.empty()) {
                cover.bytes = std::move(bytes);
                cover.jpeg = kind == "jpeg";
            }
        }
        avformat_close_input(&format);
    }
    close(fd);
    return cover;
}
