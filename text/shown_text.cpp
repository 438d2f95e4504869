// Names and text from outside, made safe to print: see shown_text.h.
#include "text/shown_text.h"

#include <cstdint>
#include <iterator>

namespace text {
namespace {

// One character of the input: its bytes, and whether it is a well-formed
// UTF-8 sequence (a lone byte otherwise).
struct Piece {
    // Bytes to step over. It is 1 for every invalid piece, so a scan that adds it moves on through
    // malformed input and ends.
    std::size_t length;
    bool valid;
    // The decoded code point, or for an invalid piece just the lead byte, so it means a character
    // only when `valid` is set.
    uint32_t code;
};

// Needs `at` below `s.size()`, because the lead byte is read unchecked; the loops that call this
// test that first.
Piece nextPiece(std::string_view s, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {1, true, lead};
    std::size_t length = 0;
    uint32_t code = 0, least = 0;
    // C0 and C1 could only begin overlong forms, so two-byte leads start at C2. `least` is the
    // smallest code that needs this length: E0 80 AF decodes to 0x2F, below 0x800, and is refused
    // further down.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, code = lead & 0x1Fu, least = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, code = lead & 0x0Fu, least = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, code = lead & 0x07u, least = 0x10000;
    else return {1, false, lead};
    // A sequence the text ends within gives up only its lead byte; the bytes after it are then
    // judged one at a time.
    if (at + length > s.size()) return {1, false, lead};
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        // Only the lead is given up here, so a good character after it survives: E2 41 gives one
        // bad byte, then 'A'.
        if ((next & 0xC0u) != 0x80u) return {1, false, lead};
        // Each continuation byte adds six bits: C3 A9 starts as 3, then (3 << 6) | 0x29 gives
        // 0xE9.
        code = (code << 6) | (next & 0x3Fu);
    }
    // Overlong forms, surrogates and code points past Unicode's end are not
    // UTF-8, whatever a lenient decoder makes of them.
    if (code < least || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return {1, false, lead};
    return {length, true, code};
}

// Characters that steer a terminal or reorder what it shows: C0 and C1
// controls, DEL, the line and paragraph separators and the bidirectional
// embeddings, overrides and isolates.
bool steers(uint32_t code) {
    // The test is on decoded codes, so it catches C1 controls written as two bytes, such as C2 9B.
    // A raw 9B byte is no valid lead and counts as invalid instead.
    return code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029 ||
           (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

bool unsafe(const Piece& piece) { return !piece.valid || steers(piece.code); }

// How many bytes of `s` fit in `limit` without splitting a character.
std::size_t cutAt(std::string_view s, std::size_t limit) {
    if (s.size() <= limit) return s.size();
    std::size_t at = 0;
    while (at < s.size()) {
        const Piece piece = nextPiece(s, at);
        // With limit 2, "aé" (three bytes) stops at 1, since é would reach 3. A limit smaller than
        // the first character gives 0.
        if (at + piece.length > limit) break;
        at += piece.length;
    }
    return at;
}

// Always three digits, the most bash reads after the backslash, so a digit that follows in the
// name stays text: ESC before "7" becomes \0337.
void appendOctal(std::string& out, unsigned char byte) {
    out += '\\';
    out += char('0' + ((byte >> 6) & 7));
    out += char('0' + ((byte >> 3) & 7));
    out += char('0' + (byte & 7));
}

void appendHex(std::string& out, uint32_t code) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(code >> shift) & 0xFu];
}

// bash's $'...': what it reads back is the exact bytes.
std::string dollarQuoted(std::string_view s) {
    std::string out = "$'";
    for (std::size_t at = 0; at < s.size();) {
        const Piece piece = nextPiece(s, at);
        const unsigned char lead = static_cast<unsigned char>(s[at]);
        if (!piece.valid) appendOctal(out, lead);
        else if (steers(piece.code)) {
            switch (piece.code) {
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\v': out += "\\v"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                // Below 0x80 the character is a single byte, so `lead` is the whole of it.
                if (piece.code < 0x80) appendOctal(out, lead);
                else appendHex(out, piece.code);
            }
        } else if (lead == '\'' || lead == '\\') {
            // Either character bare would end the quoting or start an escape. Testing `lead` is
            // enough, because multi-byte characters begin at C2 or above.
            out += '\\';
            out += char(lead);
        } else out.append(s.substr(at, piece.length));
        at += piece.length;
    }
    out += '\'';
    return out;
}

// clang-format off
struct Range {
    // Both ends belong to the range.
    uint32_t first, last;
};
constexpr Range zeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF},
    {0xE0100, 0xE01EF},
};
constexpr Range doubleWidth[] = {
    {0x1100, 0x115F}, {0x231A, 0x231B}, {0x2329, 0x232A}, {0x23E9, 0x23EC}, {0x25FD, 0x25FE},
    {0x2614, 0x2615}, {0x2648, 0x2653}, {0x26AA, 0x26AB}, {0x26BD, 0x26BE}, {0x26F5, 0x26F5},
    {0x2705, 0x2705}, {0x270A, 0x270B}, {0x2728, 0x2728}, {0x274C, 0x274C}, {0x2753, 0x2757},
    {0x2795, 0x2797}, {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2E80, 0x303E}, {0x3041, 0x33FF},
    {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xA000, 0xA4CF}, {0xA960, 0xA97F}, {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF}, {0xFE10, 0xFE19}, {0xFE30, 0xFE6F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6},
    {0x16FE0, 0x18CFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E},
    {0x1F191, 0x1F19A}, {0x1F200, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB},
    {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x3FFFD},
};
// clang-format on

bool within(const Range* table, std::size_t count, uint32_t code) {
    // A plain scan, so the tables need not be kept sorted.
    for (std::size_t i = 0; i < count; ++i)
        if (code >= table[i].first && code <= table[i].last) return true;
    return false;
}

std::size_t columnsOf(const Piece& piece) {
    // 0x300 is where the first zero-width range starts; a range added below it would never be
    // looked up. An invalid byte takes one column, like the '?' `terminalText` puts in its place.
    if (!piece.valid || piece.code < 0x300) return 1;
    if (within(zeroWidth, std::size(zeroWidth), piece.code)) return 0;
    if (within(doubleWidth, std::size(doubleWidth), piece.code)) return 2;
    return 1;
}

std::string withCutMark(std::string shown, bool cut) {
    // The mark comes on top of the byte limit, as do quotes and escapes, so a result can be longer
    // than `limit`.
    if (cut) shown += "…";
    return shown;
}

}  // namespace

bool isCleanText(std::string_view s) {
    for (std::size_t at = 0; at < s.size();) {
        const Piece piece = nextPiece(s, at);
        if (unsafe(piece)) return false;
        at += piece.length;
    }
    return true;
}

std::size_t displayColumns(std::string_view s) {
    std::size_t columns = 0;
    for (std::size_t at = 0; at < s.size();) {
        const Piece piece = nextPiece(s, at);
        columns += columnsOf(piece);
        at += piece.length;
    }
    return columns;
}

std::string_view cutToColumns(std::string_view s, std::size_t columns) {
    std::size_t used = 0, at = 0;
    while (at < s.size()) {
        const Piece piece = nextPiece(s, at);
        const std::size_t width = columnsOf(piece);
        // A wide character is not halved: two of them in 3 columns leave one, using 2. Zero-width
        // pieces add nothing and so never stop the loop.
        if (used + width > columns) break;
        used += width;
        at += piece.length;
    }
    // Marks that combine with the last character kept stay with it.
    while (at < s.size()) {
        const Piece piece = nextPiece(s, at);
        if (columnsOf(piece) != 0) break;
        at += piece.length;
    }
    // A view into the caller's text, valid only as long as that text is.
    return s.substr(0, at);
}

std::string shownName(std::string_view name, std::size_t limit) {
    // The cut comes first, so an unsafe character beyond the limit does not cause quoting.
    const std::string_view kept = name.substr(0, cutAt(name, limit));
    const bool cut = kept.size() < name.size();
    // A clean name that itself starts like a quoted one is quoted, so that
    // what is shown always reads one way.
    if (isCleanText(kept) && !kept.starts_with("$'") && !kept.starts_with('\''))
        return withCutMark(std::string(kept), cut);
    // Passing `kept.size()` as the limit stops `quotedName` from cutting again, so the mark is
    // added once, here.
    return withCutMark(quotedName(kept, kept.size()), cut);
}

std::string quotedName(std::string_view name, std::size_t limit) {
    const std::string_view kept = name.substr(0, cutAt(name, limit));
    const bool cut = kept.size() < name.size();
    if (!isCleanText(kept)) return withCutMark(dollarQuoted(kept), cut);
    if (kept.find('\'') == std::string_view::npos) return withCutMark("'" + std::string(kept) + "'", cut);
    // These four keep a meaning inside double quotes. Thus it's becomes "it's", while it's $5
    // falls through to $'it\'s $5'.
    if (kept.find_first_of("\"$`\\") == std::string_view::npos)
        return withCutMark("\"" + std::string(kept) + "\"", cut);
    return withCutMark(dollarQuoted(kept), cut);
}

std::string terminalText(std::string_view s, std::size_t limit) {
    const std::string_view kept = s.substr(0, cutAt(s, limit));
    std::string out;
    // Enough for the text before the mark, since a '?' replaces at least one byte.
    out.reserve(kept.size());
    for (std::size_t at = 0; at < kept.size();) {
        const Piece piece = nextPiece(kept, at);
        // One '?' per piece, so a run of malformed bytes shows one for each byte, but a two-byte
        // control shows just one.
        if (unsafe(piece)) out += '?';
        else out.append(kept.substr(at, piece.length));
        at += piece.length;
    }
    return withCutMark(std::move(out), kept.size() < s.size());
}

}  // namespace text
