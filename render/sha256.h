// SHA-256 (FIPS 180-4) of a stream of bytes, for the manifest of a run of
// many songs: enough to tell that two videos are the same file. Small and
// plain rather than fast; no other hash is linked into the renderer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct Sha256 {
    uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    unsigned char block[64] = {};
    size_t used = 0;  // bytes in `block`
    uint64_t length = 0;
};

void addBytes(Sha256& hash, const void* bytes, size_t size);
// The digest in lower-case hex; the record is spent.
std::string finishHex(Sha256& hash);
// Of a whole file; false with errno set when it cannot be read.
bool hashFile(Sha256& hash, const std::string& path);
