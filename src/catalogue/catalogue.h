// The catalogue's whole face in one include, for files that use several of its parts.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <algorithm>

#include <nlohmann/json_fwd.hpp>

#include "base/natural_order.h"
#include "base/text.h"
#include "base/uuid.h"
#include "sql/sqlite.h"
#include "base/json/record.h"
#include "base/records/audio_analysis_records.h"
#include "base/records/cleanup_records.h"
#include "base/records/file_move_records.h"
#include "base/records/slideshow_records.h"
#include "base/records/thumbnail_records.h"

namespace lumarko {
// Stands above the catalogue headers included below, so they can name this class in pointers and
// references without its definition. Here it stays an incomplete type: code that creates one or
// calls its members must include the header that defines it.
class ProgressSlot;
}

#include "catalogue/path_keys.h"
#include "catalogue/connection.h"
#include "catalogue/schema.h"
#include "catalogue/reads.h"
#include "catalogue/cache_reads.h"
#include "catalogue/selections.h"
#include "catalogue/list_steps.h"
