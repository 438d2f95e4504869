// The tests' own PulseAudio, started in the foreground under the test so
// that it ends with it, and asked through pactl as a user would.
#include "tests/support/sound_server.h"

#include <fstream>

#include "tests/support/files.h"
#include "tests/support/trace.h"
#include "tests/support/wait.h"

namespace harness {

namespace {

// Starts a private PulseAudio from a script it writes and learns the server's state by parsing
// pactl's text. start must come first, since it sets the folder and the client environment that
// pactl uses. recordedSource and streamProperty ask through pactl, where a failed call arrives as
// empty text. Short listings are split at tabs by fields, which keeps empty fields, so that a
// column's position stays fixed.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> f;
    for (size_t at = 0;;) {
        const size_t tab = line.find('\t', at);
        f.push_back(line.substr(at, tab - at));
        if (tab == std::string::npos) return f;
        at = tab + 1;
    }
}

}  // namespace

bool SoundServer::start(const fs::path& folder) {
    dir = folder;
    for (const char* sub : {"run", "home"}) {
        fs::create_directories(dir / sub);
        fs::permissions(dir / sub, fs::perms::owner_all);
    }
    const fs::path script = dir / "server.pa";
    // The unnamed stream is closed at the end of this statement, so the script is complete on disk
    // before the server reads it.
    std::ofstream(script) << "load-module module-native-protocol-unix\n"
                             "load-module module-null-sink sink_name=first rate=44100 channels=2 "
                             "sink_properties=device.description=First\n"
                             "load-module module-null-sink sink_name=desktop rate=44100 channels=2 "
                             "sink_properties=device.description=Desktop\n"
                             "set-default-sink desktop\n";
    const fs::path socket = dir / "run/pulse/native";
    // The nullopt entries unset what the test's own environment may hold; an inherited PULSE_SINK,
    // for one, would send streams past the default sink.
    clients = {{"PULSE_RUNTIME_PATH", (dir / "run/pulse").string()},
               {"PULSE_SERVER", "unix:" + socket.string()},
               {"HOME", (dir / "home").string()},
               {"SDL_AUDIODRIVER", "pulseaudio"},
               {"PULSE_SINK", std::nullopt},
               {"PULSE_SOURCE", std::nullopt},
               {"PULSE_LATENCY_MSEC", std::nullopt},
               {"PULSE_PROP", std::nullopt},
               {"PULSE_PROP_application.icon_name", std::nullopt},
               {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
    Environment server = clients;
    server["XDG_RUNTIME_DIR"] = (dir / "run").string();
    // Launch does no PATH search for args[0], so env finds the server. An idle time of -1 keeps it
    // running while no client is connected.
    process = harness::start({"/usr/bin/env", "pulseaudio", "-n", "-F", script.string(), "--daemonize=no",
                              "--exit-idle-time=-1", "--use-pid-file=no", "--log-target=stderr"},
                             server, dir / "server");
    // The wait ends when the socket appears or when the server dies; the second running() tells
    // the two apart.
    return waitUntil([&] { return fs::exists(socket) || !process.running(); }, 20) && process.running();
}

std::string SoundServer::pactl(const std::vector<std::string>& words) const {
    std::vector<std::string> args{"/usr/bin/env", "pactl"};
    args.insert(args.end(), words.begin(), words.end());
    // Each call writes the same pactl.out, so calls on one server must not overlap. A time-out
    // gives -1 and thus an empty answer too.
    if (harness::run(args, clients, dir / "pactl", 20) != 0) return {};
    return harness::readFile(dir / "pactl.out");
}

std::string SoundServer::recordedSource() const {
    const std::vector<std::string> outputs = harness::lines(pactl({"list", "short", "source-outputs"}));
    // The second column of a source output is the index of the source it reads, matched below with
    // the first column of the sources: output "5, 1, ..." and source "1, desktop.monitor, ..."
    // give "desktop.monitor".
    if (outputs.size() != 1 || fields(outputs[0]).size() < 2) return {};
    for (const std::string& source : harness::lines(pactl({"list", "short", "sources"}))) {
        const std::vector<std::string> f = fields(source);
        if (f.size() >= 2 && f[0] == fields(outputs[0])[1]) return f[1];
    }
    return {};
}

std::vector<std::string> SoundServer::streamProperty(const std::string& key) const {
    std::vector<std::string> values;
    const std::string lead = key + " = \"";
    for (const std::string& line : harness::lines(pactl({"list", "sink-inputs"}))) {
        const size_t at = line.find(lead);
        if (at == std::string::npos || line.find_first_not_of(" \t") != at || line.back() != '"') continue;
        values.push_back(line.substr(at + lead.size(), line.size() - at - lead.size() - 1));
    }
    return values;
}

}  // namespace harness
