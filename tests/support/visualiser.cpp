/*
 * Builds the environment changes for a visualiser drawing offscreen; a nullopt entry unsets its
 * variable, so no display inherited from the test reaches it.
 */
#include "tests/support/visualiser.h"

namespace harness {

Environment offscreenVisualiser(const fs::path& runtimeDir, const fs::path& trace, std::optional<std::string> faults) {
    return {{"XDG_RUNTIME_DIR", runtimeDir.string()},
            {"SDL_VIDEODRIVER", "offscreen"},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"TUMBRA_TRACE", trace.string()},
            {"TUMBRA_FAULTS", std::move(faults)}};
}

}  // namespace harness
