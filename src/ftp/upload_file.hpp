#pragma once
// The file an upload writes: a hidden file beside the target, which keeps its earlier content (or
// stays absent) until the whole upload is published under its name through files::publish_file.
// While the bytes arrive a thread of the upload's own starts their write-back and flushes them,
// so the final fsync has little left to wait for. Every function may block (file-system work).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "ftp/storage.hpp"
#include "runtime/result.hpp"

namespace vantora::ftp {

/// Names of unfinished uploads start with this; no listing shows them and no client path may
/// name them.
inline constexpr std::string_view k_upload_prefix = ".vantora-upload-";

/// Where an upload is to be published.
struct UploadTarget {
    std::filesystem::path real;  // checked by the storage to lie inside its root
    std::string path;            // the virtual path the client sees
    /// Publishing never replaces a file: it takes the first of `real`, `real.1`, `real.2`, ...
    /// from `first_free` on that is not taken then (the virtual path follows); otherwise it goes
    /// over `real`.
    bool unique = false;
    /// The unique name free when the upload began (0: `real` itself, n: `real.n`): the one
    /// reported until publishing, and the first publishing tries.
    int first_free = 0;
};

/// The n-th unique name made from `base`: `base` itself for 0, else `base.n`.
std::string unique_name(const std::string& base, int n);

/// Creates the hidden file in the folder of `target.real`, holding first the `keep` bytes at
/// the start of `earlier` (a descriptor open for reading; the content an APPE or a REST+STOR
/// goes on from, none when `keep` is 0). Errors: file_exists when no hidden name was free, else
/// the error of the open or the copy; nothing is left behind then.
Result<std::unique_ptr<Upload>, std::error_code> create_upload_file(UploadTarget target,
                                                                    int earlier,
                                                                    std::uint64_t keep);

}  // namespace vantora::ftp
