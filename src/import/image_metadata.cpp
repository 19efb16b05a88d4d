// EXIF facts of an image in their stored text forms (Exiv2), and the pixel size from the
// image header (libvips).
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>

#include <exiv2/exiv2.hpp>
#include <vips/vips.h>

#include "base/image_library.h"
#include "base/text.h"
#include "base/failure_text.h"
#include "sql/sqlite.h"
#include "import/exif_fields.h"
#include "import/import.h"
#include "media_tools/media_tools.h"

namespace lumarko {

namespace {

// Sets up Exiv2 for the whole process. Both public metadata readers call it first; call_once makes
// concurrent first calls wait until the set-up is complete, and later calls cost next to nothing.
void init_exiv2_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Exiv2 would otherwise print its warnings about damaged or unusual metadata to the error
        // output.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        // Files are read by several threads at once; the XMP toolkit then needs a lock.
        static std::mutex xmp_mutex;
        // Exiv2 keeps the callback and the mutex pointer for later use, which is why the mutex is
        // static and not a local of this lambda.
        Exiv2::XmpParser::initialize(
            [](void* m, bool lock) {
                if (lock) static_cast<std::mutex*>(m)->lock();
                else static_cast<std::mutex*>(m)->unlock();
            },
            &xmp_mutex);
        Exiv2::enableBMFF(true);  // HEIF, HEIC and AVIF
    });
}

// One field as it sits in the file: its EXIF type and its bytes, little-endian.
struct RawField {
    // The type decides how the bytes are read: the same four bytes are one long, two shorts or
    // four characters.
    Exiv2::TypeId type;
    std::vector<std::uint8_t> bytes;
};

// A missing key and an exception from Exiv2 both give an empty optional. A field that is present
// without data gives a RawField with empty bytes, so callers can still tell it from a missing one.
std::optional<RawField> find_field(const Exiv2::ExifData& data, const char* key) {
    try {
        auto it = data.findKey(Exiv2::ExifKey(key));
        if (it == data.end()) return std::nullopt;
        RawField f{it->typeId(), {}};
        f.bytes.resize(static_cast<std::size_t>(std::max<long>(it->size(), 0)));
        if (!f.bytes.empty()) {
            // Exiv2 converts from the file's byte order while copying, so the readers below need
            // to handle little-endian alone. The buffer is then cut to the number of bytes really
            // written.
            long n = it->copy(f.bytes.data(), Exiv2::littleEndian);
            f.bytes.resize(static_cast<std::size_t>(std::max<long>(n, 0)));
        }
        return f;
    } catch (...) {
        return std::nullopt;
    }
}

// Reading byte by byte needs no alignment. The top byte is widened to unsigned before the shift,
// since 0x80 moved up by 24 would reach the sign bit of an int. Callers must make sure four bytes
// are there.
std::uint32_t u32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// The view borrows the vector's memory and must not outlive it. Its length comes from the vector,
// so NUL bytes inside remain part of the text.
std::string_view as_text(const std::vector<std::uint8_t>& b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// The shortest text that reads back as the same number, never with an exponent.
template <class F>
std::string double_text(F v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // Without an exponent the largest double needs 309 digits and the smallest ones about 330
    // characters, so the buffer is big enough and the error code of to_chars is not checked.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

template <class T>
std::string int_text(T v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// ASCII values split at NUL bytes; one empty last piece is dropped.
std::vector<std::string_view> ascii_pieces(const std::vector<std::uint8_t>& b) {
    std::vector<std::string_view> out;
    std::string_view s = as_text(b);
    std::size_t start = 0;
    // The index runs one past the last byte so that the end closes a piece just as a NUL does.
    // "ab\0cd\0" gives "ab", "cd" and an empty piece, which is then dropped; empty input gives no
    // pieces at all. The pieces point into the field's bytes.
    for (std::size_t i = 0; i <= s.size(); ++i)
        if (i == s.size() || s[i] == '\0') {
            out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    if (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

void append_escaped_ascii(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    // The loop variable is unsigned so that bytes above 0x7F give valid indexes into the hex
    // digits. A byte 0xE4 comes out as \xe4, and a quote gets a backslash in front.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c <= 0x7E) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    out += '"';
}

struct Rational {
    // 64 bits hold the full range of both signed and unsigned 32-bit parts. A zero denominator is
    // kept; value() then gives infinity or NaN, which double_text writes as a word.
    std::int64_t num, den;
    double value() const { return static_cast<double>(num) / static_cast<double>(den); }
};

std::vector<Rational> rationals(const RawField& f) {
    std::vector<Rational> out;
    bool is_signed = f.type == Exiv2::signedRational;
    // A tail shorter than eight bytes is ignored, so a truncated field yields the complete pairs
    // before it.
    for (std::size_t i = 0; i + 8 <= f.bytes.size(); i += 8) {
        std::uint32_t n = u32(&f.bytes[i]), d = u32(&f.bytes[i + 4]);
        // The same bits mean different numbers: 0xFFFFFFFF is -1 in a signed rational and
        // 4294967295 in an unsigned one.
        if (is_signed)
            out.push_back({static_cast<std::int32_t>(n), static_cast<std::int32_t>(d)});
        else
            out.push_back({n, d});
    }
    return out;
}

template <class F>
std::string join_each(std::size_t count, F&& item) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ", ";
        out += item(i);
    }
    return out;
}

// The display text of a value, without the tag's unit.
std::string default_display(const RawField& f) {
    // Multiple values are joined with ", ", and integer division drops an incomplete last one. The
    // bytes 64 00 C8 00 as unsigned shorts give "100, 200". Rationals stay unreduced, such as
    // "10/1250".
    const auto& b = f.bytes;
    switch (f.type) {
    case Exiv2::asciiString: {
        auto pieces = ascii_pieces(b);
        std::string out;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (i) out += ", ";
            append_escaped_ascii(out, pieces[i]);
        }
        return out;
    }
    case Exiv2::unsignedByte: return join_each(b.size(), [&](std::size_t i) { return int_text(b[i]); });
    case Exiv2::signedByte:
        return join_each(b.size(), [&](std::size_t i) { return int_text(static_cast<std::int8_t>(b[i])); });
    case Exiv2::unsignedShort:
        return join_each(b.size() / 2, [&](std::size_t i) { return int_text(u16(&b[2 * i])); });
    case Exiv2::signedShort:
        return join_each(b.size() / 2, [&](std::size_t i) { return int_text(static_cast<std::int16_t>(u16(&b[2 * i]))); });
    case Exiv2::unsignedLong:
    case Exiv2::tiffIfd:
        return join_each(b.size() / 4, [&](std::size_t i) { return int_text(u32(&b[4 * i])); });
    case Exiv2::signedLong:
        return join_each(b.size() / 4, [&](std::size_t i) { return int_text(static_cast<std::int32_t>(u32(&b[4 * i]))); });
    case Exiv2::unsignedRational:
    case Exiv2::signedRational: {
        auto r = rationals(f);
        return join_each(r.size(), [&](std::size_t i) { return int_text(r[i].num) + "/" + int_text(r[i].den); });
    }
    case Exiv2::tiffFloat:
        return join_each(b.size() / 4, [&](std::size_t i) {
            float v;
            std::uint32_t bits = u32(&b[4 * i]);
            // memcpy carries the bit pattern over into the float; a cast would convert the
            // integer's value instead.
            std::memcpy(&v, &bits, 4);
            return double_text(v);
        });
    case Exiv2::tiffDouble:
        return join_each(b.size() / 8, [&](std::size_t i) {
            // In little-endian order the low half comes first, so the second word is the one
            // shifted up by 32.
            std::uint64_t bits = u32(&b[8 * i]) | std::uint64_t(u32(&b[8 * i + 4])) << 32;
            double v;
            std::memcpy(&v, &bits, 8);
            return double_text(v);
        });
    // Types without a case of their own, such as undefined, are shown as hex: the bytes 01 FF give
    // "0x01ff".
    default: {
        static constexpr char kHex[] = "0123456789abcdef";
        std::string out = "0x";
        for (auto c : b) {
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
        return out;
    }
    }
}

enum class Unit { none, seconds, millimetres, f_number };

std::string display_with_unit(const RawField& f, Unit unit) {
    bool rational = f.type == Exiv2::unsignedRational || f.type == Exiv2::signedRational;
    std::string v;
    // These two units want a decimal number: 28/10 becomes 2.8 and the final text "f/2.8". Values
    // that are not rationals keep their default text and still get the unit.
    if ((unit == Unit::f_number || unit == Unit::millimetres) && rational) {
        auto r = rationals(f);
        v = join_each(r.size(), [&](std::size_t i) { return double_text(r[i].value()); });
    } else if (unit == Unit::seconds && f.type == Exiv2::unsignedRational && !rationals(f).empty()) {
        // Exposure uses the first rational alone. From one second up it is a decimal, so 5/2 gives
        // "2.5 s"; below that it becomes a fraction with numerator 1, so 10/1250 gives "1/125 s".
        // A zero numerator cannot be inverted and keeps its stored form, such as "0/100 s".
        auto e = rationals(f).front();
        if (e.num >= e.den)
            v = double_text(e.value());
        else if (e.num != 0)
            v = "1/" + double_text(static_cast<double>(e.den) / static_cast<double>(e.num));
        else
            v = default_display(f);
    } else {
        v = default_display(f);
    }
    switch (unit) {
    case Unit::seconds: return v + " s";
    case Unit::millimetres: return v + " mm";
    case Unit::f_number: return "f/" + v;
    case Unit::none: return v;
    }
    return v;
}

std::string_view trim_char(std::string_view s, char c) {
    while (!s.empty() && s.front() == c) s.remove_prefix(1);
    while (!s.empty() && s.back() == c) s.remove_suffix(1);
    return s;
}

std::optional<std::string> non_empty(std::string_view s) {
    if (s.empty()) return std::nullopt;
    return std::string(s);
}

// ASCII values arrive in quotes from default_display, so the outer quotes are removed first and
// the blanks inside them after that. A blank value becomes an empty optional, not an empty string.
// Quotes between several pieces stay.
std::optional<std::string> display_text(const std::optional<RawField>& f, Unit unit = Unit::none) {
    if (!f) return std::nullopt;
    std::string d = display_with_unit(*f, unit);
    return non_empty(trim_ascii(trim_char(d, '"')));
}

std::optional<std::string> ascii_text(const std::optional<RawField>& f) {
    if (!f) return std::nullopt;
    // Here the first piece is decoded as UTF-8, whereas display_text would join the pieces and
    // escape bytes outside printable ASCII. Other types have no pieces and use the display form.
    if (f->type != Exiv2::asciiString) return display_text(f);
    auto pieces = ascii_pieces(f->bytes);
    if (pieces.empty()) return std::nullopt;
    std::string s = utf8_lossy(pieces.front());
    return non_empty(trim_ascii(trim_char(s, '\0')));
}

// UTF-16 little-endian (as copied out of Exiv2) to UTF-8.
std::string utf16le_to_utf8(std::string_view b) {
    std::string out;
    // Two bytes make one unit; a single byte left at the end is ignored.
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
        std::uint32_t cp = static_cast<unsigned char>(b[i]) | static_cast<unsigned char>(b[i + 1]) << 8;
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < b.size()) {
            std::uint32_t lo = static_cast<unsigned char>(b[i + 2]) | static_cast<unsigned char>(b[i + 3]) << 8;
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                // A surrogate pair joins into one code point and uses up four bytes. D83D DE00
                // gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            } else {
                // The high surrogate becomes a replacement character, but the unit after it is not
                // consumed: the next round decodes it on its own, so a normal letter there is
                // kept.
                cp = 0xFFFD;
            }
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        // The code point's size sets the number of UTF-8 bytes, from one to four. 0xE4 falls in
        // the two-byte range and becomes C3 A4.
        if (cp < 0x80) out += static_cast<char>(cp);
        else if (cp < 0x800) { out += static_cast<char>(0xC0 | cp >> 6); out += static_cast<char>(0x80 | (cp & 0x3F)); }
        else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// Text of a description field. UserComment and GPSAreaInformation start with an 8-byte
// character-set code, which is not part of the text.
std::optional<std::string> description_text(const std::optional<RawField>& f, bool has_charset_header) {
    if (!f) return std::nullopt;
    if (f->type == Exiv2::unsignedByte || f->type == Exiv2::undefined) {
        std::string_view raw = as_text(f->bytes);
        std::string text;
        bool decoded = false;
        if (has_charset_header && raw.size() >= 8) {
            std::string_view code = raw.substr(0, 8);
            // The length is given explicitly because the codes contain NUL bytes, at which a plain
            // literal would end.
            if (code == std::string_view("UNICODE\0", 8)) {
                text = utf16le_to_utf8(raw.substr(8));
                decoded = true;
            } else if (code == std::string_view("ASCII\0\0\0", 8) || code == std::string_view("JIS\0\0\0\0\0", 8) ||
                       code == std::string_view("\0\0\0\0\0\0\0\0", 8)) {
                // For these codes the eight bytes are cut off and the rest is read as UTF-8 below.
                // An unknown code is left in place, since those bytes may already be text.
                raw.remove_prefix(8);
            }
        }
        if (!decoded) text = utf8_lossy(raw);
        return non_empty(trim_ascii(trim_char(text, '\0')));
    }
    if (f->type == Exiv2::asciiString) {
        // The first piece with visible text wins, so empty or blank pieces in front of it do not
        // hide a description.
        for (auto piece : ascii_pieces(f->bytes)) {
            std::string s = utf8_lossy(piece);
            if (auto t = non_empty(trim_ascii(trim_char(s, '\0')))) return t;
        }
        return std::nullopt;
    }
    return display_text(f);
}

std::optional<double> gps_coordinate(const Exiv2::ExifData& data, const char* coord_key, const char* ref_key) {
    auto f = find_field(data, coord_key);
    // Degrees, minutes and seconds are expected as three unsigned rationals; another type or fewer
    // values means no coordinate.
    if (!f || f->type != Exiv2::unsignedRational) return std::nullopt;
    auto r = rationals(*f);
    if (r.size() < 3) return std::nullopt;
    // 48, 30 and 36 give 48 + 0.5 + 0.01 = 48.51. The stored parts carry no sign, so S or W makes
    // the result negative; without a reference it stays positive.
    double deg = r[0].value() + r[1].value() / 60.0 + r[2].value() / 3600.0;
    auto ref = ascii_text(find_field(data, ref_key));
    if (ref && (*ref == "S" || *ref == "W")) deg = -deg;
    return deg;
}

// Signs and blanks are refused, which a general number parser might accept. The output may already
// hold part of a number when the result is false, so callers must use it after success alone.
bool parse_fixed_digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// Days since 1970-01-01 in the Gregorian calendar. The year is counted from March, which puts the
// leap day at its end, so January and February belong to the year before. For 1970-01-01 that is
// year 1969, era 4, and 584388 + 135080 - 719468 = 0. The date must already be valid.
std::int64_t days_from_civil(int y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<std::int64_t>(era) * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// "YYYY:MM:DD HH:MM:SS", counted as UTC.
std::optional<std::int64_t> parse_exif_time(std::string_view s) {
    int y, mo, d, h, mi, se;
    // The exact length and the separators are checked first, so the fixed positions below are
    // within the text.
    if (s.size() != 19 || s[4] != ':' || s[7] != ':' || s[10] != ' ' || s[13] != ':' || s[16] != ':')
        return std::nullopt;
    if (!parse_fixed_digits(s, 0, 4, y) || !parse_fixed_digits(s, 5, 2, mo) || !parse_fixed_digits(s, 8, 2, d) ||
        !parse_fixed_digits(s, 11, 2, h) || !parse_fixed_digits(s, 14, 2, mi) || !parse_fixed_digits(s, 17, 2, se))
        return std::nullopt;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // A placeholder date of zeros fails at the month. The month is also checked before it is used
    // as an index into kDays.
    if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || se > 59) return std::nullopt;
    // Centuries are leap years only when divisible by 400: 2000 has a 29 February, 1900 does not.
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (d > kDays[mo - 1] + (mo == 2 && leap ? 1 : 0)) return std::nullopt;
    // "1970:01:02 01:00:00" gives 1 * 86400 + 3600 = 90000.
    return days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + se;
}

}  // namespace

// Declared in import/exif_fields.h for the readers that hold parsed Exiv2 data.
ImageMetadata read_exif_fields(const Exiv2::ExifData& data) {
    ImageMetadata m;
    // Only a missing field moves on to the next source; a present one that does not parse ends it.
    for (const char* key : {"Exif.Photo.DateTimeOriginal", "Exif.Photo.DateTimeDigitized", "Exif.Image.DateTime"}) {
        // An empty or malformed DateTimeOriginal therefore leaves captured_at unset even if one of
        // the later fields holds a good date.
        auto f = find_field(data, key);
        if (!f) continue;
        if (auto text = ascii_text(f)) m.captured_at = parse_exif_time(*text);
        break;
    }
    m.camera_make = display_text(find_field(data, "Exif.Image.Make"));
    m.camera_model = display_text(find_field(data, "Exif.Image.Model"));
    m.lens = display_text(find_field(data, "Exif.Photo.LensModel"));
    m.iso = display_text(find_field(data, "Exif.Photo.ISOSpeedRatings"));
    m.aperture = display_text(find_field(data, "Exif.Photo.FNumber"), Unit::f_number);
    m.shutter = display_text(find_field(data, "Exif.Photo.ExposureTime"), Unit::seconds);
    m.focal_length = display_text(find_field(data, "Exif.Photo.FocalLength"), Unit::millimetres);
    // Latitude and longitude are read independently, so one can be set while the other is empty.
    m.gps_latitude = gps_coordinate(data, "Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLatitudeRef");
    m.gps_longitude = gps_coordinate(data, "Exif.GPSInfo.GPSLongitude", "Exif.GPSInfo.GPSLongitudeRef");
    m.gps_area = description_text(find_field(data, "Exif.GPSInfo.GPSAreaInformation"), true);
    // Unlike the dates, this chain also moves on when a field is present but blank.
    // ImageDescription has no character-set code, so its first eight bytes are treated as text.
    if (!m.gps_area) m.gps_area = description_text(find_field(data, "Exif.Image.ImageDescription"), false);
    if (!m.gps_area) m.gps_area = description_text(find_field(data, "Exif.Photo.UserComment"), true);
    return m;
}

ImageMetadata read_file_image_metadata(const std::string& path) {
    init_exiv2_once();
    // Exiv2 0.27 finds the EXIF item of a HEIF file only in a few of the container's item
    // location layouts, not in the grids of tiles that phones write; libheif finds it in all.
    if (auto block = heif_exif_block(path)) {
        return read_exif_block_metadata(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(block->data()), block->size()));
    }
    try {
        // A FileIo of our own: the factory would treat a name like "http://…" as a URL.
        Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(path));
        // The AutoPtr hands the FileIo over to the image, so io is empty after this call and must
        // not be used again.
        auto image = Exiv2::ImageFactory::open(io);
        if (!image.get()) return {};
        // Opening only recognises the format; exifData() stays empty until the metadata has been
        // read.
        image->readMetadata();
        const auto& data = image->exifData();
        if (data.empty()) return {};
        return read_exif_fields(data);
    } catch (...) {
        // Unreadable files and unknown formats look the same to the caller as an image without
        // EXIF, so missing metadata does not raise an error.
        return {};
    }
}

ImageMetadata read_exif_block_metadata(std::span<const std::uint8_t> block) {
    init_exiv2_once();
    static constexpr std::uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
    // The decoder expects the TIFF header at the start, so an "Exif" prefix with its two zero
    // bytes is skipped. The length is tested first so that memcmp stays inside the block.
    if (block.size() >= 6 && std::memcmp(block.data(), kExifHeader, 6) == 0) block = block.subspan(6);
    if (block.empty()) return {};
    try {
        Exiv2::ExifData data;
        Exiv2::ExifParser::decode(data, block.data(), static_cast<std::uint32_t>(block.size()));
        if (data.empty()) return {};
        return read_exif_fields(data);
    } catch (...) {
        return {};
    }
}

std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> read_image_dimensions(const std::string& path) {
    ensure_image_library();
    // The system's own text for a missing or unreadable file, before the decoder is asked.
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fclose(f);
    } else {
        // errno is read straight after the failed fopen, before another call can overwrite it.
        return std::unexpected(system_cause_text(errno));
    }
    // Opening reads the header, which is enough for the size; the pixels are not requested here.
    VipsImage* image = vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    if (!image) {
        // The copy also clears the libvips error buffer, so this text does not turn up in a later
        // error. The copy belongs to the caller and is released with g_free.
        char* err = vips_error_buffer_copy();
        std::string text = err ? err : "";
        g_free(err);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        // The message must not be empty, so a general text stands in when libvips gives no reason.
        if (text.empty()) text = "Bildformat nicht erkannt";
        return std::unexpected(text);
    }
    // Both values are taken before the image is released. They are the header's own width and
    // height, without turning the image by its EXIF orientation.
    std::pair<std::uint32_t, std::uint32_t> size{static_cast<std::uint32_t>(vips_image_get_width(image)),
                                                 static_cast<std::uint32_t>(vips_image_get_height(image))};
    g_object_unref(image);
    return size;
}

}  // namespace lumarko
