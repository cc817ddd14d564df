// Why the software carrier's files cannot be written or read, in words for the user: the
// folder, and whether the disk is full, the folder read-only, not the user's own, a file in
// a folder's place, or the carrier's record damaged; each with what to do. The codes the
// provider interface reports for it are kErrorStorage with these words as LastErrorDetail().
#pragma once

#include <string>

namespace orvane::csp::software {

// A file in `folder` (the carrier's folder under the data folder) could not be created or
// written; err is the errno of the failure. The cause is told by err and by the nearest part
// of the folder's path that exists (its kind and its owner).
std::u16string StorageFaultText(const std::string& folder, int err);

// The carrier's record (its PIN verifier) at `file` cannot be used: damaged (readErr 0) or
// unreadable (readErr the errno, -1 when it is not a regular file).
std::u16string DamagedCarrierText(const std::string& file, int readErr);

}  // namespace orvane::csp::software
