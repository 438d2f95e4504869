// JSON lines of the scene state. std::to_chars gives the shortest text that
// reads back to the same value, for float as for double.
#include "render/state_log.h"

#include <charconv>

namespace {

// Every field must be written: a field added to SceneState changes its size
// and stops the build here until it is added below too.
static_assert(sizeof(SceneState) == 100, "write every SceneState field in formatStateLine");

void appendNumber(std::string& out, float value) {
    char text[32];
    auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

void appendNumber(std::string& out, double value) {
    char text[32];
    auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

void appendNumber(std::string& out, int64_t value) { out += std::to_string(value); }

template <typename Value>
void field(std::string& out, const char* name, Value value) {
    out += ",\"";
    out += name;
    out += "\":";
    appendNumber(out, value);
}

void bands(std::string& out, const char* name, const ULONG* values) {
    out += ",\"";
    out += name;
    out += "\":[";
    for (int i = 0; i < 3; ++i) {
        if (i) out += ',';
        appendNumber(out, int64_t(values[i]));
    }
    out += ']';
}

}  // namespace

std::string formatStateLine(int64_t frame, double time, const SceneState& s) {
    std::string out = "{\"frame\":" + std::to_string(frame);
    field(out, "time", time);
    field(out, "quitRequested", int64_t(s.quitRequested));
    field(out, "zoom", s.zoom);
    field(out, "tiltX", s.tiltX);
    field(out, "tiltZ", s.tiltZ);
    field(out, "showLogo", int64_t(s.showLogo));
    field(out, "autoSpin", int64_t(s.autoSpin));
    field(out, "dragging", int64_t(s.dragging));
    field(out, "lastMouseX", int64_t(s.lastMouseX));
    field(out, "lastMouseY", int64_t(s.lastMouseY));
    bands(out, "leftBands", s.leftBands);
    bands(out, "rightBands", s.rightBands);
    field(out, "levelPeak", int64_t(s.levelPeak));
    field(out, "spinSpeed", s.spinSpeed);
    field(out, "spinDirection", int64_t(s.spinDirection));
    field(out, "flipCooldown", int64_t(s.flipCooldown));
    field(out, "spinAngle", s.spinAngle);
    field(out, "phaseCounter", int64_t(s.phaseCounter));
    field(out, "colorPhase", int64_t(s.colorPhase));
    field(out, "boxRed", s.boxRed);
    field(out, "boxGreen", s.boxGreen);
    field(out, "boxBlue", s.boxBlue);
    out += "}\n";
    return out;
}
