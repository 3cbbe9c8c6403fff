#pragma once
// Shell completion for the device tool, made from its command line as the table's rows built it:
// every command, subcommand and flag CLI11 holds, and the fixed values the rows name for an
// argument or an option (Completions), so that a row added later is completed as it is.

#include <CLI/CLI.hpp>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace devicetool::completion {

// What the rows know of the values their arguments and options take, beyond CLI11's own view.
class Completions {
 public:
  // The only words the option takes (an action, "on|off"); the rows check them themselves.
  void values(const CLI::Option* option, std::vector<std::string> words) { values_[option] = std::move(words); }
  // The option names a directory.
  void directory(const CLI::Option* option) { directories_.push_back(option); }

  const std::vector<std::string>* valuesOf(const CLI::Option* option) const;
  bool isDirectory(const CLI::Option* option) const;

 private:
  std::map<const CLI::Option*, std::vector<std::string>> values_;
  std::vector<const CLI::Option*> directories_;
};

inline constexpr std::string_view shells[] = {"bash", "zsh"};

// The completion script for `shell` (one of `shells`) of the program `app` describes, once its
// commands are all added. It defines _NAME (NAME: the program's file name, '-' as '_') and
// registers it for NAME: `source <(liftwright-device completion bash)`. Throws std::invalid_argument
// for a word a shell could not take as it is (a row's name with a space or a quote).
std::string script(std::string_view shell, const CLI::App& app, const Completions& completions);

}  // namespace devicetool::completion
