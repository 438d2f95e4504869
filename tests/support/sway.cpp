// Starting sway for the tests and the tools run against it.
#include "tests/support/sway.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/support/wait.h"

namespace harness {

// Runs a headless sway in a temporary folder and drives it through command-line tools. start must
// succeed first, because it settles the user, the folders and the Wayland socket name that the
// other methods build on. command, type, views and screenshot go through tool, which runs one
// program as that user in a freshly built environment; startAsUser leaves its program running
// instead. programInPath gives the first executable match, or an empty string, and supplies the
// full path that Launch needs for args[0].
std::string programInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const fs::path candidate = fs::path(folder) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

std::string Sway::start() {
    for (const char* program : {"sway", "swaymsg"})
        if (programInPath(program).empty()) return std::string(program) + " is not installed";
    if (geteuid() == 0) user = 65534;  // sway will not run as root
    // The same number serves as group id below, matching Launch::user, which runs the child with
    // the gid of that number.
    const uid_t owner = user ? *user : geteuid();
    home = dir / "home";
    runtime = dir / "run";
    fs::create_directories(home);
    fs::create_directories(runtime);
    // The user reaches its own folders only; the test (root) reaches all.
    fs::permissions(dir.path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    for (const fs::path& p : {home, runtime})
        if (chown(p.c_str(), owner, gid_t(owner)) != 0) return "cannot hand " + p.string() + " to the test's user";
    fs::permissions(runtime, fs::perms::owner_all);
    const fs::path config = dir / "config";
    // Placing the output at 0,0 makes its pixels and sway's layout coordinates agree, which the
    // rectangles from views and the areas given to screenshot rely on.
    std::ofstream(config) << "xwayland disable\n"
                          << "output HEADLESS-1 resolution " << outputWidth << "x" << outputHeight << " position 0 0\n"
                          << "focus_on_window_activation focus\n";
    // The test may have written this as root, so sway's user reads it through the permission for
    // others.
    fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);

    Launch launch;
    launch.args = {programInPath("sway"), "-c", config.string()};
    // The headless backend and the pixman renderer need neither a screen nor a graphics card. The
    // unset variables keep sway from being pointed at a display or another sway that the test
    // itself runs under.
    launch.environment = {{"XDG_RUNTIME_DIR", runtime.string()}, {"HOME", home.string()},
                          {"WLR_BACKENDS", "headless"},          {"WLR_RENDERER", "pixman"},
                          {"WLR_LIBINPUT_NO_DEVICES", "1"},      {"DISPLAY", std::nullopt},
                          {"WAYLAND_DISPLAY", std::nullopt},     {"SWAYSOCK", std::nullopt}};
    launch.output = dir / "sway";
    launch.user = user;
    launch.ownGroup = true;
    compositor = harness::start(launch);
    const bool ready = waitUntil(
        [&] {
            if (!compositor.running()) return false;
            for (const auto& entry : fs::directory_iterator(runtime)) {
                const std::string name = entry.path().filename().string();
                // The lock file beside the socket starts with the same name, as in "wayland-1" and
                // "wayland-1.lock", and must not be taken for it.
                if (name.rfind("wayland-", 0) == 0 && entry.path().extension() != ".lock") socket = name;
            }
            // An empty list from views can also mean that swaymsg failed, so the nop command is
            // what proves that sway answers.
            return !socket.empty() && views().empty() && command("nop");
        },
        20);
    if (!ready) return "sway did not start: " + readFile(dir / "sway.err");
    return {};
}

Environment Sway::environment() const {
    std::string swaySocket;
    // The name of sway's IPC socket holds its process id, so it is looked up at each call; the
    // value stays empty until the socket exists.
    for (const auto& entry : fs::directory_iterator(runtime))
        if (entry.path().filename().string().rfind("sway-ipc.", 0) == 0) swaySocket = entry.path().string();
    return {{"XDG_RUNTIME_DIR", runtime.string()},
            {"HOME", home.string()},
            {"WAYLAND_DISPLAY", socket},
            {"SWAYSOCK", swaySocket},
            {"DISPLAY", std::nullopt},
            {"SDL_VIDEODRIVER", std::nullopt},
            {"TUMBRA_WINDOW_SYSTEM", std::nullopt},
            {"LP_NUM_THREADS", "1"}};
}

RunResult Sway::tool(const std::vector<std::string>& args, double seconds) const {
    Launch launch;
    launch.args = args;
    // args must hold at least the program's name, which is replaced here by its full path.
    launch.args[0] = programInPath(args[0]);
    launch.environment = environment();
    launch.user = user;
    return run(launch, seconds);
}

Child Sway::startAsUser(const std::vector<std::string>& args, const Environment& changes, const fs::path& stem) const {
    Launch launch;
    launch.args = args;
    launch.environment = environment();
    // Applied last, so the caller's changes win over the defaults; a nullopt unsets a variable.
    for (const auto& [name, value] : changes) launch.environment[name] = value;
    launch.output = stem;
    launch.user = user;
    launch.ownGroup = true;
    return harness::start(launch);
}

bool Sway::command(const std::string& swayCommand) const { return tool({"swaymsg", swayCommand}).status == 0; }

bool Sway::userCanRun(const std::string& program) const {
    // access checks with the real user id, so the question is asked in a child that has become
    // that user. A child that could not do so exits 100, which counts as no.
    const int status = runInChild([&] { return access(program.c_str(), X_OK) == 0 ? 0 : 1; }, user);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Sway::type(const std::vector<std::string>& args) const {
    // A pause first: sway gives the new virtual keyboard's keymap and the
    // focus to the window before the keys come.
    std::vector<std::string> words = {"wtype", "-s", "300"};
    words.insert(words.end(), args.begin(), args.end());
    return tool(words).status == 0;
}

std::vector<SwayView> Sway::views() const {
    const RunResult tree = tool({"swaymsg", "-r", "-t", "get_tree"});
    std::string json;
    // With the blanks gone the patterns below need not allow for layout. Blanks inside strings go
    // as well, so a window called "My Clip" is reported as "MyClip".
    for (char c : tree.out)
        if (c != ' ' && c != '\n') json += c;
    std::vector<SwayView> found;
    static const std::regex rect(R"re(,"rect":\{"x":(-?\d+),"y":(-?\d+),"width":(\d+),"height":(\d+)\})re");
    // The content inside the decorations, relative to the rectangle.
    static const std::regex content(R"re("window_rect":\{"x":(-?\d+),"y":(-?\d+),"width":(\d+),"height":(\d+)\})re");
    static const std::regex name(R"re("name":"([^"]*)")re");
    static const std::regex full(R"re("fullscreen_mode":(\d+))re");
    for (size_t at = json.find("\"app_id\":"); at != std::string::npos; at = json.find("\"app_id\":", at + 1)) {
        if (json.compare(at, 15, "\"app_id\":null,") == 0) continue;
        // The view's own keys: from its last ,"rect" before the app id.
        const size_t start = json.rfind(",\"rect\":{", at);
        if (start == std::string::npos) continue;
        // The extra 200 characters take in the app id and some of the keys after it; each search
        // below uses its first match in this piece.
        const std::string node = json.substr(start, at - start + 200);
        std::smatch m;
        SwayView v;
        if (std::regex_search(node, m, rect)) {
            v.x = std::stoi(m[1]);
            v.y = std::stoi(m[2]);
            v.width = std::stoi(m[3]);
            v.height = std::stoi(m[4]);
        }
        // A rectangle at 100,50 with content at 2,25 sized 796x573 gives a view at 102,75 of
        // 796x573. A content width of 0 keeps the outer rectangle.
        if (std::regex_search(node, m, content) && std::stoi(m[3]) > 0) {
            v.x += std::stoi(m[1]);
            v.y += std::stoi(m[2]);
            v.width = std::stoi(m[3]);
            v.height = std::stoi(m[4]);
        }
        if (std::regex_search(node, m, name)) v.name = m[1];
        if (std::regex_search(node, m, full)) v.fullScreen = m[1] != "0";
        // The text "app_id":" is 10 characters long, so the id starts there and runs up to the
        // next quote.
        const size_t value = at + 10;
        v.appId = json.substr(value, json.find('"', value) - value);
        found.push_back(v);
    }
    return found;
}

std::vector<uint32_t> Sway::screenshot(int x, int y, int width, int height) const {
    // grim takes the area as "10,20 300x200": position, blank, size.
    const std::string geometry = std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) + "x" +
                                 std::to_string(height);
    const RunResult shot = tool({"grim", "-t", "ppm", "-g", geometry, "-"});
    std::istringstream in(shot.out);
    std::string magic;
    int w = 0, h = 0, top = 0;
    in >> magic >> w >> h >> top;
    // Exactly one whitespace byte separates the header from the pixels. Skipping whitespace in
    // general could swallow pixel bytes that happen to have such values.
    in.get();
    // A picture of another size than asked for is refused, so callers can index the result by the
    // width they gave.
    if (shot.status != 0 || magic != "P6" || w != width || h != height || top != 255) return {};
    std::vector<uint32_t> pixels(size_t(w) * size_t(h));
    for (uint32_t& p : pixels) {
        unsigned char rgb[3];
        if (!in.read(reinterpret_cast<char*>(rgb), 3)) return {};
        // Packed as 0xRRGGBB with the top byte 0: the bytes 255, 128, 0 become 0xFF8000.
        p = uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
    }
    return pixels;
}

}  // namespace harness
