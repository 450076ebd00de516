// The least work a tool must do that holds a whole file in memory before
// writing it: read it into fresh memory (large pages, as the engine asks) and
// write it out, both in 64 MiB pieces. The benchmark's second floor next to cat.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s INPUT OUTPUT\n", argv[0]);
    return 2;
  }
  const int in = ::open(argv[1], O_RDONLY);
  struct stat status {};
  if (in < 0 || ::fstat(in, &status) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  void* mapped = ::mmap(nullptr, std::max<std::size_t>(size, 1), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    std::perror("mmap");
    return 1;
  }
  (void)::madvise(mapped, size, MADV_HUGEPAGE);
  auto* data = static_cast<char*>(mapped);
  constexpr std::size_t kPiece = std::size_t{64} << 20U;
  for (std::size_t done = 0; done < size;) {
    const ssize_t got =
        ::pread(in, data + done, std::min(kPiece, size - done), static_cast<off_t>(done));
    if (got <= 0) return 1;
    done += static_cast<std::size_t>(got);
  }
  ::close(in);
  const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (out < 0) {
    std::perror(argv[2]);
    return 1;
  }
  for (std::size_t done = 0; done < size;) {
    const ssize_t put = ::write(out, data + done, std::min(kPiece, size - done));
    if (put <= 0) return 1;
    done += static_cast<std::size_t>(put);
  }
  return ::close(out) == 0 ? 0 : 1;
}
