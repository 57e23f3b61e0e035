// Feeds arbitrary text to the protected-value reader (strict base64, then
// AES-256-GCM open); it must answer a value or an error, never crash.
#include <array>
#include <cstdint>
#include <string_view>

#include "protect/base64.h"
#include "protect/value_cipher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto cipher = [] {
    std::array<std::uint8_t, 32> key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
    return *dv::protect::aes_gcm_cipher(key);
  }();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)dv::protect::base64_decode(text);
  (void)dv::protect::aes_gcm_decrypt(cipher, text);
  return 0;
}
