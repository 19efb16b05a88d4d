// The EXIF field rules over data that Exiv2 has parsed; only for readers inside the import area.
#pragma once

#include <exiv2/exif.hpp>

#include "import/import.h"

namespace lumarko {

ImageMetadata read_exif_fields(const Exiv2::ExifData& data);

}  // namespace lumarko
