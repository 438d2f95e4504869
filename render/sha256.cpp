// SHA-256 as FIPS 180-4 gives it, one 64-byte block at a time.
#include "render/sha256.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Input gathers in the record's 64-byte block, and each time the block fills it is folded into the
// eight state words and refilled from the start. Finishing sends the padding and the length down
// the same path, so the last block is compressed there too before the state is printed. Hashing a
// file only feeds bytes, so the caller still has to finish the record.
constexpr uint32_t rounds[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Expects all 64 bytes of the block to be filled; resetting the fill count is left to addBytes.
void compress(Sha256& h) {
    uint32_t w[64];
    // Shifts build each word high byte first on any host: bytes 61 62 63 80 in hex become
    // 0x61626380.
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(h.block[4 * i]) << 24 | uint32_t(h.block[4 * i + 1]) << 16 | uint32_t(h.block[4 * i + 2]) << 8 |
               uint32_t(h.block[4 * i + 3]);
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h.state[0], b = h.state[1], c = h.state[2], d = h.state[3];
    uint32_t e = h.state[4], f = h.state[5], g = h.state[6], k = h.state[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + rounds[i] + w[i];
        const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        k = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    const uint32_t out[8] = {a, b, c, d, e, f, g, k};
    for (int i = 0; i < 8; ++i) h.state[i] += out[i];
}

}  // namespace

void addBytes(Sha256& hash, const void* bytes, size_t size) {
    const auto* from = static_cast<const unsigned char*>(bytes);
    hash.length += size;
    while (size > 0) {
        // With 60 bytes held and 10 given, 4 complete the block and the other 6 start the next
        // one.
        const size_t n = std::min(size, sizeof hash.block - hash.used);
        for (size_t i = 0; i < n; ++i) hash.block[hash.used + i] = from[i];
        hash.used += n;
        from += n;
        size -= n;
        // Emptying a full block at once leaves room for the 0x80 byte that finishHex adds first.
        if (hash.used == sizeof hash.block) {
            compress(hash);
            hash.used = 0;
        }
    }
}

std::string finishHex(Sha256& hash) {
    // Taken before the padding, because addBytes counts padding bytes in the length as well.
    const uint64_t bits = hash.length * 8;
    const unsigned char one = 0x80, zero = 0;
    // With 55 bytes held this reaches 56 and no zeros follow; with 56 held, zeros fill this block
    // and 56 bytes of another.
    addBytes(hash, &one, 1);
    while (hash.used != 56) addBytes(hash, &zero, 1);
    unsigned char size[8];
    for (int i = 0; i < 8; ++i) size[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    addBytes(hash, size, 8);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (uint32_t word : hash.state)
        for (int shift = 28; shift >= 0; shift -= 4) hex += digits[(word >> shift) & 0xf];
    return hex;
}

// A failed read leaves the bytes before it in the hash.
bool hashFile(Sha256& hash, const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // close may change errno, which the caller reads for the reason.
            const int e = errno;
            close(fd);
            errno = e;
            return false;
        }
        if (n == 0) break;
        addBytes(hash, buffer, size_t(n));
    }
    close(fd);
    return true;
}
