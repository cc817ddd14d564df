// Questions orvane-tool asks on its terminal (/dev/tty, whatever the standard streams are
// redirected to): the carrier PIN without echo, the SMS code.
#pragma once

#include <cstddef>
#include <string>

namespace orvane::tool {

// The longest answer taken; a longer line is no answer (no PIN or code is that long).
inline constexpr std::size_t kMaxTerminalAnswer = 255;

// Writes the question and reads one line into `answer`, without its end of line. With
// `hidden` the terminal does not echo what is typed, and its settings come back on every way
// out: the answer, the end of input, a read error, and a signal that ends the program
// (Ctrl+C, Ctrl+\, SIGTERM, SIGHUP). The line is read past any stdio buffer into room reserved
// beforehand, so that no copy of a secret is left behind in released memory. False without a
// terminal, at the end of input, on a read error or an overlong line; `answer` is then empty.
bool AskOnTerminal(const std::string& question, bool hidden, std::string& answer);

}  // namespace orvane::tool
