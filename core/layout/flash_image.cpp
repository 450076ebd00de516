// Flash image extraction.
#include "core/layout/flash_image.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>

#include "core/format/le_reader.hpp"
#include "core/format/number_forms.hpp"
#include "core/format/path_pieces.hpp"
#include "core/layout/elf_image.hpp"
#include "core/layout/intel_hex.hpp"
#include "core/layout/s_record.hpp"

namespace drelvik {
namespace {

// Logs what happened to a block, counts it in the report and notes it in the
// block's record, if one is kept.
void logBlock(LogSink& log, std::int64_t number, RunReport* report, BlockRecord* record,
              BlockEvent event) {
  log.appendLine("Block #" + decimal(number) + namesOf(event).logText);
  if (report != nullptr) ++report->blockEvents;
  if (record != nullptr) record->events.add(event);
}

void handOver(RunReport* report, const BlockRecord* record) {
  if (record == nullptr) return;
  if (report->keepBlocks) report->blocks.push_back(*record);
  if (report->keepPicture) report->picture.addDamaged(*record);
}

// Spacing from the end of one block to the start of the next, in the format's
// wrapping 32-bit arithmetic.
std::int32_t gapBetween(const BlockHeader& block, std::int32_t usedSize, std::int32_t nextAddress) {
  const std::uint32_t gap = static_cast<std::uint32_t>(nextAddress) -
                            static_cast<std::uint32_t>(block.address) -
                            static_cast<std::uint32_t>(usedSize);
  return static_cast<std::int32_t>(gap);
}

// Where a layout stands between two blocks.
struct Walk {
  std::int64_t number;  // the next block's
  std::int64_t place;   // the image offset of the block before
  BlockHeader previous;
  std::int32_t previousSize;
};

// Lays out the blocks from `walk` on for as long as each is a valid one of
// fewer than OutputFile::kSmallestLent bytes that lies whole in the input's
// piece and lands at or behind the image's end, it and the hole in front of it
// in the room of the output's gathered bytes: they are copied there at once,
// the step of every block a few instructions. Stops in front of any other block
// and of the block at which the progress hook is due, for the general path.
void layOutSmallBlocks(BufferedInput& input, std::int64_t blockCount, RawImage& image, Walk& walk,
                       const ProgressTicker* progress) {
  const std::span<std::uint8_t> room = image.roomAtEnd();
  const std::uint64_t start = image.size();
  // Only where the block before ends the image: a hole then is the address
  // gap itself, and a block lands behind the end exactly when that gap, taken
  // as unsigned, is small.
  if (room.empty() || walk.place + walk.previousSize != static_cast<std::int64_t>(start)) return;
  const std::span<const std::uint8_t> piece = input.bufferedBytes();
  // The headers taken lie before the file's end and before the hook's next call.
  const auto limit = static_cast<std::size_t>(input.remainingUpTo(piece.size()));
  if (limit < kBlockHeaderSize) return;
  const std::uint64_t from = input.position();
  const std::uint64_t due = progress != nullptr ? progress->nextCall() : UINT64_MAX;
  const auto headersBefore = static_cast<std::size_t>(
      std::min<std::uint64_t>(due > from ? due - from : 0, limit - kBlockHeaderSize + 1));
  // The image's end may reach as far as the room and the largest image go.
  const auto roomSize =
      static_cast<std::size_t>(std::min<std::uint64_t>(room.size(), kMaxImageSize - start));
  const std::int64_t most = blockCount - walk.number + 1;
  std::uint8_t* const roomBytes = room.data();
  const std::uint8_t* const bytes = piece.data();
  std::uint32_t previousEnd = static_cast<std::uint32_t>(walk.previous.address) +
                              static_cast<std::uint32_t>(walk.previousSize);
  std::size_t put = 0;
  std::size_t taken = 0;
  std::int64_t count = 0;
  BlockHeader last = walk.previous;
  while (count < most && taken < headersBefore) {
    const BlockHeader block{readLe32(piece, taken), readLe32(piece, taken + 4)};
    const auto size = static_cast<std::uint32_t>(block.size);
    if (size >= OutputFile::kSmallestLent) break;
    const std::size_t next = taken + kBlockHeaderSize + size;
    if (next > limit) break;
    const std::uint32_t hole = static_cast<std::uint32_t>(block.address) - previousEnd;
    if (std::uint64_t{hole} + size > roomSize - put) break;
    std::uint8_t* const to = roomBytes + put;
    if (hole > 0) {
      OutputFile::fillSmall(to, 0xFF, hole);
      image.noteFiller(start + put, start + put + hole);
    }
    OutputFile::copySmall(to + hole, bytes + taken + kBlockHeaderSize, size);
    put += std::size_t{hole} + size;
    previousEnd = static_cast<std::uint32_t>(block.address) + size;
    taken = next;
    last = block;
    ++count;
  }
  if (count == 0) return;
  input.skip(taken);
  image.tookIn(put);
  walk = {walk.number + count, static_cast<std::int64_t>(start + put) - last.size, last, last.size};
}

// The events of one block, told as they happen.
struct BlockNotes {
  LogSink& log;
  std::int64_t number;
  RunReport* report;
  BlockRecord* record;

  void add(BlockEvent event) const { logBlock(log, number, report, record, event); }
};

// The next block's header, taken where it lies whole in the piece or put together
// from two; none where the input ends within it.
std::optional<BlockHeader> takeHeader(BufferedInput& input) {
  std::array<std::uint8_t, kBlockHeaderSize> copy{};
  const std::uint8_t* raw = input.take(kBlockHeaderSize);
  if (raw == nullptr) {
    if (input.read(copy.data(), copy.size()) < copy.size()) return std::nullopt;
    raw = copy.data();
  }
  const std::span<const std::uint8_t> header(raw, kBlockHeaderSize);
  return BlockHeader{readLe32(header, 0), readLe32(header, 4)};
}

// Puts a block's `wanted` bytes at image offset `place`, or steps over them where
// the image cannot hold them there. Returns whether the block is cut short.
bool placeBlock(BufferedInput& input, RawImage& image, std::int64_t place, std::size_t wanted,
                bool truncated, const BlockNotes& notes) {
  const bool inRange = place >= 0 && static_cast<std::uint64_t>(place) + wanted <= kMaxImageSize;
  if (!inRange) {
    notes.add(BlockEvent::OutOfRange);
    input.skip(wanted);
    if (notes.record != nullptr) notes.record->size = wanted;
    return truncated;
  }
  const auto offset = static_cast<std::uint64_t>(place);
  // Only bytes that came from an earlier block count, not filler.
  if (image.holdsDataIn(offset, wanted)) notes.add(BlockEvent::Overlaps);
  const std::uint64_t got = image.place(offset, input, wanted);
  if (notes.record != nullptr) {
    notes.record->size = got;
    notes.record->imageOffset = offset;
  }
  if (got < wanted && !truncated) {
    notes.add(BlockEvent::Truncated);
    return true;
  }
  return truncated;
}

}  // namespace

std::optional<std::uint32_t> layOutBlocks(BufferedInput& input, std::int32_t blockCount,
                                          RawImage& image, LogSink& log, RunReport* report,
                                          ProgressTicker* progress) {
  std::optional<std::uint32_t> origin;
  // The next block's number; the image offset of the block before it (W), its
  // header and the size it took.
  Walk walk{1, 0, BlockHeader{}, 0};

  // A record per block only for a caller that asked for a report that keeps
  // them, or for its picture (which keeps the damaged ones): a plain run keeps
  // nothing.
  const bool keepBlocks = report != nullptr && (report->keepBlocks || report->keepPicture);
  BlockRecord scratch;
  for (; walk.number <= blockCount; ++walk.number) {
    // Runs of valid small blocks need no record of their own, only a run that keeps one per
    // block does; the report's count of damaged blocks never meets them.
    if (!keepBlocks && walk.number > 1) {
      layOutSmallBlocks(input, blockCount, image, walk, progress);
      if (walk.number > blockCount) break;
    }
    const std::int64_t number = walk.number;
    if (progress != nullptr) progress->at(input.position());
    BlockRecord* record = nullptr;
    if (keepBlocks) {
      scratch = BlockRecord{};
      scratch.number = number;
      scratch.fileOffset = input.position() + kBlockHeaderSize;
      record = &scratch;
    }
    const BlockNotes notes{log, number, report, record};
    const std::optional<BlockHeader> header = takeHeader(input);
    if (!header) {
      notes.add(BlockEvent::Truncated);
      handOver(report, record);
      return origin;
    }
    const BlockHeader block = *header;
    if (record != nullptr) {
      record->address = block.address;
      record->statedSize = block.size;
    }
    if (number == 1) {
      origin = static_cast<std::uint32_t>(block.address);
      image.startsAt(*origin);
    } else {
      walk.place += std::int64_t{walk.previousSize} +
                    gapBetween(walk.previous, walk.previousSize, block.address);
    }

    // No more of the input than the block can take is looked for, so that a
    // pipe is never waited on, or read, beyond the block; its damage is told first.
    const bool invalid = block.size > kMaxBlockSize || block.size < 0;
    if (invalid) notes.add(BlockEvent::Invalid);
    const std::uint64_t left =
        input.remainingUpTo(static_cast<std::uint64_t>(invalid ? kMaxBlockSize : block.size));
    std::int32_t size = block.size;
    if (invalid) size = static_cast<std::int32_t>(std::min<std::uint64_t>(left, kMaxBlockSize));
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(left, static_cast<std::uint64_t>(size)));
    bool truncated = wanted < static_cast<std::size_t>(size);
    if (truncated) notes.add(BlockEvent::Truncated);
    truncated = placeBlock(input, image, walk.place, wanted, truncated, notes);
    handOver(report, record);
    if (truncated) return origin;
    walk.previous = block;
    walk.previousSize = size;
  }
  return origin;
}

void noteImage(RunReport& report, const RawImage& image, std::optional<std::uint32_t> origin) {
  ImageFacts facts;
  if (origin) facts.origin = static_cast<std::int32_t>(*origin);
  facts.length = image.size();
  facts.fillerBytes = image.fillerBytes();
  report.image = facts;
  report.runs.clear();
  if (report.keepBlocks)
    image.forEachRun(origin.value_or(0),
                     [&report](const DataRun& run) { report.runs.push_back(run); });
  if (report.keepPicture) {
    report.picture.setImage(origin.value_or(0), image.size(), [&image, origin](auto&& each) {
      image.forEachRun(origin.value_or(0), each);
    });
  }
}

RunOutcome extractFlashImage(InputFile& input, std::int32_t blockCount, int entryWidth,
                             const std::string& outputPath, LogSink& log,
                             const RunOptions& options) {
  if (blockCount > 0) input.seekBy(std::int64_t{blockCount} * entryWidth);
  log.appendLine("Extracting raw content...");

  // A raw image is built where it ends up, and so are an ELF file's data,
  // packed behind its header. The text formats' records are made as the blocks
  // arrive while they go up in address without overlap; a layout that goes
  // back goes on in a scratch file, and its records are made afterwards, in
  // address order. An output that cannot be created or written does not stop
  // the layout: the log reports every block first.
  const ImageFormat format = options.format;
  const bool records = format == ImageFormat::IntelHex || format == ImageFormat::SRecord;
  const bool elf = format == ImageFormat::Elf && options.target != OutputTarget::None;
  OutputFile output = openOutput(options, outputPath);
  OutputFile scratch = records ? OutputFile::scratchFor(output) : OutputFile::nowhere();
  RawImage image(records ? scratch : output, elf ? kElfDataOffset : 0,
                 format == ImageFormat::Raw ? ImageLayout::Whole
                 : elf                      ? ImageLayout::Packed
                                            : ImageLayout::Sparse);
  std::unique_ptr<RecordWriter> text;
  if (records && options.target != OutputTarget::None) {
    text = format == ImageFormat::IntelHex
               ? intelHexWriter(output)
               // Standard input has no name for an S-record file's S0 record to carry.
               : sRecordWriter(output, options.standardInput ? std::string()
                                                             : splitPath(input.path()).fileName);
    if (output.takesBytes()) image.streamTo(text.get());
  }
  ProgressTicker progress(options.progress, input.size());
  std::optional<std::uint32_t> origin;
  {
    BufferedInput blocks(input);
    origin = layOutBlocks(blocks, blockCount, image, log, options.report, &progress);
  }
  log.appendLine("Extraction complete.");
  log.appendLine("Extracted " + decimal(static_cast<std::int64_t>(image.size())) +
                 " bytes raw data.");
  input.close();
  if (options.report != nullptr) noteImage(*options.report, image, origin);

  std::uint64_t written = image.size();
  if (format == ImageFormat::Elf && options.target != OutputTarget::None) {
    image.finish(progress);
    written = writeElfTables(output, image, origin, {options.elfMachine, options.elfByteOrder});
  } else if (text) {
    if (!image.streamed()) text->writeImage(scratch, image, origin.value_or(0), progress);
    written = text->finish(origin);
  }
  output.flush();
  if (options.beforePlacing && !output.failed()) options.beforePlacing();
  output.commit();
  noteOutput(options, outputPath, written);
  return RunOutcome::OutputsWritten;
}

}  // namespace drelvik
