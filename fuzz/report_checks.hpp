// What a flash run that kept its report must say of the input: the image's facts,
// its runs, every block's record, and a picture that holds them all.
#pragma once

#include <cstdint>
#include <span>

#include "core/base/run_report.hpp"
#include "fuzz/flash_model.hpp"

namespace drelvik::fuzz {

void checkReport(const RunReport& report, const FlashModel& model);
// The picture of a run that kept its report: every run of data inside exactly one mark of
// data, every damaged block in a mark (placed ones of their own up to a thousand), every mark
// inside the picture and at least a pixel wide, at a width the input chooses; the digest kept
// during the run the same as one made from the kept report.
void checkPicture(const RunReport& report, std::span<const std::uint8_t> input);

}  // namespace drelvik::fuzz
