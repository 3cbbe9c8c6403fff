#pragma once
// Replacing a file's contents so that readers and a crash only ever see the old file or the new
// one, never a torn one, and a writer killed midway leaves nothing that stays.

#include <cstdint>
#include <filesystem>
#include <span>

namespace foundation {

// Writes `bytes` to an unnamed file in the target's folder, then names it aside (".name.XXXXXX")
// only for the final rename over `path`. While it has that name the file is locked, so a name left
// by a writer that died there is told from a live one and removed by the next write of that file.
// False, with an earlier file of that name as it was, when any step fails (a full disk).
bool replaceFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace foundation
