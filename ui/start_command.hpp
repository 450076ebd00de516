// The window's command line, as both windows read it: -h/--help, -v/--version and one FILE.
// Standard library only, so that the Qt window and the Win32 one refuse the same things in
// the same words.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/version.hpp"

namespace drelvik {

// What the window's command line asks for.
struct StartArguments {
  enum class Kind { Window, Help, Version, UsageError };
  Kind kind = Kind::Window;
  // Window: the flash file to start with, as given (each window makes it a full path).
  std::optional<std::string> file;
  // UsageError: the complaint, without the program's name.
  std::string error;
};

namespace start_command {

inline constexpr std::string_view kHelpOption = "Show this help and exit.";
inline constexpr std::string_view kVersionOption = "Show the version and exit.";
inline constexpr std::string_view kFileArgument =
    "Flash file to start with, as if chosen with the Flashfile \"...\" button: Flashfile "
    "becomes its full path, Output that path + \".raw\".";

}  // namespace start_command

// Reads the arguments after the program's name. Options are parsed as a GNU-style parser
// does: `--name` and `--name=value`, `-hv` as `-h -v`, `-` a FILE, `--` ends the options.
// Help wins over version, version over a mistake, so `drelvik -h anything` always helps.
inline StartArguments parseStartArguments(const std::vector<std::string>& arguments) {
  bool help = false;
  bool version = false;
  std::vector<std::string> unknown;
  std::vector<std::string> files;
  bool optionsEnded = false;
  for (const std::string& argument : arguments) {
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      files.push_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument.starts_with("--")) {
      // A value given to --help or --version is a mistake, but help and version win over it.
      // Up to a '=', or all of it (npos - 2 is past any end).
      const std::string name = argument.substr(2, argument.find('=', 2) - 2);
      if (name == "help")
        help = true;
      else if (name == "version")
        version = true;
      else
        unknown.push_back(name);
    } else {
      for (const char letter : std::string_view(argument).substr(1)) {
        if (letter == 'h')
          help = true;
        else if (letter == 'v')
          version = true;
        else
          unknown.emplace_back(1, letter);
      }
    }
  }

  StartArguments start;
  if (help) {
    start.kind = StartArguments::Kind::Help;
  } else if (version) {
    start.kind = StartArguments::Kind::Version;
  } else if (!unknown.empty()) {
    start.kind = StartArguments::Kind::UsageError;
    if (unknown.size() == 1) {
      start.error = "Unknown option '" + unknown.front() + "'.";
    } else {
      start.error = "Unknown options: ";
      for (std::size_t i = 0; i < unknown.size(); ++i)
        start.error += (i == 0 ? "" : ", ") + unknown[i];
      start.error += '.';
    }
  } else if (files.size() > 1) {
    start.kind = StartArguments::Kind::UsageError;
    start.error = "One FILE at most, " + std::to_string(files.size()) + " given.";
  } else if (!files.empty() && !files.front().empty()) {
    start.file = files.front();
  }
  return start;
}

// The answer to --version.
inline std::string startVersionText() {
  return std::string(kApplicationTitle) + ' ' + kVersion + '\n';
}

namespace start_command {

// `text` after an option's name: wrapped at 79 columns, every line after the first indented
// as far as the first.
inline std::string describedAt(std::string_view text, std::size_t indent) {
  constexpr std::size_t kWidth = 79;
  std::string lines;
  std::size_t column = indent;
  while (!text.empty()) {
    const std::size_t end = text.find(' ');
    const std::string_view word = text.substr(0, end);
    if (column > indent && column + 1 + word.size() > kWidth) {
      lines += '\n' + std::string(indent, ' ');
      column = indent;
    } else if (column > indent) {
      lines += ' ';
      ++column;
    }
    lines += word;
    column += word.size();
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines + '\n';
}

}  // namespace start_command

// The answer to --help: the usage line, `description` (lines ending in '\n'), the options and
// FILE, in a parser's usual layout.
inline std::string startHelpText(std::string_view program, std::string_view description) {
  using start_command::describedAt;
  constexpr std::size_t kIndent = 17;
  std::string text = "Usage: " + std::string(program) + " [options] [FILE]\n";
  text += description;
  text += "\nOptions:\n  -h, --help     " + describedAt(start_command::kHelpOption, kIndent);
  text += "  -v, --version  " + describedAt(start_command::kVersionOption, kIndent);
  text += "\nArguments:\n  [FILE]         " + describedAt(start_command::kFileArgument, kIndent);
  return text;
}

// The line that follows a usage error's complaint.
inline std::string startUsageHint(std::string_view program) {
  return "Try '" + std::string(program) + " --help'.";
}

}  // namespace drelvik
