// Reads arbitrary bytes as a JSON document and as a configuration record;
// whatever parses must write back and re-read to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "model/config.h"
#include "model/json/record.h"
#include "model/json/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = dv::json::parse(text);
  if (v) {
    auto again = dv::json::parse(dv::json::to_string(*v));
    if (!again || dv::json::to_string(*again) != dv::json::to_string(*v)) std::abort();
    auto pretty = dv::json::parse(dv::json::to_string_pretty(*v));
    if (!pretty || dv::json::to_string(*pretty) != dv::json::to_string(*v)) std::abort();
  }
  auto cfg = dv::deserialize_app_config(text);
  if (cfg) {
    auto back = dv::deserialize_app_config(dv::serialize_app_config(*cfg));
    if (!back || dv::serialize_app_config(*back) != dv::serialize_app_config(*cfg)) std::abort();
  }
  return 0;
}
