// The web files compiled into the desktop program (generated from the ui build).
#pragma once

#include "app/app_context.h"

namespace lumarko {

WebAssetTable embedded_web_assets();

}  // namespace lumarko
