// Reading the one-object-a-line JSON that tumbra-render writes with --state.
#include "render_test_support.h"

#include <cstdlib>
#include <cstring>

bool parseStateLine(const std::string& line, std::map<std::string, std::vector<std::string>>& fields) {
    fields.clear();
    size_t i = 0;
    auto skip = [&] {
        while (i < line.size() && line[i] == ' ') ++i;
    };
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
    return i == line.size();
}
