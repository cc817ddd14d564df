// Keeping the process's memory to itself. The programs hold carrier PINs, SMS codes and access
// tokens in memory while they run; a core dump, or another program of the same user reading
// the process's memory, would carry them off.
#pragma once

namespace orvane::platform {

// Turns core dumps off for this process and its children and refuses other processes of the
// user a look into its memory. Called first thing by every program that may hold a secret
// (the wizard, orvane-tool, the PKCS#11 host), before anything is read or any thread starts.
// Best effort: a system that refuses leaves the process as it was.
void ProtectProcessMemory();

}  // namespace orvane::platform
