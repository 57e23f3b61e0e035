#include "model/secret.h"

#include <cstring>

namespace dv {

void Secret::wipe() noexcept {
  // Grow to the whole buffer first: a moved-from short string keeps its old
  // bytes past its (now zero) length. explicit_bzero is never elided.
  s_.resize(s_.capacity());
  if (!s_.empty()) explicit_bzero(s_.data(), s_.size());
  s_.clear();
}

}  // namespace dv
