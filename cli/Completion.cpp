/*
 * Reads CLI11's command tree into plain lists and prints a shell completion script from them,
 * either a bash function registered with complete or a zsh #compdef function built on _arguments.
 * The lists hold the top-level options, plus every named, grouped subcommand with its options and
 * the value words of its positional. WriteCompletion gathers both lists once and hands them to the
 * writer chosen by shell name. A value is completed as a file when the option's first name
 * contains "file", as the words of a CLI11 set when its type name lists them, and otherwise left
 * open. Texts placed in the script as single words go through Quoted.
 */
#include "cli/Completion.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace corvane::cli {

namespace {

// Long spellings are pushed before short ones, so names.front() is a long name whenever the option
// has one; NamesAFile tests only that first name.
struct OptionInfo {
  std::vector<std::string> names;  // --long and -s spellings
  std::string description;
  bool takesValue = false;
  bool takesFile = false;
  std::vector<std::string> choices;  // the words a value may be, when they are few
};

struct CommandInfo {
  std::string name, description;
  std::vector<OptionInfo> options;
  std::vector<std::string> argumentChoices;  // the words its argument may be, when they are few
};

// Declared ahead because OptionsOf and CommandsOf call it before its definition below.
std::vector<std::string> ChoicesIn(const std::string& typeName);

// Options whose value names a file on this PC.
bool NamesAFile(const std::string& name) { return name.find("file") != std::string::npos; }

// Positional options are skipped here, since they feed argumentChoices in CommandsOf. An option
// with neither a long nor a short name is also left out. An option takes a value when CLI11
// expects at least one, so flags such as --json and --trace get no value completion.
std::vector<OptionInfo> OptionsOf(const CLI::App& app) {
  std::vector<OptionInfo> options;
  for (const CLI::Option* option : app.get_options()) {
    if (!option->nonpositional()) continue;
    OptionInfo info;
    for (const std::string& l : option->get_lnames()) info.names.push_back("--" + l);
    for (const std::string& s : option->get_snames()) info.names.push_back("-" + s);
    if (info.names.empty()) continue;
    info.description = option->get_description();
    info.takesValue = option->get_expected_min() > 0;
    info.takesFile = info.takesValue && NamesAFile(info.names.front());
    if (info.takesValue) info.choices = ChoicesIn(option->get_type_name());
    options.push_back(info);
  }
  return options;
}

std::vector<CommandInfo> CommandsOf(const CLI::App& app) {
  std::vector<CommandInfo> commands;
  // The filter that accepts everything lists every subcommand. Those without a name, or with an
  // empty group, are left out of both scripts.
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (sub->get_name().empty() || sub->get_group().empty()) continue;
    CommandInfo command{sub->get_name(), sub->get_description(), OptionsOf(*sub), {}};
    // Each positional overwrites the words of the one before, so a command with several
    // positionals offers the last one's set.
    for (const CLI::Option* option : sub->get_options())
      if (!option->nonpositional()) command.argumentChoices = ChoicesIn(option->get_type_name());
    commands.push_back(command);
  }
  return commands;
}

// A text inside single quotes of either shell.
std::string Quoted(const std::string& text) {
  // Each embedded quote becomes '\'', which closes the quote, adds an escaped quote and reopens,
  // and both shells read that back as one quote. A newline becomes a space so every generated word
  // list stays on one script line. Example: it's gives 'it'\''s'.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else if (c == '\n')
      out += ' ';
    else
      out += c;
  }
  return out + "'";
}

// The words of a "{a,b,c}" type name, as CLI11 shows a value checked against a set.
std::vector<std::string> ChoicesIn(const std::string& typeName) {
  // Example: "{bash,zsh}" gives bash and zsh. Spaces are dropped everywhere, and an empty word
  // between two commas is kept while a trailing empty one is not. Without both braces, or with }
  // before {, there are no words.
  std::vector<std::string> words;
  const size_t open = typeName.find('{'), close = typeName.find('}');
  if (open == std::string::npos || close == std::string::npos || close < open) return words;
  std::string word;
  for (char c : typeName.substr(open + 1, close - open - 1)) {
    if (c == ',') {
      words.push_back(word);
      word.clear();
    } else if (c != ' ') {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// The separator goes only between words: bash and zsh joined with "|" give bash|zsh, and an empty
// list gives an empty text.
std::string Joined(const std::vector<std::string>& words, const char* separator = " ") {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : separator) + w;
  return text;
}

std::vector<std::string> NamesOf(const std::vector<OptionInfo>& options) {
  std::vector<std::string> names;
  for (const OptionInfo& o : options)
    for (const std::string& n : o.names) names.push_back(n);
  return names;
}

void WriteBash(const std::string& program, const std::vector<OptionInfo>& global,
               const std::vector<CommandInfo>& commands, std::ostream& out) {
  // The generated function takes the command to be the first earlier word matching a command name.
  // After an option that takes a value it answers for that option alone. Otherwise it offers
  // options and commands, or, once a command is known, that command's options for a word starting
  // with - and its argument words for any other.
  std::vector<std::string> commandNames;
  for (const CommandInfo& c : commands) commandNames.push_back(c.name);

  out << "# bash completion for " << program << ", made from its command table\n"
      << "_" << program << "() {\n"
      << "  local cur=${COMP_WORDS[COMP_CWORD]} prev= command= i\n"
      << "  [ \"$COMP_CWORD\" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      << "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      << "    case ${COMP_WORDS[i]} in\n"
      << "      " << Joined(commandNames, "|") << ") command=${COMP_WORDS[i]}; break ;;\n"
      << "    esac\n"
      << "  done\n"
      << "  case $prev in\n";
  // What follows an option that takes a value: a file, one of its words, or
  // nothing to offer.
  std::vector<const OptionInfo*> all;
  // Global and command options share one case on $prev, and bash takes the first matching pattern,
  // so a value option named both globally and by a command completes as the global one.
  for (const OptionInfo& o : global) all.push_back(&o);
  for (const CommandInfo& c : commands)
    for (const OptionInfo& o : c.options) all.push_back(&o);
  for (const OptionInfo* o : all) {
    if (!o->takesValue) continue;
    out << "    " << Joined(o->names, "|") << ") ";
    if (o->takesFile)
      out << "COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
    else if (!o->choices.empty())
      out << "COMPREPLY=($(compgen -W " << Quoted(Joined(o->choices)) << " -- \"$cur\")); return ;;\n";
    else
      out << "COMPREPLY=(); return ;;\n";
  }
  out << "  esac\n"
      << "  local words choices=\n"
      << "  case $command in\n"
      << "    '') words=" << Quoted(Joined(NamesOf(global)) + " " + Joined(commandNames)) << " ;;\n";
  // Each command's words are its own options, then any global ones it lacks, because global
  // options are accepted after the command too.
  for (const CommandInfo& c : commands) {
    std::vector<std::string> words = NamesOf(c.options);
    for (const std::string& n : NamesOf(global))
      if (std::find(words.begin(), words.end(), n) == words.end()) words.push_back(n);
    out << "    " << c.name << ") words=" << Quoted(Joined(words));
    if (!c.argumentChoices.empty()) out << "; choices=" << Quoted(Joined(c.argumentChoices));
    out << " ;;\n";
  }
  // complete -o default lets bash fall back to its own filename completion when the function
  // offers no match.
  out << "  esac\n"
      << "  if [[ -z $command || $cur == -* ]]; then\n"
      << "    COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
      << "  else\n"
      << "    COMPREPLY=($(compgen -W \"$choices\" -- \"$cur\"))\n"
      << "  fi\n"
      << "}\n"
      << "complete -o default -F _" << program << " " << program << "\n";
}

// Every command has the help flags of the program; zsh lists them once.
bool IsHelp(const OptionInfo& o) {
  return std::find(o.names.begin(), o.names.end(), "--help") != o.names.end() ||
         std::find(o.names.begin(), o.names.end(), "--help-all") != o.names.end();
}

// zsh: one _arguments spec a command, the options with their descriptions.
std::string ZshSpec(const OptionInfo& o) {
  // Square brackets would end an _arguments description early, so they become quotes.
  std::string description;
  for (char c : o.description) description += (c == '[' || c == ']') ? '\'' : c;
  std::string value;
  if (o.takesFile)
    value = ":file:_files";
  else if (!o.choices.empty())
    value = ":value:(" + Joined(o.choices) + ")";
  else if (o.takesValue)
    value = ":value:";
  // One name gives a single quoted spec such as '--json[...]'. Several give an exclusion list and
  // a brace list, e.g. '(--output -o)'{--output,-o}'[...:value:(table json tsv)', so once either
  // spelling is used zsh offers neither again.
  std::string names = o.names.size() == 1 ? o.names.front() : "{" + Joined(o.names, ",") + "}";
  std::string spec = names + "[" + description + "]" + value;
  return o.names.size() == 1 ? Quoted(spec)
                             : "'(" + Joined(o.names) + ")'" + names + Quoted("[" + description + "]" + value);
}

void WriteZsh(const std::string& program, const std::vector<OptionInfo>& global,
              const std::vector<CommandInfo>& commands, std::ostream& out) {
  // The commands array pairs name:description for _describe. globals goes to _arguments both at
  // the top level and inside each command's case, since global options are accepted on either side
  // of the command. '*:: :->argument' narrows the words so that $line[1] is the command.
  out << "#compdef " << program << "\n"
      << "# zsh completion for " << program << ", made from its command table\n"
      << "_" << program << "() {\n"
      << "  local -a commands globals\n"
      << "  local state line\n"
      << "  commands=(\n";
  for (const CommandInfo& c : commands) out << "    " << Quoted(c.name + ":" + c.description) << "\n";
  out << "  )\n"
      << "  globals=(\n";
  for (const OptionInfo& o : global) out << "    " << ZshSpec(o) << "\n";
  out << "  )\n"
      << "  _arguments -C $globals '1: :->command' '*:: :->argument'\n"
      << "  case $state in\n"
      << "    command) _describe command commands ;;\n"
      << "    argument)\n"
      << "      case $line[1] in\n";
  // Help flags are left out of each command's specs because globals already lists them. A command
  // without positional words completes its arguments as files.
  for (const CommandInfo& c : commands) {
    out << "        " << c.name << ") _arguments $globals";
    for (const OptionInfo& o : c.options)
      if (!IsHelp(o)) out << " " << ZshSpec(o);
    if (!c.argumentChoices.empty())
      out << " '*:argument:(" << Joined(c.argumentChoices) << ")' ;;\n";
    else
      out << " '*:argument:_files' ;;\n";
  }
  out << "      esac ;;\n"
      << "  esac\n"
      << "}\n"
      << "_" << program << " \"$@\"\n";
}

}  // namespace

// Both lists are gathered before the shell name is checked, so an unknown shell writes nothing and
// gives false.
bool WriteCompletion(const CLI::App& app, const std::string& shell, std::ostream& out) {
  const std::string program = app.get_name();
  const std::vector<OptionInfo> global = OptionsOf(app);
  const std::vector<CommandInfo> commands = CommandsOf(app);
  if (shell == "bash") {
    WriteBash(program, global, commands, out);
    return true;
  }
  if (shell == "zsh") {
    WriteZsh(program, global, commands, out);
    return true;
  }
  return false;
}

}  // namespace corvane::cli
