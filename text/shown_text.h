// Outside text on a terminal or in a log: file names, playlist entries, tags
// and device names are data, never control. Every message of the three
// programs that carries such text passes it through one of these first.
//
// - shownName: a name that stands bare in a message ("tumbra-player: NAME: ...").
//   Clean names come back as they are; a name with a control character, a C1
//   control, a bidirectional override or bytes that are not UTF-8 comes back in
//   bash's $'...' form, as `ls` quotes it on a terminal, so that it cannot move
//   the cursor, set the title or reach the clipboard, and pasting it into a
//   shell gives back the exact bytes.
// - quotedName: the same for a name a message puts in quotes ("cannot read
//   'NAME'"): a clean name gets the quotes, an unclean one the $'...' form.
// - terminalText: free text shown as it reads (a status line, a tag): every
//   character the two above would escape becomes '?', as `ls -q` shows it.
//
// No message echoes more than shownTextLimit bytes of any input: longer text
// is cut on a character boundary and marked with "…" after the quoted part, so
// what is shown is still unambiguous as far as it goes.
//
// displayColumns and cutToColumns measure text already made safe by one of the
// above in terminal columns: East Asian wide characters and emoji take two,
// combining marks and zero-width characters none, everything else one. The
// table is the Unicode ranges a terminal commonly draws so, not the whole of
// wcwidth(); a rare character may be one column off, never more.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

inline constexpr std::size_t shownTextLimit = 256;

std::string shownName(std::string_view name, std::size_t limit = shownTextLimit);
std::string quotedName(std::string_view name, std::size_t limit = shownTextLimit);
std::string terminalText(std::string_view text, std::size_t limit = shownTextLimit);

// True when shownName would give the name back unchanged (and uncut).
bool isCleanText(std::string_view text);

std::size_t displayColumns(std::string_view text);
// The longest start of `text` that fits in `columns`, cut between characters.
std::string_view cutToColumns(std::string_view text, std::size_t columns);

}  // namespace text
