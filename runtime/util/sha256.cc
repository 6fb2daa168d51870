/*
 * Computes SHA-256 digests and converts bytes to and from hex. Sha256 streams input through an
 * OpenSSL digest context that it owns from construction to destruction. The one-shot sha256
 * chooses once per process: on x86-64 it uses the processor's SHA instructions when present, and
 * otherwise a per-thread OpenSSL context. sha256_hex chains sha256 into to_hex.
 */
#include "runtime/util/sha256.h"

#include <openssl/evp.h>

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace quern {

// The context is held as an opaque pointer and cast back on each use; it is set up for SHA-256
// here, so update can be called straight after construction.
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr); }

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::update(std::span<const std::uint8_t> bytes) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size());
}

void Sha256::update(std::string_view bytes) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size());
}

// Writes the 32-byte digest into a zeroed array; the length OpenSSL reports is left unused.
Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out.data(), &len);
  return out;
}

namespace {

#if defined(__x86_64__)
// One-shot SHA-256 with the processor's SHA extensions. Hashing a small change through the
// library's digest context costs several times the hashing itself, and the document engine
// hashes every change it sees.
bool has_sha_extensions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // Leaf 7, subleaf 0 carries the SHA flag in EBX and leaf 1 the SSE4.1 and SSSE3 flags in ECX;
  // compress is built for all three, so all three are required.
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  const bool sha = (b >> 29) & 1;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool sse41 = (c >> 19) & 1, ssse3 = (c >> 9) & 1;
  return sha && sse41 && ssse3;
}

constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Runs the compression over `blocks` consecutive 64-byte blocks and updates the eight state words
// in place; the caller pads, so `data` holds exactly blocks * 64 bytes.
__attribute__((target("sha,sse4.1,ssse3"))) void compress(std::uint32_t state[8], const std::uint8_t* data,
                                                          std::size_t blocks) {
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
  __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
  // The SHA instructions take the state as two vectors ordered ABEF and CDGH, so the plain A..H
  // layout is rearranged here and restored after the loop.
  tmp = _mm_shuffle_epi32(tmp, 0xB1);                // CDAB
  state1 = _mm_shuffle_epi32(state1, 0x1B);          // EFGH
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);  // ABEF
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);       // CDGH
  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abef = state0, cdgh = state1;
    __m128i w[4];
    // Sixteen groups of four rounds make the 64 rounds. Groups 0 to 3 load the block's words;
    // later groups derive four new words from the ring `w`, where w[g & 3] still holds group g - 4
    // until it is overwritten.
    for (int g = 0; g < 16; ++g) {
      __m128i m;
      if (g < 4) {
        m = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), byte_swap);
      } else {
        // W[j] = s1(W[j-2]) + W[j-7] + s0(W[j-15]) + W[j-16], four words at a time.
        m = _mm_sha256msg1_epu32(w[g & 3], w[(g + 1) & 3]);
        m = _mm_add_epi32(m, _mm_alignr_epi8(w[(g + 3) & 3], w[(g + 2) & 3], 4));
        m = _mm_sha256msg2_epu32(m, w[(g + 3) & 3]);
      }
      w[g & 3] = m;
      __m128i kw = _mm_add_epi32(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRound[4 * g])));
      // Each sha256rnds2 does two rounds with the low two words of kw; the shuffle brings the high
      // two words down for the next two.
      state1 = _mm_sha256rnds2_epu32(state1, state0, kw);
      kw = _mm_shuffle_epi32(kw, 0x0E);
      state0 = _mm_sha256rnds2_epu32(state0, state1, kw);
    }
    // Adding the state from before the block completes that block's compression.
    state0 = _mm_add_epi32(state0, abef);
    state1 = _mm_add_epi32(state1, cdgh);
  }
  tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
  state1 = _mm_alignr_epi8(state1, tmp, 8);     // HGFE
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
}

// Whole 64-byte blocks are hashed straight from the input; only the last partial block is copied,
// into a local padded buffer.
Sha256Digest sha256_extensions(std::span<const std::uint8_t> bytes) {
  std::uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  const std::size_t full = bytes.size() / 64;
  if (full > 0) compress(state, bytes.data(), full);
  // The tail, the 0x80 marker, zeros, and the length in bits (big-endian): one or two blocks.
  // Short inputs (a change of a keystroke or two) are all tail: only what is hashed is cleared.
  std::uint8_t last[128];
  const std::size_t rest = bytes.size() - full * 64;
  // Padding needs the 0x80 byte plus an 8-byte length after the tail: a 55-byte tail needs 64
  // bytes and fits one block, while a 56-byte tail needs 65 and spills into a second.
  const std::size_t tail_blocks = rest + 9 > 64 ? 2 : 1;
  if (rest > 0) std::memcpy(last, bytes.data() + full * 64, rest);
  last[rest] = 0x80;
  std::memset(last + rest + 1, 0, tail_blocks * 64 - rest - 1);
  const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
  // Stores the bit length big-endian in the last eight bytes: a 3-byte input gives bits = 24, so
  // last[63] becomes 0x18 and the seven bytes before it stay 0.
  for (int i = 0; i < 8; ++i) last[tail_blocks * 64 - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  compress(state, last, tail_blocks);
  Sha256Digest out;
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 4; ++k) out[4 * i + k] = static_cast<std::uint8_t>(state[i] >> (24 - 8 * k));
  return out;
}
#endif

}  // namespace

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
#if defined(__x86_64__)
  // A function-local static, so CPUID is queried on the first call only and every later call takes
  // the same path.
  static const bool extensions = has_sha_extensions();
  if (extensions) return sha256_extensions(bytes);
#endif
  // One digest context per thread with the digest fetched once: setting them up per call costs
  // more than hashing a small input.
  struct Context {
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() {
      EVP_MD_CTX_free(ctx);
      EVP_MD_free(md);
    }
  };
  // Each thread creates its own context on first use and frees it when the thread exits.
  // DigestInit_ex resets the context on every call, so nothing carries over from an earlier hash.
  thread_local Context c;
  Sha256Digest out{};
  unsigned int len = 0;
  EVP_DigestInit_ex(c.ctx, c.md, nullptr);
  EVP_DigestUpdate(c.ctx, bytes.data(), bytes.size());
  EVP_DigestFinal_ex(c.ctx, out.data(), &len);
  return out;
}

Sha256Digest sha256(std::string_view bytes) {
  return sha256(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string sha256_hex(std::string_view bytes) { return to_hex(sha256(bytes)); }

// Lower-case, two digits per byte, high nibble first: the byte 0xa7 becomes "a7", and empty input
// gives an empty string.
std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

// Accepts both letter cases. An odd length or any non-hex character returns false and leaves `out`
// as it was, because the result is built separately and moved in only on success. Empty input
// succeeds and empties `out`.
bool from_hex(std::string_view hex, std::string& out) {
  if (hex.size() % 2 != 0) return false;
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string result;
  result.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = nibble(hex[i]);
    const int lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    result.push_back(static_cast<char>((hi << 4) | lo));
  }
  out = std::move(result);
  return true;
}

}  // namespace quern
