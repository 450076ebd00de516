// How the error box shows a message: a full stop is added after a last
// character above it. One table for every suite that checks the rule.
#pragma once

namespace drelvik::testing {

struct ErrorBoxCase {
  const char* name;
  const char* message;
  const char* shown;
};

inline constexpr ErrorBoxCase kErrorBoxCases[] = {
    {"empty", "", ""},
    {"letter", "reason", "reason."},
    {"letter after a blank", "Disk full", "Disk full."},
    {"digit", "5", "5."},
    {"digit after a blank", "Error 5", "Error 5."},
    {"colon", "what:", "what:."},
    {"colon after a word", "Reason:", "Reason:."},
    {"question mark", "what?", "what?."},
    {"question mark after a word", "Why?", "Why?."},
    {"slash, above the full stop", "slash/", "slash/."},
    {"slash after a letter", "a/", "a/."},
    {"UTF-8 letter", "grüß", "grüß."},
    {"full stop", "done.", "done."},
    {"full stop after a word", "Done.", "Done."},
    {"closing parenthesis", "(x)", "(x)"},
    {"closing parenthesis after a digit", "Failed (5)", "Failed (5)"},
    {"quotation mark", "say \"", "say \""},
    {"quoted name", "Cannot open \"x\"", "Cannot open \"x\""},
    {"apostrophe", "it'", "it'"},
    {"quoted in apostrophes", "'x'", "'x'"},
    {"exclamation mark", "stop!", "stop!"},
    {"exclamation mark after a word", "Stop!", "Stop!"},
    {"comma", "a,", "a,"},
    {"hyphen", "a-", "a-"},
    {"blank", "blank ", "blank "},
    {"blank after a word", "Reason ", "Reason "},
};

}  // namespace drelvik::testing
