// The player's sound device. Playback goes to a libpulse stream of the
// player's own (pulse_output.cpp) when a pulse server answers: PulseAudio,
// or PipeWire's pulse layer. Elsewhere (no pulse server, SDL_AUDIODRIVER
// naming another of SDL's drivers, or --no-latency-correction) it is SDL2
// audio, as is every capture: the playback callback takes frames from the
// ring, the capture callback puts them there, and both re-anchor the
// listening clock so that the published block is the one being heard.
//
// SDL's callback model: the device plays one buffer while SDL asks for the
// next (buffers are 512 frames, about 12 ms at 44.1 kHz). SDL 2 does not
// report what the sound server or the card hold beyond that, so through
// SDL the picture may lead the sound by that much.
//
// The sound server is told who plays (application name "Tumbra" and the
// desktop file's icon) and what (the stream's name, the track's title).
// The player's own stream is renamed as the tracks change; SDL 2.26 names a
// stream only when it opens it, so through SDL the name is that of the
// track playing when the device was opened last.
#include "player/audio_device.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "player/playback.h"
#include "player/player_options.h"
#include "player/pulse_output.h"
#include "text/shown_text.h"

namespace {

SDL_AudioDeviceID device = 0;
uint64_t previousStart = 0;  // first frame of the buffer handed over last (callback only)
bool sdlAudioUp = false;
std::string deviceName;
std::string streamName = "Tumbra";  // asked for by nameStream
std::string openedName;             // that of the stream open now

bool startSdlAudio(std::string& error) {
    if (sdlAudioUp) return true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = SDL_GetError();
        return false;
    }
    sdlAudioUp = true;
    return true;
}

void SDLCALL playbackCallback(void*, Uint8* stream, int len) {
    uint64_t n = uint64_t(len) / 4;
    uint64_t c = playback.consumed.load(std::memory_order_relaxed);
    uint64_t w = playback.written.load(std::memory_order_acquire);
    uint64_t take = std::min(n, w > c ? w - c : 0);
    auto* out = reinterpret_cast<int16_t*>(stream);
    readFrames(c, out, take);
    std::fill(out + take * 2, out + n * 2, int16_t(0));
    playback.consumed.store(c + take, std::memory_order_release);
    // The buffer handed over before this one starts playing now. After an
    // underrun that buffer may be short or empty: the clock then stops at
    // the last frame played instead of running on.
    anchorClock(monotonicNs(), previousStart, c);
    previousStart = c;
    noteConsumed();
}

void SDLCALL captureCallback(void*, Uint8* stream, int len) {
    uint64_t n = uint64_t(len) / 4;
    writeFrames(reinterpret_cast<const int16_t*>(stream), n);
    uint64_t w = playback.written.load();
    // The newest whole block is "heard"; it moves on smoothly until the next
    // buffer arrives.
    uint64_t newest = w >= uint64_t(blockFrames) ? w - blockFrames : 0;
    anchorClock(monotonicNs(), newest >= n ? newest - n : 0, newest);
}

// Whether to try a stream of our own first: SDL_AUDIODRIVER, when set,
// names a pulse server or PipeWire (whose pulse layer serves the stream).
bool pulseWanted() {
    if (!playerOptions.latencyCorrection) return false;
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    return !driver || !*driver || !std::strcmp(driver, "pulseaudio") || !std::strcmp(driver, "pipewire");
}

bool openDevice(const char* name, int rate, bool capture, std::string& error) {
    SDL_AudioSpec want{}, have{};
    want.freq = rate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = blockFrames;
    want.callback = capture ? captureCallback : playbackCallback;
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, streamName.c_str());
    // Playback keeps the file's rate: SDL converts nothing but what the
    // device cannot take itself.
    device = SDL_OpenAudioDevice(name, capture ? 1 : 0, &want, &have, 0);
    if (device == 0) {
        error = SDL_GetError();
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(playback.clockLock);
        playback.rate = rate;
    }
    previousStart = playback.consumed.load();
    anchorClock(monotonicNs(), previousStart, previousStart);
    deviceName = name ? name : (capture ? "default capture device" : "default output");
    openedName = streamName;
    SDL_PauseAudioDevice(device, 0);
    return true;
}

}  // namespace

bool openPlaybackDevice(int rate, std::string& error) {
    playback.usesDevice = true;
    // With no pulse server SDL tries its other drivers; why the stream
    // failed says nothing then, unless SDL fails too.
    std::string pulseError;
    if (pulseWanted() && openPulsePlayback(rate, streamName, pulseError)) {
        deviceName = "default output";
        openedName = streamName;
        return true;
    }
    if (!startSdlAudio(error)) return false;
    return openDevice(nullptr, rate, false, error);
}

bool openCaptureDevice(const std::string& name, std::string& error) {
    // Monitors are what "what the desktop plays" means; PulseAudio (and
    // PipeWire through it) list them only when asked.
    SDL_SetHint(SDL_HINT_AUDIO_INCLUDE_MONITORS, "1");
    // The monitor of the default output, whichever output that is: a pulse
    // server (PipeWire's too) knows it by this name, which libpulse uses for
    // SDL's default capture device when it is in PULSE_SOURCE before SDL
    // connects. The first monitor in SDL's list is that of the first
    // output, often not the one the desktop plays on; it stays the choice
    // on SDL's other drivers.
    if (name.empty()) setenv("PULSE_SOURCE", "@DEFAULT_MONITOR@", 1);
    if (!startSdlAudio(error)) return false;
    std::string chosen = name;
    const char* driver = SDL_GetCurrentAudioDriver();
    if (chosen.empty() && !(driver && std::strcmp(driver, "pulseaudio") == 0)) {
        int count = SDL_GetNumAudioDevices(1);
        for (int i = 0; i < count; ++i) {
            const char* n = SDL_GetAudioDeviceName(i, 1);
            if (n && std::string(n).rfind("Monitor of", 0) == 0) {
                chosen = n;
                break;
            }
        }
    }
    playback.usesDevice = false;
    return openDevice(chosen.empty() ? nullptr : chosen.c_str(), 44100, true, error);
}

void closeAudioDevice() {
    closePulsePlayback();
    if (device) SDL_CloseAudioDevice(device);
    device = 0;
    if (sdlAudioUp) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    sdlAudioUp = false;
}

bool reopenPlaybackDevice(int rate, std::string& error) {
    awaitDrained();
    if (pulsePlaybackOpen()) {
        if (!reopenPulsePlayback(rate, error)) return false;
        openedName = streamName;
        return true;
    }
    if (device) SDL_CloseAudioDevice(device);
    device = 0;
    return openDevice(nullptr, rate, false, error);
}

void dropQueuedFrames() {
    if (pulsePlaybackOpen() && playback.usesDevice) {
        dropPulseQueue();
        return;
    }
    if (device && playback.usesDevice) {
        SDL_LockAudioDevice(device);
        playback.written.store(playback.consumed.load());
        SDL_UnlockAudioDevice(device);
        return;
    }
    uint64_t heard = heardFrame(monotonicNs());
    if (playback.written.load() > heard) playback.written.store(heard);
}

void pauseAudioDevice(bool paused) {
    if (pulsePlaybackOpen() && playback.usesDevice) pausePulsePlayback(paused);
    if (device && playback.usesDevice) SDL_PauseAudioDevice(device, paused ? 1 : 0);
}

void listCaptureDevices() {
    SDL_SetHint(SDL_HINT_AUDIO_INCLUDE_MONITORS, "1");
    std::string error;
    if (!startSdlAudio(error)) {
        std::fprintf(stderr, "tumbra-player: no sound system: %s\n", text::terminalText(error).c_str());
        return;
    }
    int count = SDL_GetNumAudioDevices(1);
    // Quoted as ls quotes names, so that what is shown can be given to --capture.
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 1);
        std::printf("%s\n", text::shownName(name ? name : "", 4096).c_str());
    }
    if (count <= 0) std::printf("(no capture device)\n");
}

std::string audioDeviceName() { return deviceName; }

void nameApplication() {
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Tumbra");
    // libpulse adds PULSE_PROP_* to the properties of every connection; one
    // set by the user stays.
    setenv("PULSE_PROP_application.icon_name", "tumbra", 0);
}

void nameStream(const std::string& name) {
    streamName = text::terminalText(name);
    if (pulsePlaybackOpen()) {
        renamePulseStream(streamName);
        openedName = streamName;
    }
}

bool streamNameStale() { return device && playback.usesDevice && openedName != streamName; }
