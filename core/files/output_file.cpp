// Replacing an output file whole: one policy for every system, on the
// primitives of file_platform.hpp.
#include <algorithm>
#include <cstring>
#include <random>
#include <utility>

#include "core/base/run_error.hpp"
#include "core/files/file_io.hpp"
#include "core/files/file_platform.hpp"

namespace drelvik {

std::atomic<void (*)()> platform::randomSourceHook{nullptr};

std::string platform::randomPart(std::size_t length) {
  if (void (*const hook)() = randomSourceHook; hook != nullptr) hook();
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // Drawn from the system's source on every call: a run asks for a name or two,
  // and no generator is kept that runs on other threads would share.
  std::random_device source;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  std::string part;
  for (std::size_t i = 0; i < length; ++i) part.push_back(kLetters[pick(source)]);
  return part;
}

namespace {

constexpr const char* kCannotCreate = "Cannot create file";
constexpr const char* kCannotWrite = "Cannot write file";

// Temporary names have a fixed, short length, so that every target name the
// file system accepts has room beside it.
constexpr std::size_t kRandomLength = 12;

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  const platform::Target target = platform::inspectTarget(path_);
  if (target.refusal != 0) {
    fail(kCannotCreate, target.refusal);
    return;
  }
  target_ = target.path;
  platform::Error error = 0;
  if (target.kind == platform::TargetKind::Other) {
    // A device or a pipe receives the bytes as redirection would give them.
    // They are gathered in a nameless file first, since blocks may go back.
    device_ = platform::openDevice(target_, error);
    if (device_ == platform::kNoHandle) {
      fail(kCannotCreate, error);
      return;
    }
    handle_ = platform::createAnonymous({}, error);
    if (handle_ == platform::kNoHandle) fail(kCannotCreate, error);
    return;
  }

  replacing_ = target.kind == platform::TargetKind::Regular;
  flushing_ = replacing_ && target.size > 0;
  const std::string folder = platform::folderOf(target_);
  for (int attempt = 0; handle_ == platform::kNoHandle; ++attempt) {
    temporary_ = folder + ".drelvik-" + platform::randomPart(kRandomLength) + ".tmp";
    // Known to the interrupt handler before it exists, so that no moment is
    // left in which an interrupt would leave it behind.
    trackSlot_ = platform::trackTemporary(temporary_);
    handle_ = platform::createExclusive(temporary_, error);
    if (handle_ != platform::kNoHandle) break;
    platform::untrackTemporary(trackSlot_);
    trackSlot_ = -1;
    if (attempt >= 100 || error != platform::kAlreadyExists) {
      temporary_.clear();
      fail(kCannotCreate, error);
      return;
    }
  }
  if (replacing_) platform::setPermissions(handle_, target.permissions);
}

OutputFile::OutputFile(Sink sink) : sink_(sink), path_("-") {
  if (sink_ == Sink::Nowhere) return;
  platform::Error error = 0;
  device_ = platform::openStandardOutput(error);
  if (device_ == platform::kNoHandle) {
    fail(kCannotWrite, error);
    return;
  }
  handle_ = platform::createAnonymous({}, error);
  if (handle_ == platform::kNoHandle) fail(kCannotWrite, error);
}

OutputFile OutputFile::scratchFor(const OutputFile& output) {
  return OutputFile(output, Scratch{});
}

std::unique_ptr<OutputFile> OutputFile::newScratchFor(const OutputFile& output) {
  return std::unique_ptr<OutputFile>(new OutputFile(output, Scratch{}));
}

OutputFile::OutputFile(const OutputFile& output, Scratch /*tag*/) : path_(output.path_) {
  // Its errors read as the output's: "Cannot write standard output. ..." for
  // that one.
  sink_ = output.sink_ == Sink::Path ? Sink::Scratch : output.sink_;
  if (sink_ == Sink::Nowhere) return;
  if (output.failed()) {
    error_ = output.error_;
    return;
  }
  // Beside a file; a device's or standard output's bytes already wait in the
  // temporary folder.
  std::string folder;
  if (output.device_ == platform::kNoHandle && output.sink_ == Sink::Path) {
    folder = platform::folderOf(output.target_);
    if (folder.empty()) folder = "./";
  }
  platform::Error error = 0;
  handle_ = platform::createAnonymous(folder, error);
  if (handle_ == platform::kNoHandle) fail(kCannotWrite, error);
}

OutputFile::~OutputFile() {
  discardTemporary();
  platform::Error ignored = 0;
  if (device_ != platform::kNoHandle) platform::closeFile(device_, ignored);
}

void OutputFile::throwIfFailed() const {
  if (failed()) throw RunError(error_);
}

void OutputFile::fail(const char* what, platform::Error error) {
  if (failed()) return;
  if (sink_ == Sink::StandardOutput) {
    error_ = "Cannot write standard output. " + trimmedReason(platform::reason(error));
  } else {
    error_ = fileErrorText(what, path_, platform::reason(error));
  }
  discardTemporary();
}

void OutputFile::discardTemporary() noexcept {
  // Nothing is written into a file that is gone.
  writer_.wait();
  asideFailed_ = false;
  dropGathered();
  if (handle_ != platform::kNoHandle) {
    platform::Error ignored = 0;
    platform::closeFile(handle_, ignored);
    handle_ = platform::kNoHandle;
  }
  if (!temporary_.empty()) {
    platform::removeFile(temporary_);
    temporary_.clear();
  }
  platform::untrackTemporary(trackSlot_);
  trackSlot_ = -1;
}

void OutputFile::dropGathered() noexcept {
  pieceCount_ = 0;
  copied_ = 0;
  tailOpen_ = false;
  fillerGathered_ = false;
}

void OutputFile::flushPending(bool aside) {
  if (!gathering()) {
    if (!aside) finishAside();
    return;
  }
  if (tailOpen_) {
    pieces_[pieceCount_++] = {pending_.get() + tailStart_, copied_ - tailStart_};
    tailOpen_ = false;
  }
  // One write at a time, in order: a block that overlaps an earlier one lands
  // over it, and a failure stops what follows.
  finishAside();
  // Only a large write goes aside: a small one, as a block that goes back
  // makes, costs less than handing it over.
  const bool large = pendingEnd_ - pendingOffset_ >= kPieceSize / 2;
  platform::Error error = 0;
  if (!failed() && !(aside && large && writeAside()) &&
      !platform::writeGathered(handle_, pendingOffset_, pieces_.get(), pieceCount_, error)) {
    fail(kCannotWrite, error);
  }
  dropGathered();
}

bool OutputFile::writeAside() {
  if (!sparePieces_) sparePieces_.reset(new platform::WritePiece[platform::kMaxWritePieces]);
  if (pending_ && !sparePending_) sparePending_.reset(new std::uint8_t[kPieceSize]);
  std::swap(pieces_, sparePieces_);
  std::swap(pending_, sparePending_);
  const std::uint64_t offset = pendingOffset_;
  const std::size_t count = pieceCount_;
  if (writer_.start([this, offset, count] {
        platform::Error error = 0;
        if (!platform::writeGathered(handle_, offset, sparePieces_.get(), count, error)) {
          asideError_ = error;
          asideFailed_ = true;
        }
      })) {
    return true;
  }
  std::swap(pieces_, sparePieces_);
  std::swap(pending_, sparePending_);
  return false;
}

void OutputFile::finishAside() {
  if (!writer_.busy()) return;
  writer_.wait();
  if (std::exchange(asideFailed_, false)) fail(kCannotWrite, asideError_);
}

std::uint8_t* OutputFile::pieceBuffer() {
  // Left uninitialised: only gathered bytes are ever written from it.
  if (!pending_) pending_.reset(new std::uint8_t[kPieceSize]);
  return pending_.get();
}

const std::uint8_t* OutputFile::fillerPiece(std::uint8_t value) {
  if (!filler_) {
    filler_.reset(new std::uint8_t[kPieceSize]);
  } else if (fillerValue_ == value) {
    return filler_.get();
  }
  // Pieces of the gathered write that show the old value go out first, and one
  // made aside is done.
  flushPending();
  std::memset(filler_.get(), value, kPieceSize);
  fillerValue_ = value;
  return filler_.get();
}

void OutputFile::startPiece(std::uint64_t offset) {
  if (gathering() && offset != pendingEnd_) flushPending(true);
  if (tailOpen_) {
    pieces_[pieceCount_++] = {pending_.get() + tailStart_, copied_ - tailStart_};
    tailOpen_ = false;
  }
  if (pieceCount_ == platform::kMaxWritePieces) flushPending(true);
  if (!pieces_) pieces_.reset(new platform::WritePiece[platform::kMaxWritePieces]);
  if (!gathering()) pendingOffset_ = pendingEnd_ = offset;
}

void OutputFile::addPiece(const std::uint8_t* data, std::size_t size) {
  pieces_[pieceCount_++] = {data, size};
  pendingEnd_ += size;
}

std::uint8_t* OutputFile::gather(std::uint64_t offset, std::size_t count) {
  if (count > kPieceSize) return nullptr;
  if (gathering() && offset != pendingEnd_) flushPending(true);
  if (count > kPieceSize - copied_) flushPending(true);
  if (!tailOpen_) {
    startPiece(offset);
    pieceBuffer();
    tailStart_ = copied_;
    tailOpen_ = true;
  }
  std::uint8_t* room = pending_.get() + copied_;
  copied_ += count;
  pendingEnd_ += count;
  return room;
}

void OutputFile::writeAtSlowly(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (failed() || sink_ == Sink::Nowhere || bytes.empty()) return;
  if (std::uint8_t* room = gather(offset, bytes.size()); room != nullptr) {
    std::memcpy(room, bytes.data(), bytes.size());
    return;
  }
  // Too large to copy, and not lent: out now, behind what was gathered.
  flushPending();
  platform::Error error = 0;
  if (!failed() && !platform::writeAt(handle_, offset, bytes.data(), bytes.size(), error))
    fail(kCannotWrite, error);
}

void OutputFile::lend(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (failed() || sink_ == Sink::Nowhere || bytes.empty()) return;
  startPiece(offset);
  addPiece(bytes.data(), bytes.size());
}

void OutputFile::fillSlowly(std::uint64_t offset, std::uint64_t count, std::uint8_t value) {
  if (failed() || sink_ == Sink::Nowhere || count == 0) return;
  if (count < kPieceSize) {
    // Small holes are copied beside the blocks around them.
    std::memset(gather(offset, static_cast<std::size_t>(count)), value,
                static_cast<std::size_t>(count));
    return;
  }
  // Larger ones go out as pieces of one buffer of filler, many to a write.
  const std::uint8_t* piece = fillerPiece(value);
  while (count > 0 && !failed()) {
    const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(count, kPieceSize));
    startPiece(offset);
    addPiece(piece, step);
    fillerGathered_ = true;
    offset += step;
    count -= step;
  }
}

void OutputFile::startOver() {
  // A write under way lands before the file is cut.
  finishAside();
  dropGathered();
  platform::Error error = 0;
  if (!failed() && handle_ != platform::kNoHandle && !platform::truncateFile(handle_, 0, error))
    fail(kCannotWrite, error);
}

std::size_t OutputFile::readBack(std::uint64_t offset, std::uint8_t* data, std::size_t count) {
  flushPending();
  if (failed() || handle_ == platform::kNoHandle) return 0;
  return platform::readAt(handle_, offset, data, count);
}

void OutputFile::writeIntoDevice() {
  // In order, from the nameless file.
  platform::Error error = 0;
  std::uint8_t* buffer = pieceBuffer();
  for (std::uint64_t at = 0;;) {
    const std::size_t got = platform::readAt(handle_, at, buffer, kPieceSize);
    if (got == 0) break;
    if (!platform::writeAll(device_, buffer, got, error)) {
      fail(kCannotWrite, error);
      throwIfFailed();
    }
    at += got;
  }
  discardTemporary();
  const platform::Handle device = std::exchange(device_, platform::kNoHandle);
  if (!platform::closeFile(device, error)) fail(kCannotWrite, error);
  throwIfFailed();
}

void OutputFile::deliver() {
  flushPending();
  throwIfFailed();
  if (sink_ == Sink::Nowhere || delivered_) return;
  if (device_ != platform::kNoHandle) {
    writeIntoDevice();
    delivered_ = true;
    return;
  }
  platform::Error error = 0;
  if (flushing_ && !platform::flushToDisk(handle_, error)) fail(kCannotWrite, error);
  throwIfFailed();
  delivered_ = true;
}

void OutputFile::commit() {
  flushPending();
  throwIfFailed();
  if (sink_ == Sink::Nowhere) return;
  if (device_ != platform::kNoHandle) {
    writeIntoDevice();
    return;
  }
  if (handle_ == platform::kNoHandle) return;  // delivered into its device, or in place

  // An existing file is only replaced by content that is on disk: a power loss
  // then leaves the old content or the new, never an empty file. An empty file
  // has nothing to lose, so it is replaced as a new file is created.
  platform::Error error = 0;
  if (!platform::keepWhenClosed(handle_, error)) fail(kCannotWrite, error);
  if (flushing_ && !delivered_ && !platform::flushToDisk(handle_, error)) fail(kCannotWrite, error);
  throwIfFailed();
  const platform::Handle file = std::exchange(handle_, platform::kNoHandle);
  if (!platform::closeFile(file, error)) fail(kCannotWrite, error);
  throwIfFailed();
  if (!platform::replaceFile(temporary_, target_, error)) fail(kCannotCreate, error);
  throwIfFailed();
  temporary_.clear();
  platform::untrackTemporary(trackSlot_);
  trackSlot_ = -1;
  if (flushing_) platform::flushFolderOf(target_);
}

}  // namespace drelvik
