// The asset table of the web interface that ships in the program, made at
// build time from the interface's static build (or the placeholder page
// until that exists). Library davevozorar_web_assets.
#pragma once

#include "assets/asset_table.h"

namespace dv::assets {

const AssetTable& embedded_web_assets();

}  // namespace dv::assets
