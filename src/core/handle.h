// Owners for C library handles: std::unique_ptr with a deleter per type.
//
//   using PgConn = dv::Handle<PGconn, &PQfinish>;
//
// The deleter never throws; a release that can fail belongs in an explicit
// finish() step of the owning class.
#pragma once

#include <memory>

namespace dv {

template <auto F>
struct Free {
  template <class P>
  void operator()(P* p) const noexcept {
    if (p != nullptr) F(p);
  }
};

template <class T, auto F>
using Handle = std::unique_ptr<T, Free<F>>;

}  // namespace dv
