// Floor 2: a minimal reader of what the catalogue needs: each archive's
// header and directory, then one 56-byte positioned read per texture.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {
// Puts the value together byte by byte, so the pointer needs no alignment and the host's byte
// order does not matter: bytes 2C 01 00 00 give 300.
int32_t le32(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}
}  // namespace

int main(int argc, char** argv) {
  unsigned long long checksum = 0;
  unsigned char texture[56];
  for (int k = 1; k < argc; ++k) {
    const int fd = open(argv[k], O_RDONLY);
    if (fd < 0) continue;
    unsigned char header[12];
    if (pread(fd, header, 12, 0) == 12) {
      const int32_t count = le32(header + 4);
      const int32_t offset = le32(header + 8);
      if (count > 0 && offset >= 0) {
        std::vector<unsigned char> directory(static_cast<size_t>(count) * 32);
        // A directory that runs past the end of the file gives a short read, and the archive's
        // textures are then skipped while the descriptor is still closed below.
        if (pread(fd, directory.data(), directory.size(), offset) == static_cast<ssize_t>(directory.size())) {
          for (int32_t i = 0; i < count; ++i) {
            const int32_t position = le32(directory.data() + 32 * static_cast<size_t>(i));
            // One byte of each texture goes into the printed sum, so the output depends on the
            // data read.
            if (pread(fd, texture, sizeof texture, position) > 0) checksum += texture[20];
          }
        }
      }
    }
    close(fd);
  }
  std::printf("%llu\n", checksum);
  return 0;
}
