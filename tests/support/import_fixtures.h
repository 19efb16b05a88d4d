// Small media fixtures for the import tests: temporary folders, JPEGs made with libvips and
// EXIF written with Exiv2.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include <exiv2/exiv2.hpp>
#include <unistd.h>
#include <vips/vips.h>

#include "support/temp_dir.h"

namespace testfx {

using lumarko::testing::TempDir;

inline void write_jpeg(const std::string& path, int w, int h) {
    static std::once_flag once;
    std::call_once(once, [] { VIPS_INIT("lumarko-tests"); });
    VipsImage* img = nullptr;
    if (vips_black(&img, w, h, "bands", 3, nullptr)) std::abort();
    if (vips_jpegsave(img, path.c_str(), nullptr)) std::abort();
    g_object_unref(img);
}

// The facts of the import example: 2021:07:14 18:30:05, Canon, f/2.8, 1/125 s, 50 mm, ISO 100,
// latitude 48° 8' 26.64" N.
inline void write_acceptance_exif(const std::string& path) {
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    Exiv2::ExifData& d = image->exifData();
    d["Exif.Photo.DateTimeOriginal"] = "2021:07:14 18:30:05";
    d["Exif.Image.Make"] = "Canon";
    d["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
    d["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 125);
    d["Exif.Photo.FocalLength"] = Exiv2::URational(50, 1);
    d["Exif.Photo.ISOSpeedRatings"] = uint16_t(100);
    Exiv2::URationalValue lat;
    lat.read("48/1 8/1 2664/100");
    d["Exif.GPSInfo.GPSLatitude"] = lat;
    d["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    image->writeMetadata();
}

}  // namespace testfx
