/*
 * Scores candidates against a mistyped word by edit distance and words a hint from the closest.
 * Both hint functions rely on nearestWord, which bounds the length it compares and the distance it
 * accepts; without a near word they return an empty string, so a caller can append the result as
 * it is.
 */
#include "platform/os/NearestWord.h"

#include <algorithm>
#include <cctype>

namespace os {
namespace {

constexpr std::size_t longestCompared = 64;

char folded(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Optimal string alignment distance: Levenshtein with the swap of two neighbours as one edit.
std::size_t distance(std::string_view a, std::string_view b) {
  const std::size_t n = a.size(), m = b.size();
  // Three rows stand in for the full table: a row needs the one above it and, for a swap, the one
  // above that.
  std::vector<std::size_t> before(m + 1), previous(m + 1), current(m + 1);
  for (std::size_t j = 0; j <= m; ++j) previous[j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t cost = folded(a[i - 1]) == folded(b[j - 1]) ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
      // A swap costs 1 on top of the distance before both letters, so "teh" is 1 from "the", not
      // 2.
      if (i > 1 && j > 1 && folded(a[i - 1]) == folded(b[j - 2]) && folded(a[i - 2]) == folded(b[j - 1]))
        current[j] = std::min(current[j], before[j - 2] + 1);
    }
    // After both swaps `previous` is the row just filled, which is why the result is read from it,
    // and `current` is the oldest, free to overwrite.
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return previous[m];
}

}  // namespace

std::optional<std::string> nearestWord(std::string_view word, const std::vector<std::string_view>& candidates) {
  if (word.empty() || word.size() > longestCompared) return std::nullopt;
  const std::size_t allowed = std::max<std::size_t>(1, word.size() / 3);
  std::optional<std::string> best;
  // Starting one above the limit lets a single `<` both enforce it and keep the first of equals.
  std::size_t bestDistance = allowed + 1;
  for (const auto candidate : candidates) {
    if (candidate.size() > longestCompared) continue;
    const std::size_t d = distance(word, candidate);
    if (d < bestDistance) {
      bestDistance = d;
      best = std::string(candidate);
    }
  }
  return best;
}

std::string didYouMean(std::string_view word, const std::vector<std::string_view>& candidates) {
  const auto nearest = nearestWord(word, candidates);
  return nearest ? " (did you mean " + *nearest + "?)" : std::string();
}

std::string didYouMeanFlag(const std::vector<std::string_view>& arguments, const std::vector<std::string>& flags) {
  const std::vector<std::string_view> known(flags.begin(), flags.end());
  for (const auto argument : arguments) {
    if (argument == "--") break;
    if (!argument.starts_with("--")) continue;
    const auto name = argument.substr(0, argument.find('='));
    if (std::find(known.begin(), known.end(), name) != known.end()) continue;
    // Only the first unknown flag is tried, even when nothing is near it.
    return didYouMean(name, known);
  }
  return {};
}

}  // namespace os
