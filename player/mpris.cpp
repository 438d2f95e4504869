// MPRIS on the session bus through sd-bus (libsystemd).
//
// Everything that touches the sd_bus object runs on the bus thread: sd-bus
// is not thread-safe. The handlers in the two vtables are sd-bus's own
// callbacks and stay thin: a property read is answered from the player's
// state (each read there takes the player's own locks), a method call becomes
// a RemoteCommand for the main task. Changes come the other way through
// `pending`, noted by the main task at its own wake-ups, so the bus thread
// sleeps in poll() until the bus or the main task has something.
#include "player/mpris.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <thread>

#include "player/controls.h"
#include "player/player_options.h"
#include "player/status_line.h"
#include "player/art_file.h"
#include "player/track_metadata.h"
#include "text/shown_text.h"

namespace {

// Shows the player as an object on the session bus and carries requests and changes between the
// bus and the main task. The thread's loop handles messages, sends noted changes, then sleeps
// until the bus or an eventfd wakes it. Method calls go through command() into a queue that the
// main task empties with takeRemoteCommands. In the other direction noteMprisState compares the
// player with `noted`, marks the differences in `pending` and wakes the loop. stopMpris must join
// the thread before the eventfd is closed.
constexpr const char* objectPath = "/org/mpris/MediaPlayer2";
constexpr const char* rootInterface = "org.mpris.MediaPlayer2";
constexpr const char* playerInterface = "org.mpris.MediaPlayer2.Player";
constexpr const char* busName = "org.mpris.MediaPlayer2.tumbra";
constexpr const char* noTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

std::thread busThread;
// An eventfd, open from before the thread starts until after it is joined, so the thread never
// polls a closed descriptor.
int wakeFd = -1;
std::atomic<bool> stopping{false};
std::atomic<bool> running{false};  // the thread is on the bus, or getting there
// Set before the thread is created and left alone while it runs, so the bus thread reads it and
// the mask without a lock.
Task* target = nullptr;
ULONG commandMask = 0;

std::mutex lock;  // commands and pending
std::vector<RemoteCommand> commands;
// Flags gather here until the bus thread takes them. Several changes of one kind become one
// announcement, and of several seeks the last position counts.
struct Pending {
    bool status = false, metadata = false, volume = false, seeked = false;
    int64_t seekedUs = 0;
} pending;

// The main task's record of what it last noted.
struct Noted {
    // False until the first note, which therefore announces status, volume and metadata whatever
    // they are.
    bool any = false;
    int status = 0;
    int volume = 0;
    std::string trackId;
    uint64_t entry = 0;
} noted;

// ---- the player's state as the desktop sees it ----

enum { playing, paused, stopped };

// Stopped is tested first because a stopped player is also paused.
int statusNow() { return playerStopped() ? stopped : playerPaused() ? paused : playing; }

const char* statusName(int status) { return status == stopped ? "Stopped" : status == paused ? "Paused" : "Playing"; }

// The id depends on the track's number and not on its entry, so it stays the same across a seek.
// SetPosition and noteMprisState rely on that to tell a seek from a change of track.
std::string trackIdOf(const Track& t) {
    if (t.number > 0) return "/org/tumbra/track/" + std::to_string(t.number);
    return playerOptions.source == SourceKind::demo ? "/org/tumbra/track/demo" : "/org/tumbra/track/stream";
}

int64_t micros(uint64_t frames, int rate) {
    if (rate <= 0) return 0;
    // Whole seconds and the rest are converted apart, so that large frame counts do not overflow
    // when multiplied by a million. 66150 frames at 44100 give 1000000 + 22050 * 1000000 / 44100 =
    // 1500000.
    return int64_t(frames / uint64_t(rate) * 1000000 + frames % uint64_t(rate) * 1000000 / uint64_t(rate));
}

// D-Bus strings must be UTF-8: bytes that are not become U+FFFD.
std::string validUtf8(const std::string& text) {
    std::string out;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        // The lead byte tells the length: 0xC3 >> 5 is 6, so two bytes. A stray continuation byte
        // or one from 0xF8 up gives 0 and is replaced.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) ok = (s[i + k] & 0xC0) == 0x80;
        if (ok && len > 1) {
            // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for
            // four. C3 A9 gives 3 << 6 | 0x29, which is U+00E9.
            uint32_t cp = c & (0x7F >> len);
            for (size_t k = 1; k < len; ++k) cp = cp << 6 | (s[i + k] & 0x3F);
            // The smallest code point each length may carry, indexed by length, rejects overlong
            // forms: C0 80 decodes to 0, below 0x80. Surrogates and values above U+10FFFF are
            // refused as well.
            const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            ok = cp >= least[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        }
        // A NUL is valid UTF-8 but not allowed in a D-Bus string, and the text is passed on as a C
        // string that would end there.
        if (c == 0) ok = false;
        if (ok) {
            out.append(text, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Moving on by one byte lets the next one be judged afresh, so a good character after
            // a broken lead byte is kept.
            ++i;
        }
    }
    return out;
}

std::string fileUrl(const std::string& path) {
    std::string url = "file://";
    for (const char ch : path) {
        // Unsigned, so that bytes above 0x7F print as two hex digits; sign extension would give
        // more than the buffer holds. A space becomes %20.
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || std::strchr("/-._~", c)) {
            url += char(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            url += hex;
        }
    }
    return url;
}

// ---- answers (bus thread) ----

int appendEntry(sd_bus_message* m, const char* key, const char* type, const void* value) {
    // An entry is a string key and a variant, and the containers close in the reverse order. After
    // a failure `r` stays negative, the remaining steps are skipped and the caller gets that
    // error.
    int r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append_basic(m, 's', key);
    if (r >= 0) r = sd_bus_message_open_container(m, 'v', type);
    // Just the first letter of the type is used, so this serves basic types. Strings and object
    // paths are passed as the text itself, numbers by pointer.
    if (r >= 0) r = sd_bus_message_append_basic(m, type[0], value);
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

int appendText(sd_bus_message* m, const char* key, const std::string& value) {
    const std::string text = validUtf8(value);
    return appendEntry(m, key, "s", text.c_str());
}

// xesam:artist is a list.
int appendList(sd_bus_message* m, const char* key, const std::string& value) {
    const std::string text = validUtf8(value);
    int r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append_basic(m, 's', key);
    if (r >= 0) r = sd_bus_message_open_container(m, 'v', "as");
    // The 1 is the element count that the "as" format expects before the strings; the artist goes
    // out as a list of one.
    if (r >= 0) r = sd_bus_message_append(m, "as", 1, text.c_str());
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// The dictionary is opened and closed even when nothing plays; it then holds the NoTrack id alone.
// Artist, album, length, cover and path are left out when empty or unknown.
int appendMetadata(sd_bus_message* m) {
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    Track track;
    uint64_t position;
    if (r >= 0 && listenerPlace(track, position)) {
        const TrackMetadata d = describeTrack(track);
        const std::string id = trackIdOf(track);
        r = appendEntry(m, "mpris:trackid", "o", id.c_str());
        if (r >= 0) r = appendText(m, "xesam:title", d.title);
        if (r >= 0 && !d.artist.empty()) r = appendList(m, "xesam:artist", d.artist);
        if (r >= 0 && !d.album.empty()) r = appendText(m, "xesam:album", d.album);
        if (r >= 0 && d.lengthFrames) {
            const int64_t length = micros(d.lengthFrames, d.rate);
            r = appendEntry(m, "mpris:length", "x", &length);
        }
        if (r >= 0 && !d.coverPath.empty()) r = appendText(m, "mpris:artUrl", fileUrl(d.coverPath));
        if (r >= 0 && !d.path.empty()) r = appendText(m, "xesam:url", fileUrl(d.path));
    } else if (r >= 0) {
        r = appendEntry(m, "mpris:trackid", "o", noTrack);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// The "b" format takes an int from the variable arguments, not a bool.
int appendBool(sd_bus_message* m, bool value) { return sd_bus_message_append(m, "b", int(value)); }

// Serves both interfaces, choosing by property name alone. A property added to a table needs a
// branch here, or reading it ends in -ENOENT.
int getProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*, sd_bus_error*) {
    const std::string p = property;
    if (p == "Identity") return sd_bus_message_append(reply, "s", "Tumbra");
    if (p == "DesktopEntry")
        return sd_bus_message_append(reply, "s",
                                     playerOptions.source == SourceKind::demo ? "tumbra-player-demo" : "tumbra-player");
    // A count of 0 makes an empty list, in keeping with OpenUri being refused.
    if (p == "SupportedUriSchemes" || p == "SupportedMimeTypes") return sd_bus_message_append(reply, "as", 0);
    if (p == "CanQuit" || p == "CanControl") return appendBool(reply, true);
    if (p == "CanRaise" || p == "HasTrackList") return appendBool(reply, false);
    if (p == "PlaybackStatus") return sd_bus_message_append(reply, "s", statusName(statusNow()));
    if (p == "Rate" || p == "MinimumRate" || p == "MaximumRate") return sd_bus_message_append(reply, "d", 1.0);
    if (p == "Metadata") return appendMetadata(reply);
    if (p == "Volume") return sd_bus_message_append(reply, "d", playerVolume() / 100.0);
    if (p == "Position") {
        Track track;
        uint64_t position = 0;
        // Worked out afresh at each read, and 0 before anything plays.
        const int64_t us = listenerPlace(track, position) ? micros(position, track.rate) : 0;
        return sd_bus_message_append(reply, "x", us);
    }
    if (p == "CanPlay" || p == "CanPause") return appendBool(reply, canPause());
    if (p == "CanSeek") return appendBool(reply, canSeek());
    if (p == "CanGoNext" || p == "CanGoPrevious") return appendBool(reply, canStepTracks());
    return -ENOENT;
}

void command(RemoteAction action, double amount = 0) {
    {
        std::lock_guard<std::mutex> guard(lock);
        commands.push_back({action, amount});
    }
    // Signalled after the push, so the woken task finds the command, and after the lock is
    // released, so it need not wait for it.
    Signal(target, commandMask);
}

int setVolumeProperty(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void*, sd_bus_error*) {
    double v = 0;
    int r = sd_bus_message_read(value, "d", &v);
    if (r < 0) return r;
    // NaN would pass through the clamp unchanged and has no integer value. It is ignored, yet the
    // write is answered as successful.
    if (std::isnan(v)) return 0;
    // The bus uses 0 to 1 and the player whole percent: 0.456 becomes 46, and 1.7 is cut to 100.
    command(RemoteAction::setVolume, std::round(std::clamp(v, 0.0, 1.0) * 100.0));
    return 0;
}

// The methods without arguments, and what each asks of the player.
constexpr std::pair<std::string_view, RemoteAction> plainMethods[] = {
    {"Play", RemoteAction::play}, {"Pause", RemoteAction::pause}, {"PlayPause", RemoteAction::playPause},
    {"Stop", RemoteAction::stop}, {"Next", RemoteAction::next},   {"Previous", RemoteAction::previous},
    {"Quit", RemoteAction::quit}};

// Methods of both interfaces, by name.
int callMethod(sd_bus_message* m, void*, sd_bus_error* error) {
    // The reply says that the request was accepted, not carried out: the command is just queued
    // when it is sent.
    const std::string name = sd_bus_message_get_member(m);
    if (name == "Seek") {
        int64_t offset = 0;
        int r = sd_bus_message_read(m, "x", &offset);
        if (r < 0) return r;
        // The offset is signed microseconds from the current place: -5000000 becomes -5 s.
        command(RemoteAction::seekBy, double(offset) / 1e6);
    } else if (name == "SetPosition") {
        const char* id = nullptr;
        int64_t at = 0;
        int r = sd_bus_message_read(m, "ox", &id, &at);
        if (r < 0) return r;
        // Only for the track playing, and only within it.
        Track track;
        uint64_t position;
        // The id guards against a client whose request was meant for a track that has since ended.
        // A mismatch or a place out of range is dropped, and the caller still gets the normal
        // empty reply.
        if (listenerPlace(track, position) && trackIdOf(track) == id && at >= 0 &&
            (!track.lengthFrames || at <= micros(track.lengthFrames, track.rate)))
            command(RemoteAction::seekTo, double(at) / 1e6);
    } else if (name == "OpenUri") {
        return sd_bus_error_set(error, SD_BUS_ERROR_NOT_SUPPORTED, "Tumbra plays what it was started with");
    } else {
        // Raise is not among them: there is no window of its own to raise.
        for (const auto& [method, action] : plainMethods)
            if (name == method) command(action);
    }
    return sd_bus_reply_method_return(m, "");
}

// Promises clients that the value stays the same, so they may cache it.
constexpr uint64_t constant = SD_BUS_VTABLE_PROPERTY_CONST;
// Promises a PropertiesChanged signal on change; tellChanges sends it for the properties marked
// so.
constexpr uint64_t changes = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;

// clang-format off
const sd_bus_vtable rootTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Raise", "", "", callMethod, 0),
    SD_BUS_METHOD("Quit", "", "", callMethod, 0),
    SD_BUS_PROPERTY("CanQuit", "b", getProperty, 0, constant),
    SD_BUS_PROPERTY("CanRaise", "b", getProperty, 0, constant),
    SD_BUS_PROPERTY("HasTrackList", "b", getProperty, 0, constant),
    SD_BUS_PROPERTY("Identity", "s", getProperty, 0, constant),
    SD_BUS_PROPERTY("DesktopEntry", "s", getProperty, 0, constant),
    SD_BUS_PROPERTY("SupportedUriSchemes", "as", getProperty, 0, constant),
    SD_BUS_PROPERTY("SupportedMimeTypes", "as", getProperty, 0, constant),
    SD_BUS_VTABLE_END,
};

// Position has no change flag because it moves all the time: clients count on from the last value,
// and Seeked tells them of a jump.
const sd_bus_vtable playerTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Next", "", "", callMethod, 0),
    SD_BUS_METHOD("Previous", "", "", callMethod, 0),
    SD_BUS_METHOD("Pause", "", "", callMethod, 0),
    SD_BUS_METHOD("PlayPause", "", "", callMethod, 0),
    SD_BUS_METHOD("Stop", "", "", callMethod, 0),
    SD_BUS_METHOD("Play", "", "", callMethod, 0),
    SD_BUS_METHOD("Seek", "x", "", callMethod, 0),
    SD_BUS_METHOD("SetPosition", "ox", "", callMethod, 0),
    SD_BUS_METHOD("OpenUri", "s", "", callMethod, 0),
    SD_BUS_SIGNAL("Seeked", "x", 0),
    SD_BUS_PROPERTY("PlaybackStatus", "s", getProperty, 0, changes),
    SD_BUS_PROPERTY("Rate", "d", getProperty, 0, constant),
    SD_BUS_PROPERTY("Metadata", "a{sv}", getProperty, 0, changes),
    SD_BUS_WRITABLE_PROPERTY("Volume", "d", getProperty, setVolumeProperty, 0, changes),
    SD_BUS_PROPERTY("Position", "x", getProperty, 0, 0),
    SD_BUS_PROPERTY("MinimumRate", "d", getProperty, 0, constant),
    SD_BUS_PROPERTY("MaximumRate", "d", getProperty, 0, constant),
    SD_BUS_PROPERTY("CanGoNext", "b", getProperty, 0, constant),
    SD_BUS_PROPERTY("CanGoPrevious", "b", getProperty, 0, constant),
    SD_BUS_PROPERTY("CanPlay", "b", getProperty, 0, constant),
    SD_BUS_PROPERTY("CanPause", "b", getProperty, 0, constant),
    SD_BUS_PROPERTY("CanSeek", "b", getProperty, 0, constant),
    SD_BUS_PROPERTY("CanControl", "b", getProperty, 0, constant),
    SD_BUS_VTABLE_END,
};
// clang-format on

// ---- the bus thread ----

bool said = false;  // the one message about the bus

// The first problem is the one told; later ones are dropped. `error` is a positive errno, or 0 for
// no reason in brackets. `said` needs no lock, since the callers run on the bus thread.
void sayOnce(const std::string& what, int error) {
    if (said) return;
    said = true;
    const std::string reason = error ? " (" + std::string(std::strerror(error)) + ")" : "";
    playerMessage("tumbra-player: %s%s; the desktop's media keys and playerctl cannot reach this player", what.c_str(),
                  reason.c_str());
}

// Where sd-bus looks for the session bus, for the message when it is not there.
std::string sessionBusPlace() {
    // An empty variable counts as unset, so the search goes on to the runtime directory.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return text::shownName(address);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return "unix:path=" + text::shownName(std::string(runtime) + "/bus");
    return "";
}

// The answer to asking for the name: taken, the player is one a desktop
// can see; taken by another player, an instance name of its own.
int onNameReply(sd_bus_message* m, void* name, sd_bus_error*) {
    // Answers both name requests; `name` is the pointer given with the request and tells which one
    // this is.
    sd_bus* bus = sd_bus_message_get_bus(m);
    uint32_t result = 0;
    const bool failed = sd_bus_message_is_method_error(m, nullptr) || sd_bus_message_read(m, "u", &result) < 0;
    const char* asked = static_cast<const char*>(name);
    constexpr uint32_t primaryOwner = 1, alreadyOwner = 4;
    if (!failed && (result == primaryOwner || result == alreadyOwner)) return 0;
    // Compares pointers, not text. The second request carries the instance string instead, so its
    // failure falls through to the message and does not ask again.
    if (asked == busName) {
        // Static, because the reply arrives after this function has returned and still refers to
        // the characters.
        static std::string instance;
        instance = std::string(busName) + ".instance" + std::to_string(getpid());
        sd_bus_request_name_async(bus, nullptr, instance.c_str(), 0, onNameReply, const_cast<char*>(instance.c_str()));
        return 0;
    }
    const sd_bus_error* e = sd_bus_message_get_error(m);
    sayOnce("cannot take a name on the session bus" +
                (e && e->message ? ": " + text::terminalText(e->message) : std::string()),
            failed ? EIO : EEXIST);
    return 0;
}

void tellChanges(sd_bus* bus) {
    Pending p;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Copied and cleared in one hold of the lock and sent after it, so the main task does not
        // wait for the bus and a change noted meanwhile is kept for the next round.
        p = pending;
        pending = {};
    }
    // Room for three names and the null that ends the list.
    const char* names[4];
    size_t n = 0;
    if (p.status) names[n++] = "PlaybackStatus";
    if (p.metadata) names[n++] = "Metadata";
    if (p.volume) names[n++] = "Volume";
    names[n] = nullptr;
    // Just the names are given; sd-bus fetches the values through getProperty, so clients get the
    // state at the time of sending.
    if (n) sd_bus_emit_properties_changed_strv(bus, objectPath, playerInterface, const_cast<char**>(names));
    if (p.seeked) sd_bus_emit_signal(bus, objectPath, playerInterface, "Seeked", "x", p.seekedUs);
}

// The same clock that sd_bus_get_timeout uses for its absolute deadlines, so the two can be
// subtracted.
int64_t monotonicUs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

void serveBus() {
    pthread_setname_np(pthread_self(), "mpris");
    sd_bus* bus = nullptr;
    int r = sd_bus_open_user(&bus);
    if (r < 0) {
        const std::string place = sessionBusPlace();
        if (place.empty()) sayOnce("no session bus: neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set", 0);
        else sayOnce("no session bus at " + place, -r);
        running = false;
        return;
    }
    // Both interfaces are in place before the name is asked for, so a client that sees the name
    // appear finds the object behind it.
    r = sd_bus_add_object_vtable(bus, nullptr, objectPath, rootInterface, rootTable, nullptr);
    if (r >= 0) r = sd_bus_add_object_vtable(bus, nullptr, objectPath, playerInterface, playerTable, nullptr);
    if (r >= 0) r = sd_bus_request_name_async(bus, nullptr, busName, 0, onNameReply, const_cast<char*>(busName));
    while (r >= 0 && !stopping) {
        r = sd_bus_process(bus, nullptr);
        if (r < 0) break;
        // Something was handled and more may already be read into sd-bus's own queue, which poll()
        // on the socket would not notice. The loop sleeps only once nothing is left.
        if (r > 0) continue;
        if (sd_bus_is_open(bus) <= 0) {
            r = -ECONNRESET;
            break;
        }
        // Before the events are asked for, since a signal not fully written makes sd-bus want
        // POLLOUT as well.
        tellChanges(bus);
        const int fd = sd_bus_get_fd(bus);
        const int events = sd_bus_get_events(bus);
        uint64_t until = UINT64_MAX;
        sd_bus_get_timeout(bus, &until);
        // Without a deadline from sd-bus the poll waits for as long as it takes.
        int ms = -1;
        if (until != UINT64_MAX) {
            const int64_t left = int64_t(until) - monotonicUs();
            // Rounded up, so that poll does not return just short of the deadline and spin: 1 us
            // waits 1 ms, 1500 us wait 2 ms. The cap of a minute keeps the value within an int;
            // the next round works out what is left.
            ms = left <= 0 ? 0 : int(std::min<int64_t>((left + 999) / 1000, 60000));
        }
        pollfd p[2] = {{fd, short(events < 0 ? POLLIN : events), 0}, {wakeFd, POLLIN, 0}};
        // A signal that interrupts the wait is no failure: the loop goes round again.
        if (poll(p, 2, ms) < 0 && errno != EINTR) {
            r = -errno;
            break;
        }
        if (p[1].revents & POLLIN) {
            uint64_t count;
            // Reading resets the counter; left unread it would make each later poll return at
            // once. Several wakes may merge into one read, which loses nothing because the changes
            // are in `pending`.
            ssize_t got = read(wakeFd, &count, sizeof count);
            (void)got;
        }
    }
    if (r < 0 && !stopping) sayOnce("the session bus went away", -r);
    running = false;
    // Closed without flushing: a stop must not wait for a bus that hangs.
    sd_bus_close_unref(bus);
    // No one is left to show the picture written for the desktop.
    removeArtFile();
}

// The counter stays raised until read, so a wake that comes between tellChanges and poll() still
// ends the wait.
void wake() {
    const uint64_t one = 1;
    ssize_t w = write(wakeFd, &one, sizeof one);
    (void)w;
}

}  // namespace

void startMpris(Task* mainTask, ULONG mask) {
    // Joinable until stopMpris, even after the thread has ended by itself, so a lost bus is not
    // tried again by a second call.
    if (busThread.joinable()) return;
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) return;
    target = mainTask;
    commandMask = mask;
    stopping = false;
    running = true;
    busThread = std::thread(serveBus);
}

void stopMpris() {
    if (!busThread.joinable()) return;
    // The flag is set before the wake, so the loop sees it when poll returns.
    stopping = true;
    wake();
    busThread.join();
    close(wakeFd);
    wakeFd = -1;
}

std::vector<RemoteCommand> takeRemoteCommands() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<RemoteCommand> out;
    // Takes the whole queue in one step and in order, leaving it empty.
    out.swap(commands);
    return out;
}

void noteMprisState() {
    // Once the thread has ended nobody would take the changes. `noted` has no lock, so calls must
    // come from one thread.
    if (!running) return;
    Noted now;
    now.any = true;
    now.status = statusNow();
    now.volume = playerVolume();
    Track track;
    uint64_t position = 0;
    const bool have = listenerPlace(track, position);
    now.trackId = have ? trackIdOf(track) : noTrack;
    now.entry = have ? track.id : 0;
    const bool status = !noted.any || now.status != noted.status;
    const bool volume = !noted.any || now.volume != noted.volume;
    const bool metadata = !noted.any || now.trackId != noted.trackId;
    // A new entry of the same track: a seek, or the track started again.
    const bool seeked = have && !metadata && now.entry != noted.entry;
    // Recorded even when nothing is announced, so the next call compares with the latest state.
    noted = now;
    if (!status && !volume && !metadata && !seeked) return;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Added to what is there with |=, since an earlier change may still wait for the bus
        // thread.
        pending.status |= status;
        pending.volume |= volume;
        pending.metadata |= metadata;
        if (seeked) {
            pending.seeked = true;
            pending.seekedUs = micros(position, track.rate);
        }
    }
    wake();
}
