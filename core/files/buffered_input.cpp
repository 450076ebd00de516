// Reading a block stream front to back in large pieces.
#include "core/files/buffered_input.hpp"

#include <algorithm>

namespace drelvik {
BufferedInput::BufferedInput(InputFile& file, std::size_t capacity, std::uint64_t limit)
    : file_(file),
      fileSize_(file.size()),
      capacity_(static_cast<std::size_t>(
          std::clamp<std::uint64_t>(limit, 1, std::max<std::size_t>(capacity, 1)))),
      unread_(limit),
      buffer_(new std::uint8_t[capacity_]) {}

BufferedInput::~BufferedInput() { takeBack(); }

void BufferedInput::takeBack() {
  if (lentTo_ != nullptr) lentTo_->flush();
  lentTo_ = nullptr;
}

bool BufferedInput::refill() {
  takeBack();
  begin_ = 0;
  end_ = file_.read(buffer_.get(),
                    static_cast<std::size_t>(std::min<std::uint64_t>(capacity_, unread_)));
  unread_ -= end_;
  return end_ > 0;
}

std::size_t BufferedInput::readBeyondBuffer(void* destination, std::size_t count) {
  auto* out = static_cast<std::uint8_t*>(destination);
  std::size_t done = 0;
  while (done < count && (buffered() > 0 || refill())) {
    const std::size_t step = std::min(count - done, buffered());
    std::memcpy(out + done, buffer_.get() + begin_, step);
    begin_ += step;
    done += step;
  }
  return done;
}

std::uint64_t BufferedInput::copyBeyondBuffer(OutputFile& output, std::uint64_t offset,
                                              std::uint64_t count) {
  if (!output.takesBytes()) {
    // A map of the file, or an output that failed: the bytes are counted, not read.
    std::uint64_t held = std::min(count, remaining());
    if (held > buffered()) held = buffered() + std::min(held - buffered(), unread_);
    skip(held);
    return held;
  }
  std::uint64_t done = 0;
  while (done < count && (buffered() > 0 || refill())) {
    const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, buffered()));
    lendTo(output, offset + done, step);
    done += step;
  }
  return done;
}

void BufferedInput::skipBeyondBuffer(std::uint64_t count) {
  count -= buffered();
  begin_ = end_ = 0;
  unread_ -= std::min(unread_, count);
  while (count > 0) {
    const std::uint64_t step = std::min<std::uint64_t>(count, INT64_MAX);
    file_.seekBy(static_cast<std::int64_t>(step));
    count -= step;
  }
}

}  // namespace drelvik
