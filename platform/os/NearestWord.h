#pragma once
// "Did you mean ...?": the known word nearest to a mistyped one, for the messages that refuse it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace os {

// The candidate nearest to `word` by edits (insert, delete, replace, swap of neighbours; letter
// case ignored), if one is near enough to be what was meant: within a third of the word's length,
// at least one edit. Ties go to the first candidate. Words over 64 bytes are not compared.
std::optional<std::string> nearestWord(std::string_view word, const std::vector<std::string_view>& candidates);

// " (did you mean X?)" when a candidate is near, else "".
std::string didYouMean(std::string_view word, const std::vector<std::string_view>& candidates);

// For a command line that was refused: " (did you mean --until-idle?)" for the first argument that
// looks like a long flag ("--name", "--name=value") and is none of `flags`, when one is near it.
std::string didYouMeanFlag(const std::vector<std::string_view>& arguments, const std::vector<std::string>& flags);

}  // namespace os
