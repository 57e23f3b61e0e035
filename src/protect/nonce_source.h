// Nonces for the value cipher: 12 fresh random bytes per call, drawn from
// the calling thread's own buffer of random bytes.
//
// Internal to the protect library. Thread-safe by construction (all state is
// per thread); returns false only when the random generator fails.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dv::protect {

constexpr std::size_t nonce_bytes = 12;

bool draw_nonce(std::uint8_t* out);

}  // namespace dv::protect
