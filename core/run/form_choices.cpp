// The form's choices.
#include "core/run/form_choices.hpp"

#include <iterator>
#include <string_view>

namespace drelvik {

// In Loader mode shown() gives Raw, so Machine is off there even when the Flash choice kept is
// Elf.
FormView FormChoices::view() const {
  return {shown(), !loader_, shown() == ImageFormat::Elf, std::nullopt};
}

// Called after the members have changed: `before` is the format shown until then, and view()
// already gives the new one.
FormView FormChoices::changedFrom(ImageFormat before, const std::string& output) const {
  FormView shownNow = view();
  const std::string_view ending = rowOf(before).ending;
  if (before != shownNow.shown && output.size() > ending.size() && output.ends_with(ending))
    shownNow.output = output.substr(0, output.size() - ending.size()) + this->ending();
  return shownNow;
}

FormView FormChoices::setLoader(bool loader, const std::string& output) {
  // Taken before loader_ changes; read afterwards it would equal the new format, and Output would
  // keep its old ending.
  const ImageFormat before = shown();
  loader_ = loader;
  return changedFrom(before, output);
}

FormView FormChoices::chooseFormat(std::ptrdiff_t index, const std::string& output) {
  const ImageFormat before = shown();
  const auto formats = static_cast<std::ptrdiff_t>(std::size(kImageFormatNames));
  // The index is signed so that a negative one is refused here, before the cast would turn it into
  // a huge one.
  if (!loader_ && index >= 0 && index < formats)
    flashChoice_ = kImageFormatNames[static_cast<std::size_t>(index)].format;
  return changedFrom(before, output);
}

std::string FormChoices::outputForInput(const std::string& input) const { return input + ending(); }

RunChoices FormChoices::runChoices(const std::string& machineText) const {
  RunChoices choices;
  choices.mode = loader_ ? ProcessMode::Loader : ProcessMode::Flash;
  choices.format = nameOf(shown());
  if (view().machineEnabled && !machineText.empty()) choices.machine = machineText;
  return choices;
}

}  // namespace drelvik
