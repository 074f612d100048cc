#pragma once
// Virtual paths as FTP clients see them: "/"-rooted, "/"-separated, normalised.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantora::ftp {

/// Resolves a client-supplied `path` against the virtual folder `cwd` (itself normalised).
/// Absolute paths start at the virtual root. nullopt for a path that is refused: one holding a
/// NUL or a backslash, or whose ".." components would climb above the root.
std::optional<std::string> resolve_virtual(std::string_view cwd, std::string_view path);

/// The components of a normalised virtual path ("/" has none).
std::vector<std::string_view> split_virtual(std::string_view path);

/// "/a/b" → "/a"; "/a" → "/"; "/" → "/".
std::string parent_virtual(std::string_view path);

/// "/a/b" → "b"; "/" → "".
std::string_view name_virtual(std::string_view path);

}  // namespace vantora::ftp
