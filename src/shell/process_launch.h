// Starting a program without waiting for it and without a command
// interpreter: the arguments reach the program exactly as given.
//
// The program is looked up on PATH (unless it contains a "/"), started
// detached from this process (it is never a zombie of ours and we keep no
// handle to it) with its standard streams on /dev/null, and the call returns
// once the program has been executed or has failed to start. Failure: the
// system's error text (for example "No such file or directory").
// Thread-safe.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"

namespace dv::shell {

Status start_detached(const std::string& program, const std::vector<std::string>& args);

}  // namespace dv::shell
