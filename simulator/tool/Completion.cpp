/*
 * Writes a bash or zsh completion script for a CLI11 program from its commands and options.
 * collect() walks the App tree into a Grammar of flat nodes and value options, valuePatterns()
 * groups those options by what completes their value, and bashScript() or zshScript() prints a
 * shell function from both. That function replays the words before the cursor to find the current
 * command and the number of positional arguments, then offers what fits there. Both scripts share
 * writeWalk() and writePositional(), whose zsh flag picks the syntax.
 */
#include "simulator/tool/Completion.h"

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace devicetool::completion {
namespace {

// One command or subcommand, by its words from the program's ("" for the program itself).
struct Node {
  // The words are joined by single spaces, as in "app start". The script builds its $node the same
  // way, and the two must be equal for a node's branch to be taken.
  std::string path;
  std::vector<std::pair<std::string, std::string>> children;  // name, help
  std::vector<std::string> flags;
  std::vector<std::string> values;  // of its first positional argument
  // When false, the words are offered only while no positional argument stands before the cursor.
  bool repeats = false;             // that argument takes many words
  bool directories = false;         // that argument is a directory
};

// An option that takes a value: the words that follow it are its value, not a command.
struct ValueOption {
  // Carries its own double quotes, because it is printed into a case pattern unchanged: the quoted
  // part is literal, a * in front of it is not.
  std::string pattern;  // "render/--out"; "*/--device" for the program's own, taken after any command
  std::vector<std::string> values;
  bool directory = false;
};

struct Grammar {
  std::string program, function;
  std::vector<Node> nodes;
  std::vector<ValueOption> valueOptions;
};

// Words go into the script unquoted and in case patterns: a row's name must not need quoting.
const std::string& plainWord(const std::string& word) {
  // The set has no space, quote, colon, *, | or $, so a checked word neither splits nor changes a
  // pattern, and a command's name cannot hold the colon that zshDescribed() uses as separator. An
  // empty word is refused as well, and the throw means that no script is made.
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_-.,+@/").find(c) != std::string_view::npos;
  });
  if (!plain) throw std::invalid_argument("a word completion cannot offer as it is: '" + word + "'");
  return word;
}

// CLI11 gives the names without their dashes, which are put back here, long names first.
std::vector<std::string> namesOf(const CLI::Option& option) {
  std::vector<std::string> names;
  for (const auto& name : option.get_lnames()) names.push_back(plainWord("--" + name));
  for (const auto& name : option.get_snames()) names.push_back(plainWord("-" + name));
  return names;
}

// Adds a node for app and then, by recursion, for the commands below it, parents first.
// `inherited` holds the program's flags that a subcommand takes as well; the call for the program
// itself passes none.
void collect(const CLI::App& app, const std::string& path, const Completions& completions,
             const std::vector<std::string>& inherited, Grammar& grammar) {
  Node node{.path = path};
  node.flags = inherited;
  for (const CLI::Option* option : app.get_options()) {
    const auto* values = completions.valuesOf(option);
    if (!option->nonpositional()) {
      // Once a positional has brought words or directories, later ones no longer change these
      // fields.
      if (node.values.empty() && !node.directories) {
        if (values) node.values = *values;
        node.repeats = option->get_items_expected_max() > 1;
        node.directories = completions.isDirectory(option);
      }
      continue;
    }
    for (const auto& name : namesOf(*option)) {
      node.flags.push_back(name);
      if (option->get_items_expected_max() > 0) {  // a flag takes none
        // For path "render" and --out the pattern is "render/--out", quotes included. For the
        // program itself the * stays outside the quotes, so that --device matches after any
        // command.
        std::string pattern = path.empty() ? "*\"/" : "\"" + path + "/";
        pattern.append(name).append("\"");
        grammar.valueOptions.push_back(
            {std::move(pattern), values ? *values : std::vector<std::string>(), completions.isDirectory(option)});
      }
    }
  }
  for (const auto& word : node.values) plainWord(word);
  // The program's own options are taken after any command (its callbacks fall through), but for
  // its help and version.
  std::vector<std::string> passed = inherited;
  if (path.empty())
    for (const CLI::Option* option : app.get_options())
      if (option->nonpositional() && option != app.get_help_ptr() && option != app.get_version_ptr())
        for (const auto& name : namesOf(*option)) passed.push_back(name);

  // The filter lets every subcommand through; called without an argument, CLI11 would give only
  // those parsed in this run.
  const auto subcommands = app.get_subcommands([](const CLI::App*) { return true; });
  for (const CLI::App* sub : subcommands)
    node.children.emplace_back(plainWord(sub->get_name()), sub->get_description());
  // The node is moved away here, so its children have to be filled in before; the recursion adds
  // nodes of its own.
  grammar.nodes.push_back(std::move(node));
  for (const CLI::App* sub : subcommands)
    collect(*sub, path.empty() ? sub->get_name() : path + " " + sub->get_name(), completions, passed, grammar);
}

Grammar grammarOf(const CLI::App& app, const Completions& completions) {
  Grammar grammar;
  // As it was called, without its folder: a shell finds the completion by the command's last part.
  grammar.program = plainWord(std::filesystem::path(app.get_name()).filename().string());
  // A program called as /opt/device-tool has the program name "device-tool" and the function
  // "_device_tool".
  grammar.function = "_" + grammar.program;
  std::replace(grammar.function.begin(), grammar.function.end(), '-', '_');
  collect(app, "", completions, {}, grammar);
  return grammar;
}

std::string joined(const std::vector<std::string>& words, const char* separator = " ") {
  std::string text;
  for (const auto& word : words) text += (text.empty() ? "" : separator) + word;
  return text;
}

// The patterns of the value options, split by what completes their value.
struct ValuePatterns {
  std::vector<std::pair<std::string, std::string>> listed;  // pattern, words
  // Each is a list of alternatives joined by |, enough for one case branch. An empty list must not
  // be printed, so the writers test for that first.
  std::string directories, others, all;
};

ValuePatterns valuePatterns(const Grammar& grammar) {
  ValuePatterns patterns;
  auto add = [](std::string& list, const std::string& pattern) { list += (list.empty() ? "" : "|") + pattern; };
  for (const auto& option : grammar.valueOptions) {
    add(patterns.all, option.pattern);
    // Words win when an option has both words and directories, so an option lands in just one of
    // the three groups besides `all`.
    if (!option.values.empty())
      patterns.listed.emplace_back(option.pattern, joined(option.values));
    else if (option.directory)
      add(patterns.directories, option.pattern);
    else
      add(patterns.others, option.pattern);
  }
  return patterns;
}

// The case branches that follow the words before the cursor: a value option skips its value, a
// command's name moves into it, any other word is one more positional argument.
void writeWalk(std::ostream& out, const Grammar& grammar, const ValuePatterns& patterns, bool zsh) {
  const char* open = zsh ? "(" : "";
  // A child's pattern is its parent's path, a slash and its name: "/app" below the program,
  // "app/start" below app.
  std::string children;
  for (const auto& node : grammar.nodes)
    for (const auto& child : node.children)
      children.append(children.empty() ? "\"" : "|\"").append(node.path).append("/").append(child.first).append("\"");
  // This branch comes first because a case takes the first match: behind the flags' branch, the
  // value of --out would count as a positional. In "render --out d x" the walk skips d and counts
  // x, so positionals is 1. If the option is the last word before the cursor, i merely passes the
  // end and the case on $prev takes over.
  if (!patterns.all.empty())
    out << "      " << open << patterns.all << ") " << (zsh ? "i+=1" : "i=$((i + 1))") << " ;;\n";
  out << "      " << open << "*/-*) ;;\n";
  if (!children.empty()) out << "      " << open << children << ") node=${node:+$node }$word; positionals=0 ;;\n";
  // The zsh script declares its counters as integers, so += adds. In bash they are plain variables
  // and += would append text, hence the $((...)).
  out << "      " << open << "*) " << (zsh ? "positionals+=1" : "positionals=$((positionals + 1))") << " ;;\n";
}

// One entry of _describe's list, in single quotes: NAME:DESCRIPTION, the first colon the separator.
std::string zshDescribed(const std::string& name, std::string_view help) {
  // A quote in the help closes the string, adds an escaped quote and opens it again: "the app's
  // URL" for open becomes 'open:the app'\''s URL'. A line break becomes a space.
  std::string quoted = "'" + name + ":";
  for (const char c : help) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c == '\n' ? ' ' : c;
  }
  return quoted + "'";
}

// The lines that add a node's positional words, or its directories, when the cursor is at them.
void writePositional(std::ostream& out, const Node& node, const char* list, bool zsh) {
  // The walk counts only words before the cursor, so 0 means that the cursor is at the first
  // argument.
  const char* condition = node.repeats ? "" : "((positionals == 0)) && ";
  // In bash the words are one string, so the added text begins with a space; in zsh they are an
  // array.
  if (!node.values.empty())
    out << "\n          " << condition << list << (zsh ? "+=(" : "+=' ") << joined(node.values) << (zsh ? ")" : "'");
  if (node.directories) out << "\n          " << condition << "dirs=1";
}

std::string bashScript(const Grammar& grammar) {
  const auto patterns = valuePatterns(grammar);
  std::ostringstream out;
  // COMP_WORDS[0] is the command itself, and the loop ends before COMP_CWORD, so the word being
  // typed is not replayed.
  out << "# bash completion for " << grammar.program << ", made by `" << grammar.program << " completion bash`:\n"
      << "#   source <(" << grammar.program << " completion bash)\n"
      << grammar.function << "() {\n"
      << "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      << "  local node='' word='' words='' i positionals=0 dirs=0\n"
      << "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      << "    word=${COMP_WORDS[i]}\n"
      << "    case \"$node/$word\" in\n";
  writeWalk(out, grammar, patterns, false);
  out << "    esac\n"
      << "  done\n"
      << "  case \"$node/$prev\" in\n";
  // The word before the cursor is tested before the node: where it is an option waiting for its
  // value, the command's own words are not offered.
  for (const auto& [pattern, words] : patterns.listed) out << "    " << pattern << ") words='" << words << "' ;;\n";
  if (!patterns.directories.empty()) out << "    " << patterns.directories << ") dirs=1 ;;\n";
  // Nothing is known about such a value, so the function returns before it fills COMPREPLY instead
  // of offering commands or flags.
  if (!patterns.others.empty()) out << "    " << patterns.others << ") return ;;\n";
  out << "    *)\n      case $node in\n";
  for (const auto& node : grammar.nodes) {
    std::vector<std::string> words;
    for (const auto& child : node.children) words.push_back(child.first);
    words.insert(words.end(), node.flags.begin(), node.flags.end());
    out << "        \"" << node.path << "\")\n          words='" << joined(words) << "'";
    writePositional(out, node, "words", false);
    out << "\n          ;;\n";
  }
  // compgen -W keeps the words that begin with $cur. The directories are stored from the array's
  // current length on, since mapfile without -O would clear the words found before.
  out << "      esac\n"
      << "      ;;\n"
      << "  esac\n"
      << "  mapfile -t COMPREPLY < <(compgen -W \"$words\" -- \"$cur\")\n"
      << "  if ((dirs)); then\n"
      << "    compopt -o filenames 2>/dev/null\n"
      << "    mapfile -t -O \"${#COMPREPLY[@]}\" COMPREPLY < <(compgen -d -- \"$cur\")\n"
      << "  fi\n"
      << "  return 0\n"
      << "}\n"
      << "complete -F " << grammar.function << " " << grammar.program << "\n";
  return out.str();
}

std::string zshScript(const Grammar& grammar) {
  const auto patterns = valuePatterns(grammar);
  std::ostringstream out;
  // zsh counts from 1, so the command is words[1] and the walk begins at 2. shown is the return
  // status: it stays 1, for no matches, until one of the calls at the end adds some.
  out << "#compdef " << grammar.program << "\n"
      << "# zsh completion for " << grammar.program << ", made by `" << grammar.program
      << " completion zsh`: after compinit,\n"
      << "#   source <(" << grammar.program << " completion zsh)\n"
      << "# or save it as " << grammar.function << " in a folder of $fpath.\n"
      << grammar.function << "() {\n"
      << "  local node='' word='' prev=${words[CURRENT-1]}\n"
      << "  local -i i positionals=0 dirs=0 shown=1\n"
      << "  local -a commands candidates\n"
      << "  for ((i = 2; i < CURRENT; i++)); do\n"
      << "    word=${words[i]}\n"
      << "    case \"$node/$word\" in\n";
  writeWalk(out, grammar, patterns, true);
  out << "    esac\n"
      << "  done\n"
      << "  case \"$node/$prev\" in\n";
  for (const auto& [pattern, words] : patterns.listed)
    out << "    (" << pattern << ") candidates=(" << words << ") ;;\n";
  if (!patterns.directories.empty()) out << "    (" << patterns.directories << ") dirs=1 ;;\n";
  if (!patterns.others.empty()) out << "    (" << patterns.others << ") return 1 ;;\n";
  out << "    (*)\n      case $node in\n";
  for (const auto& node : grammar.nodes) {
    out << "        (\"" << node.path << "\")\n";
    // Commands are kept apart from the flags because _describe shows their help beside them, while
    // compadd is given bare words.
    if (!node.children.empty()) {
      out << "          commands=(";
      for (const auto& [name, help] : node.children) out << "\n            " << zshDescribed(name, help);
      out << "\n          )\n";
    }
    out << "          candidates=(" << joined(node.flags) << ")";
    writePositional(out, node, "candidates", true);
    out << "\n          ;;\n";
  }
  out << "      esac\n"
      << "      ;;\n"
      << "  esac\n"
      << "  ((${#commands})) && _describe -t commands command commands && shown=0\n"
      << "  ((${#candidates})) && compadd -a candidates && shown=0\n"
      << "  ((dirs)) && _files -/ && shown=0\n"
      << "  return $shown\n"
      << "}\n"
      // Autoloaded from $fpath the file is the function's body: it defines the function and runs it.
      << "if [[ ${funcstack[1]} == " << grammar.function << " ]]; then\n"
      << "  " << grammar.function << " \"$@\"\n"
      << "else\n"
      << "  compdef " << grammar.function << " " << grammar.program << "\n"
      << "fi\n";
  return out.str();
}

}  // namespace

const std::vector<std::string>* Completions::valuesOf(const CLI::Option* option) const {
  // The key is the option's address, so the App must be the one whose options were registered. The
  // pointer returned leads into values_ and must not outlive it; null means that the option has no
  // list.
  const auto found = values_.find(option);
  return found == values_.end() ? nullptr : &found->second;
}

bool Completions::isDirectory(const CLI::Option* option) const {
  return std::find(directories_.begin(), directories_.end(), option) != directories_.end();
}

std::string script(std::string_view shell, const CLI::App& app, const Completions& completions) {
  // Built before the shell is looked at, so a name that plainWord() refuses throws whatever the
  // shell.
  const Grammar grammar = grammarOf(app, completions);
  if (shell == "bash") return bashScript(grammar);
  if (shell == "zsh") return zshScript(grammar);
  throw std::invalid_argument("no completion for the shell '" + std::string(shell) + "' (bash, zsh)");
}

}  // namespace devicetool::completion
