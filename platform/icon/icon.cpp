// icon: freedesktop desktop entries stand in for icons.
//
// The tool types of an entry are the string list under the key
// X-Tumbra-ToolTypes of its [Desktop Entry] group, one tool type per item:
//
//     [Desktop Entry]
//     Type=Application
//     Name=Tumbra
//     Exec=tumbra --desktop-entry %k %F
//     X-Tumbra-ToolTypes=WIDTH=800;HEIGHT=600;FULLSCREEN;
//
// Items are separated by ';' ("\;" is a literal semicolon); the usual
// escapes \s \n \t \r \\ apply. Other groups, localised variants of the key,
// comments and lines that are no "key=value" are skipped. A file that is
// missing, not a regular file, larger than maxEntryBytes or holding a NUL byte
// gives no icon. Not implemented: images, positions, writing icons back.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/icon/icon.h"
#include "platform/libraries/standins.h"

namespace {
constexpr UWORD diskMagic = 0xE310;
constexpr off_t maxEntryBytes = 1 << 20;
constexpr char toolTypesKey[] = "X-Tumbra-ToolTypes";

std::string entryPath(CONST_STRPTR name) {
    std::string path = dosNativePath(name);
    constexpr std::string_view suffix = ".desktop";
    if (path.size() < suffix.size() || path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
        path += suffix;
    return path;
}

std::string trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// A desktop-entry string list: ';'-separated, with escapes.
std::vector<std::string> splitList(const std::string& value) {
    std::vector<std::string> items;
    std::string item;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '\\' && i + 1 < value.size()) {
            char e = value[++i];
            switch (e) {
            case 's': item += ' '; break;
            case 'n': item += '\n'; break;
            case 't': item += '\t'; break;
            case 'r': item += '\r'; break;
            default: item += e; break;  // "\;", "\\" and anything else: the character itself
            }
        } else if (c == ';') {
            items.push_back(item);
            item.clear();
        } else {
            item += c;
        }
    }
    if (!item.empty()) items.push_back(item);
    std::erase_if(items, [](const std::string& s) { return s.empty(); });
    return items;
}

bool readToolTypes(const std::string& path, std::vector<std::string>* toolTypes) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maxEntryBytes) return false;
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::stringstream content;
    content << file.rdbuf();
    std::string text = content.str();
    if (text.find('\0') != std::string::npos) return false;

    std::istringstream lines(text);
    std::string line;
    bool inEntry = false, sawEntry = false;
    while (std::getline(lines, line)) {
        std::string trimmed = trim(line);
        if (trimmed.empty() || trimmed[0] == '#') continue;
        if (trimmed[0] == '[') {
            inEntry = trimmed == "[Desktop Entry]";
            sawEntry = sawEntry || inEntry;
            continue;
        }
        if (!inEntry) continue;
        size_t equals = trimmed.find('=');
        if (equals == std::string::npos) continue;
        if (trim(trimmed.substr(0, equals)) != toolTypesKey) continue;
        *toolTypes = splitList(trim(trimmed.substr(equals + 1)));  // the last one counts
    }
    return sawEntry;
}

bool sameName(const char* entry, size_t length, CONST_STRPTR name) {
    size_t nameLength = std::strlen(name);
    if (length != nameLength) return false;
    for (size_t i = 0; i < length; ++i) {
        char a = entry[i], b = name[i];
        if (a >= 'a' && a <= 'z') a = char(a - 'a' + 'A');
        if (b >= 'a' && b <= 'z') b = char(b - 'a' + 'A');
        if (a != b) return false;
    }
    return true;
}
}

bool iconStart() { return true; }
void iconStop() {}

// One block: the record, the null-terminated pointer array, then the texts.
DiskObject* GetDiskObject(CONST_STRPTR name) {
    if (!name || !*name) return nullptr;
    std::vector<std::string> toolTypes;
    if (!readToolTypes(entryPath(name), &toolTypes)) return nullptr;
    size_t bytes = sizeof(DiskObject) + (toolTypes.size() + 1) * sizeof(char*);
    for (const auto& t : toolTypes) bytes += t.size() + 1;
    auto block = static_cast<char*>(std::calloc(1, bytes));
    if (!block) return nullptr;
    auto object = reinterpret_cast<DiskObject*>(block);
    auto array = reinterpret_cast<char**>(block + sizeof(DiskObject));
    char* text = block + sizeof(DiskObject) + (toolTypes.size() + 1) * sizeof(char*);
    for (size_t i = 0; i < toolTypes.size(); ++i) {
        array[i] = text;
        std::memcpy(text, toolTypes[i].c_str(), toolTypes[i].size() + 1);
        text += toolTypes[i].size() + 1;
    }
    array[toolTypes.size()] = nullptr;
    object->do_Magic = diskMagic;
    object->do_Version = 1;
    object->do_ToolTypes = array;
    object->do_DefaultTool = nullptr;
    return object;
}

void FreeDiskObject(DiskObject* diskObject) { std::free(diskObject); }

// Names compare without regard to case, as tool types always have.
STRPTR FindToolType(char** toolTypeArray, CONST_STRPTR typeName) {
    if (!toolTypeArray || !typeName) return nullptr;
    for (char** entry = toolTypeArray; *entry; ++entry) {
        char* equals = std::strchr(*entry, '=');
        size_t length = equals ? size_t(equals - *entry) : std::strlen(*entry);
        if (sameName(*entry, length, typeName)) return equals ? equals + 1 : *entry + length;
    }
    return nullptr;
}
