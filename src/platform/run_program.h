// Runs another program (an argument list, no shell) and returns what it wrote to its standard
// output, within a time limit; none when it cannot be started, fails or runs out of time (it
// is then killed). Its standard error goes to the program's own.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace orvane::platform {

std::optional<std::string> RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                                      std::size_t maxOutput = 1 << 20);

}  // namespace orvane::platform
