#include "protect/nonce_source.h"

#include <openssl/rand.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace dv::protect {
namespace {

// Asking the generator for 12 bytes at a time costs more than the AES-GCM of a
// short value, so each thread takes a block of 340 nonces at once. The
// generator is OpenSSL's, which keeps one DRBG per thread seeded from the
// operating system's random source.
constexpr std::size_t block_bytes = nonce_bytes * 340;

// A forked child would inherit the parent's unread block and hand out the
// same nonces under the same key; the generation counter makes every thread
// of the child throw its copy away.
std::atomic<std::uint64_t> fork_generation{0};
void on_fork_child() { fork_generation.fetch_add(1, std::memory_order_relaxed); }
std::once_flag fork_hook_once;

struct NonceBlock {
  std::uint8_t bytes[block_bytes];
  std::size_t next = block_bytes;
  std::uint64_t generation = 0;
};

}  // namespace

bool draw_nonce(std::uint8_t* out) {
  thread_local NonceBlock block;
  std::uint64_t gen = fork_generation.load(std::memory_order_relaxed);
  if (block.next == block_bytes || block.generation != gen) {
    std::call_once(fork_hook_once, [] { pthread_atfork(nullptr, nullptr, on_fork_child); });
    if (RAND_bytes(block.bytes, static_cast<int>(block_bytes)) != 1) {
      block.next = block_bytes;
      return false;
    }
    block.next = 0;
    block.generation = gen;
  }
  std::memcpy(out, block.bytes + block.next, nonce_bytes);
  block.next += nonce_bytes;
  return true;
}

}  // namespace dv::protect
