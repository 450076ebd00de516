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
  pendingSize_ = 0;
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

void OutputFile::flushPending() {
  if (pendingSize_ == 0) return;
  platform::Error error = 0;
  if (!failed() &&
      !platform::writeAt(handle_, pendingOffset_, pending_.get(), pendingSize_, error)) {
    fail(kCannotWrite, error);
  }
  pendingSize_ = 0;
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
  std::memset(filler_.get(), value, kPieceSize);
  fillerValue_ = value;
  return filler_.get();
}

std::uint8_t* OutputFile::gather(std::uint64_t offset, std::size_t count) {
  if (pendingSize_ != 0 && offset != pendingOffset_ + pendingSize_) flushPending();
  if (count > kPieceSize - pendingSize_) {
    flushPending();
    if (count > kPieceSize) return nullptr;
  }
  if (pendingSize_ == 0) pendingOffset_ = offset;
  std::uint8_t* room = pieceBuffer() + pendingSize_;
  pendingSize_ += count;
  return room;
}

void OutputFile::writeAtSlowly(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (failed() || sink_ == Sink::Nowhere || bytes.empty()) return;
  if (std::uint8_t* room = gather(offset, bytes.size()); room != nullptr) {
    std::memcpy(room, bytes.data(), bytes.size());
    return;
  }
  platform::Error error = 0;
  if (!platform::writeAt(handle_, offset, bytes.data(), bytes.size(), error))
    fail(kCannotWrite, error);
}

void OutputFile::fill(std::uint64_t offset, std::uint64_t count, std::uint8_t value) {
  if (failed() || sink_ == Sink::Nowhere || count == 0) return;
  if (count < kPieceSize) {
    // Small holes ride along with the blocks around them.
    if (std::uint8_t* room = gather(offset, static_cast<std::size_t>(count)); room != nullptr) {
      std::memset(room, value, static_cast<std::size_t>(count));
      return;
    }
  }
  flushPending();
  const std::uint8_t* piece = fillerPiece(value);
  while (count > 0 && !failed()) {
    const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(count, kPieceSize));
    platform::Error error = 0;
    if (!platform::writeAt(handle_, offset, piece, step, error)) fail(kCannotWrite, error);
    offset += step;
    count -= step;
  }
}

std::uint64_t OutputFile::copyFrom(const InputFile& input, std::uint64_t inputOffset,
                                   std::uint64_t offset, std::uint64_t count) {
  // After a failure the run goes on counting what the input holds.
  const std::uint64_t inputSize = input.size();
  const std::uint64_t held = inputOffset < inputSize ? std::min(count, inputSize - inputOffset) : 0;
  flushPending();
  if (failed() || sink_ == Sink::Nowhere) return held;
  platform::beforeInputRead();
  std::uint64_t done = 0;
  bool unsupported = !kernelCopy_;
  // The kernel's copy pays where the two offsets stand at the same place in a page:
  // a file system can then share or move whole pages. Anywhere else it copies byte
  // by byte as a read and a write do, only slower (measured on ext4: a 64 KiB block
  // 8 bytes off its page, an ELF file's runs packed behind its header), so such a
  // range goes through the buffer.
  constexpr std::uint64_t kPageBytes = 4096;
  const bool samePlaceInPage = inputOffset % kPageBytes == offset % kPageBytes;
  while (done < count && !failed() && !unsupported && samePlaceInPage) {
    platform::Error error = 0;
    const std::uint64_t copied =
        platform::copyInKernel(input.nativeHandle(), inputOffset + done, handle_, offset + done,
                               count - done, unsupported, error);
    if (error != 0) fail(kCannotWrite, error);
    if (failed()) return held;
    if (copied == 0 && !unsupported) return done;  // the input's end
    done += copied;
  }
  if (unsupported) kernelCopy_ = false;
  // Where the kernel cannot copy: read and write through the gather buffer,
  // empty at this point.
  std::uint8_t* buffer = pieceBuffer();
  while (done < count && !failed()) {
    const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, kPieceSize));
    const std::size_t got =
        platform::readAt(input.nativeHandle(), inputOffset + done, buffer, step);
    if (got == 0) break;
    platform::Error error = 0;
    if (!platform::writeAt(handle_, offset + done, buffer, got, error)) {
      fail(kCannotWrite, error);
      return held;
    }
    done += got;
  }
  return done;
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
