// The form's choices, the same in both windows and the page: what the Loader box, the
// Format list, Machine and Output do to each other. The list holds the formats in the
// order of kImageFormatNames; in Loader mode it shows Raw and takes no choice, and the
// Flash choice comes back when Loader is left. Machine is ELF's alone; otherwise it keeps
// its text but takes none and gives none. Output follows the format shown: an Output
// that ends with the ending of the format shown before (and holds more than it) gets the
// new one's; any other name, one of the user's own, stays.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/base/run_types.hpp"
#include "core/run/run_choices.hpp"

namespace drelvik {

// What a form shows once its choices have changed.
struct FormView {
  ImageFormat shown = ImageFormat::Raw;  // the list's entry
  bool listEnabled = true;
  bool machineEnabled = false;
  std::optional<std::string> output;  // Output's new text; none when it stays as it is
};

class FormChoices {
 public:
  FormChoices() = default;
  FormChoices(bool loader, ImageFormat flashChoice) : loader_(loader), flashChoice_(flashChoice) {}

  bool loader() const { return loader_; }
  ImageFormat flashChoice() const { return flashChoice_; }
  ImageFormat shown() const { return loader_ ? ImageFormat::Raw : flashChoice_; }
  // The ending an Output of the format shown has.
  const char* ending() const { return rowOf(shown()).ending; }
  // What the form shows now, Output as it is.
  FormView view() const;

  // The Loader box set or cleared; `output` is Output's text as it stands.
  FormView setLoader(bool loader, const std::string& output);
  // The list's entry `index` picked; while the list takes no choice (Loader), or for an
  // index beyond it, the choice stays and the list shows it again.
  FormView chooseFormat(std::ptrdiff_t index, const std::string& output);
  // Output for a chosen input: the input's own path followed by the ending of the format
  // shown.
  std::string outputForInput(const std::string& input) const;
  // What the run is handed: the format shown, and Machine's text as typed (none when it
  // is empty or not ELF's). Checking them is the run's.
  RunChoices runChoices(const std::string& machineText) const;

 private:
  FormView changedFrom(ImageFormat before, const std::string& output) const;

  bool loader_ = false;
  ImageFormat flashChoice_ = ImageFormat::Raw;
};

}  // namespace drelvik
