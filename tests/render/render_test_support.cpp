// Reading the one-object-a-line JSON that tumbra-render writes with --state,
// and what it draws on a terminal.
#include "render_test_support.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <thread>

// Walks the line once with a single index that the lambdas share. `{"a": [1, 2.5], "b": 3}` gives
// a the texts "1" and "2.5" and b the text "3". An empty object or an empty array gives false, and
// after a false return `fields` may still hold the keys read so far.
bool parseStateLine(const std::string& line, std::map<std::string, std::vector<std::string>>& fields) {
    fields.clear();
    size_t i = 0;
    auto skip = [&] {
        while (i < line.size() && line[i] == ' ') ++i;
    };
    // Takes the longest run of these characters and leaves `i` just past it. Only an empty run
    // fails; the order of the characters is not checked.
    auto number = [&](std::string& text) {
        size_t from = i;
        while (i < line.size() && std::strchr("+-0123456789.eE", line[i])) ++i;
        text = line.substr(from, i - from);
        return !text.empty();
    };
    skip();
    if (i >= line.size() || line[i++] != '{') return false;
    for (;;) {
        skip();
        if (i >= line.size() || line[i++] != '"') return false;
        size_t close = line.find('"', i);
        if (close == std::string::npos) return false;
        std::string key = line.substr(i, close - i);
        i = close + 1;
        skip();
        if (i >= line.size() || line[i++] != ':') return false;
        skip();
        // A key that comes twice gets its later values appended to the earlier ones.
        std::vector<std::string>& values = fields[key];
        std::string text;
        if (i < line.size() && line[i] == '[') {
            ++i;
            for (;;) {
                skip();
                if (!number(text)) return false;
                values.push_back(text);
                skip();
                if (i < line.size() && line[i] == ',') {
                    ++i;
                    continue;
                }
                if (i < line.size() && line[i] == ']') {
                    ++i;
                    break;
                }
                return false;
            }
        } else {
            if (!number(text)) return false;
            values.push_back(text);
        }
        skip();
        if (i < line.size() && line[i] == ',') {
            ++i;
            continue;
        }
        if (i < line.size() && line[i] == '}') {
            ++i;
            break;
        }
        return false;
    }
    skip();
    // Anything but spaces after the closing brace makes the line invalid.
    return i == line.size();
}

bool isProgressLine(const std::string& line) {
    // The percentage needs a digit before its final 0, so 10% and 100% match but 0% and 45% do
    // not.
    static const std::regex progress(R"(tumbra-render: [0-9]+0% \([0-9]+/[0-9]+ frames, [0-9.]+ fps, [0-9:-]+ left\))");
    return std::regex_match(line, progress);
}

std::string withoutProgress(const std::string& errors) {
    std::string kept;
    size_t from = 0;
    while (from < errors.size()) {
        size_t end = errors.find('\n', from);
        const std::string line = errors.substr(from, end == std::string::npos ? std::string::npos : end - from);
        // A last line without a newline is kept without one, so the text left over is unchanged
        // byte for byte.
        if (!isProgressLine(line)) kept += line + (end == std::string::npos ? "" : "\n");
        from = end == std::string::npos ? errors.size() : end + 1;
    }
    return kept;
}

DrawnInPlace runOnTerminal(Launch launch) {
    launch.terminal = true;
    DrawnInPlace drawn;
    Child child = harness::start(launch);
    while (child.running()) {
        drawn.shown += child.readTerminal();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Picks up what was drawn between the last read in the loop and the end of the program.
    drawn.shown += child.readTerminal();
    drawn.status = child.status;
    // The terminal turns each "\n" into "\r\n", so only the pieces that end
    // in an erase to the end of the row are lines drawn in place.
    const std::string erase = "\x1b[K";
    // Each piece runs from one "\r" to the next, or to the end. From "\r50%\x1b[K\r\n" come
    // "50%\x1b[K", kept as "50%", and "\n", dropped. Text before the first "\r" is in no piece.
    for (size_t at = drawn.shown.find('\r'); at != std::string::npos;) {
        const size_t next = drawn.shown.find('\r', at + 1);
        const std::string piece = drawn.shown.substr(at + 1, next == std::string::npos ? next : next - at - 1);
        // The strict comparison leaves out a piece that only erases the row.
        if (piece.size() > erase.size() && piece.compare(piece.size() - erase.size(), erase.size(), erase) == 0)
            drawn.lines.push_back(piece.substr(0, piece.size() - erase.size()));
        at = next;
    }
    return drawn;
}

size_t columnsOf(const std::string& line) {
    size_t columns = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so "é" (C3 A9) adds one
    // column.
    for (unsigned char c : line) columns += (c & 0xC0) != 0x80;
    return columns;
}
