// The one check of a run's choices.
#include "core/run/run_choices.hpp"

#include "core/layout/elf_image.hpp"

namespace drelvik {

// Turns the typed names into local values and copies them into `options` only after the last
// check, so a ChoiceError leaves `options` untouched. The format is settled first because the
// later checks depend on it: a machine or a byte order is refused unless the format is Elf.
void applyChoices(const RunChoices& choices, RunOptions& options) {
  ImageFormat format = ImageFormat::Raw;
  if (choices.format) {
    const std::optional<ImageFormat> named = imageFormatNamed(*choices.format);
    if (!named) {
      throw ChoiceError("format: unknown format '" + *choices.format + "'; the formats are " +
                        imageFormatList());
    }
    format = *named;
  }
  // The message can dereference choices.format: the local format differs from Raw only when a name
  // was given above.
  if (choices.mode == ProcessMode::Loader && format != ImageFormat::Raw) {
    throw ChoiceError("format " + *choices.format +
                      ": a loader file's two parts are written as they are (raw only)");
  }
  ElfTarget target;
  if (choices.machine) {
    if (format != ImageFormat::Elf)
      throw ChoiceError("machine: only an ELF file names a machine; choose the format elf");
    const std::optional<ElfTarget> named = elfMachineNamed(*choices.machine);
    if (!named) {
      throw ChoiceError("machine: unknown machine '" + *choices.machine +
                        "'; give a number (0 to 65535) or one of " + elfMachineList());
    }
    target = *named;
  }
  if (choices.byteOrder) {
    if (format != ImageFormat::Elf)
      throw ChoiceError("byte order: only an ELF file has a byte order; choose the format elf");
    const std::optional<ByteOrder> order = byteOrderNamed(*choices.byteOrder);
    if (!order) {
      throw ChoiceError("byte order: unknown byte order '" + *choices.byteOrder +
                        "'; give big or little");
    }
    // Has to come after the machine, whose assignment replaces the whole target: with a machine
    // and "big" both given, the typed order wins.
    target.byteOrder = *order;
  }
  options.format = format;
  options.elfMachine = target.machine;
  options.elfByteOrder = target.byteOrder;
}

}  // namespace drelvik
