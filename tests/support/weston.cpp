// Starting weston for the tests, and reading back what it shows.
#include "tests/support/weston.h"

#include <regex>
#include <sstream>

#include "tests/support/media.h"
#include "tests/support/sway.h"
#include "tests/support/wait.h"

namespace harness {

// The runtime folder and `shots` must exist before the wait below, since its poll calls views(),
// which goes through tool() with both of them.
std::string Weston::start() {
    for (const char* program : {"weston", "weston-debug", "weston-screenshooter"})
        if (programInPath(program).empty()) return std::string(program) + " is not installed";
    runtime = dir / "run";
    fs::create_directories(runtime);
    fs::create_directories(dir / "shots");
    // This replaces the mode rather than adding to it, leaving 0700: the runtime folder is to be
    // open to its owner alone.
    fs::permissions(runtime, fs::perms::owner_all);
    Launch launch;
    launch.args = {programInPath("weston"),
                   "--backend=headless-backend.so",
                   "--use-pixman",
                   "--no-config",
                   "--debug",
                   "--idle-time=0",
                   "--socket=" + socket,
                   "--width=" + std::to_string(outputWidth),
                   "--height=" + std::to_string(outputHeight)};
    // The display variables are unset so that weston, itself a possible Wayland client, takes no
    // connection inherited from the test's session.
    launch.environment = {{"XDG_RUNTIME_DIR", runtime.string()},
                          {"HOME", dir.path.string()},
                          {"DISPLAY", std::nullopt},
                          {"WAYLAND_DISPLAY", std::nullopt},
                          {"WAYLAND_SOCKET", std::nullopt}};
    launch.output = dir / "weston";
    launch.ownGroup = true;
    compositor = harness::start(launch);
    // The socket appears before the shell has drawn, so its existence is not enough: a view in the
    // background layer shows that the shell is up too.
    const bool ready = waitUntil(
        [&] {
            // Checked first, so that weston-debug is not run while there is no server to connect
            // to.
            if (!compositor.running() || !fs::exists(runtime / socket)) return false;
            for (const WestonView& v : views())
                if (v.layer == westonBackgroundLayer) return true;
            return false;
        },
        20);
    if (!ready) return "weston did not start: " + readFile(dir / "weston.err");
    return {};
}

Environment Weston::environment() const {
    return {{"XDG_RUNTIME_DIR", runtime.string()},
            {"WAYLAND_DISPLAY", socket},
            {"DISPLAY", std::nullopt},
            {"SDL_VIDEODRIVER", std::nullopt},
            {"TUMBRA_WINDOW_SYSTEM", std::nullopt},
            {"LP_NUM_THREADS", "1"}};
}

RunResult Weston::tool(const std::vector<std::string>& args, double seconds) const {
    Launch launch;
    launch.args = args;
    // `args` needs at least the program's name, which is swapped for its full path here.
    launch.args[0] = programInPath(args[0]);
    launch.environment = environment();
    // The working folder is where screenshot() looks for the picture afterwards.
    launch.workingFolder = dir / "shots";
    return run(launch, seconds);
}

Child Weston::startProgram(const std::vector<std::string>& args, const fs::path& stem) const {
    Launch launch;
    launch.args = args;
    launch.environment = environment();
    launch.output = stem;
    launch.ownGroup = true;
    return harness::start(launch);
}

std::vector<WestonView> Weston::views() const {
    // The scene graph is printed once, and weston-debug ends.
    const RunResult graph = tool({"weston-debug", "scene-graph"});
    // The three patterns tell the levels of the printout apart by indentation: a layer has none, a
    // view one tab, a view's position two.
    static const std::regex layer(R"re(^Layer \d+ \(pos 0x([0-9a-f]+)\):)re");
    // The description is matched greedily up to the last ", 0x...):", so a window title with
    // commas in it stays whole.
    static const std::regex view(R"re(^\tView \d+ \(role ([^,]+), PID \d+, surface ID \d+, (.*), 0x[0-9a-f]+\):)re");
    static const std::regex position(R"re(^\t\tposition: \((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\))re");
    std::vector<WestonView> found;
    // A layer's line comes before those of its views, so its position is carried over to each view
    // until the next layer.
    uint32_t at = 0;
    std::istringstream lines(graph.out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, layer)) {
            at = uint32_t(std::stoul(m[1], nullptr, 16));
        } else if (std::regex_search(line, m, view)) {
            found.push_back({m[1], m[2], at});
        } else if (!found.empty() && std::regex_search(line, m, position)) {
            // A position line belongs to the view read last. It gives two corners, so "(10, 20) ->
            // (110, 70)" becomes x 10, y 20, width 100, height 50.
            WestonView& v = found.back();
            v.x = std::stoi(m[1]);
            v.y = std::stoi(m[2]);
            v.width = std::stoi(m[3]) - v.x;
            v.height = std::stoi(m[4]) - v.y;
        }
    }
    return found;
}

std::vector<uint32_t> Weston::screenshot(int x, int y, int width, int height) const {
    const fs::path shots = dir / "shots";
    // The folder is emptied first, so that a PNG found afterwards is from this run and its file
    // name need not be known.
    for (const auto& entry : fs::directory_iterator(shots)) fs::remove(entry.path());
    if (tool({"weston-screenshooter"}).status != 0) return {};
    Picture picture;
    for (const auto& entry : fs::directory_iterator(shots))
        if (entry.path().extension() == ".png" && !readPng(entry.path(), picture)) return {};
    // A rectangle reaching outside the picture is refused, not clipped: on 1024 pixels, x 1000
    // with width 100 ends at 1100 and gives an empty result.
    if (x < 0 || y < 0 || x + width > picture.width || y + height > picture.height) return {};
    std::vector<uint32_t> pixels;
    for (int row = y; row < y + height; ++row)
        for (int column = x; column < x + width; ++column) {
            const uint8_t* p = picture.at(column, row);
            // Bytes 0x12, 0x34, 0x56 become 0x123456.
            pixels.push_back(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
        }
    return pixels;
}

}  // namespace harness
