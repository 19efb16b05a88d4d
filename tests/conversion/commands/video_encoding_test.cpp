// Encoding presets and user templates: the word splitter, the option rules and their texts, and
// the check command, which never runs what it reads.
#include <algorithm>
#include <filesystem>
#include <variant>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "conversion/conversion.h"
#include "support/harness.h"
#include "support/temp_dir.h"

namespace lumarko {
namespace {

using namespace std::string_literals;
using Words = std::vector<std::string>;

// Closing part shared by every refusal of a word; refused() puts the word in front of it.
const std::string kOptionText = ". Eingabe, Schnittzeiten und Ausgabedatei setzt die App.";

// Gives the full text for a refused word. The word stands as it is after splitting, with its shell
// quotes gone: -vf "movie=x" would be reported as movie=x.
std::string refused(const std::string& word) { return "Option oder zusätzliche Ausgabe nicht erlaubt: " + word + kOptionText; }

TEST(VideoEncoding, PresetsAreCrlfJsonAndEachYieldsTwentyTwoOptionWords) {
    const std::string& text = video_export_presets();
    EXPECT_TRUE(text.starts_with("{\r\n  \"high\": \"ffmpeg -i {input} -map 0:V:0 ")) << text;
    // Four line feeds fit an opening brace and three entries on lines of their own, with no line
    // break after the closing brace.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) EXPECT_EQ(text[at - 1], '\r');
    const auto doc = nlohmann::json::parse(text);
    ASSERT_EQ(doc.size(), 3u);
    for (const auto& [quality, crf] : {std::pair{"high", "18"}, {"standard", "23"}, {"small", "28"}}) {
        auto words = video_encoding_args(quality, std::nullopt);
        ASSERT_TRUE(words) << words.error();
        // The frame of ffmpeg, input and output is taken off and 22 words remain, of which only
        // the CRF value depends on the quality. The pad filter rounds odd sizes up, 641x359 to
        // 642x360, because yuv420p stores colour for blocks of 2x2 pixels and libx264 refuses odd
        // sizes for it.
        EXPECT_EQ(*words, (Words{"-map", "0:V:0", "-map", "0:a:0?", "-map_metadata", "0", "-c:v", "libx264", "-crf", crf,
                                 "-preset", "medium", "-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-pix_fmt", "yuv420p",
                                 "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart"}))
            << quality;
    }
    // The quality must name a preset even when a valid user template replaces it.
    const std::string user = "ffmpeg -i {input} -c:v libx264 {output}";
    EXPECT_EQ(video_encoding_args("ultra", user).error(), "Unbekannte Videoqualität");
    // The template replaces the preset as a whole: nothing of "small", such as its CRF of 28, is
    // mixed in.
    EXPECT_EQ(*video_encoding_args("small", user), (Words{"-c:v", "libx264"}));
}

// The rules judge words, not raw text. The frame must match exactly, with at least one word
// between input and output. A stream suffix does not hide an option: -t:v is refused and -f:v is
// checked as a format. A bare word that is no option's value, like extra.mp4, counts as a further
// output. The closing {output} does not serve as a value, so -c:v directly before it lacks one.
TEST(VideoEncoding, TemplatesAreSplitWithoutExpansionAndCheckedRuleByRule) {
    struct Case {
        std::string text;
        // Holds the split words if the template passes, or the exact error text if it is refused.
        std::variant<Words, std::string> expected;
    };
    const std::string head = "ffmpeg -i {input} ";
    const std::string tail = " {output}";
    // The splitter follows shell quoting but expands nothing, so $(touch pwned) stays text. In
    // double quotes a backslash vanishes before $ and before another backslash but stays before d:
    // a\$b\\c\d becomes a$b\c\d. A backslash before a line feed joins the lines. Adjacent pieces
    // form one word, x'2'"6"4 giving x264. A comment ends at the line feed, so the -t inside it is
    // not refused. A tab separates words, a carriage return does not. The s suffix on the last
    // case keeps the NUL byte, where a plain literal would end.
    const std::vector<Case> cases = {
        {head + "-c:v libx264 -crf 20" + tail, Words{"-c:v", "libx264", "-crf", "20"}},
        {head + "-an -c:v copy" + tail, Words{"-an", "-c:v", "copy"}},
        {head + "-vf 'scale=1280:-2'" + tail, Words{"-vf", "scale=1280:-2"}},
        {head + "-vf \"$(touch pwned)\"" + tail, Words{"-vf", "$(touch pwned)"}},
        {head + "-vf \"a\\$b\\\\c\\d\"" + tail, Words{"-vf", "a$b\\c\\d"}},
        {head + "-metadata title=a\\ b\\\n -c copy" + tail, Words{"-metadata", "title=a b", "-c", "copy"}},
        {head + "-c:v x'2'\"6\"4 # a comment -t 5\n-crf -1" + tail, Words{"-c:v", "x264", "-crf", "-1"}},
        {head + "-c\tcopy\r" + tail, Words{"-c", "copy\r"}},
        {"ffmpeg -i {input} {output}", std::string("Befehl muss mit ffmpeg -i {input} beginnen und mit {output} enden")},
        {"FFmpeg -i {input} -c copy {output}", std::string("Befehl muss mit ffmpeg -i {input} beginnen und mit {output} enden")},
        {head + "-c copy {output} x", std::string("Befehl muss mit ffmpeg -i {input} beginnen und mit {output} enden")},
        {head + "-t:v 5" + tail, refused("-t:v")},
        {head + "-ss 1 -c copy" + tail, refused("-ss")},
        {head + "-c copy extra.mp4" + tail, refused("extra.mp4")},
        {head + "-metadata title=x ;" + tail, refused(";")},
        {head + "-" + tail, refused("-")},
        {head + "-f mov -c copy" + tail, Words{"-f", "mov", "-c", "copy"}},
        {head + "-f null" + tail, std::string("Ausgabeformat nicht erlaubt: null. Die App schreibt eine MP4-Datei.")},
        {head + "-c copy -f:v tee" + tail, std::string("Ausgabeformat nicht erlaubt: tee. Die App schreibt eine MP4-Datei.")},
        {head + "-c:v" + tail, std::string("Wert für -c:v fehlt")},
        {head + "-vf |" + tail, std::string("Ungültiger Wert für -vf")},
        {head + "-vf {output}" + tail, std::string("Ungültiger Wert für -vf")},
        {head + "-vf \"scale" + tail, std::string("Anführungszeichen im FFmpeg-Befehl sind nicht geschlossen")},
        {head + "-vf 'scale" + tail, std::string("Anführungszeichen im FFmpeg-Befehl sind nicht geschlossen")},
        {head + "-c copy {output}\\", std::string("Anführungszeichen im FFmpeg-Befehl sind nicht geschlossen")},
        {head + "-c co\0py"s + tail, std::string("FFmpeg-Befehl ist zu lang oder enthält ungültige Zeichen")},
    };
    for (const Case& c : cases) {
        auto parsed = parse_video_encoding_command(c.text);
        if (std::holds_alternative<Words>(c.expected)) {
            // ASSERT leaves the test on a refusal, so the next line dereferences only a real
            // result. The streamed text is evaluated only on failure, which is when error()
            // exists.
            ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
            EXPECT_EQ(*parsed, std::get<Words>(c.expected)) << c.text;
        } else {
            ASSERT_FALSE(parsed) << c.text;
            EXPECT_EQ(parsed.error(), std::get<std::string>(c.expected)) << c.text;
        }
    }
}

// Filters and muxer options that read or write files beside input and output are refused, also
// when escaping or the place of a value hides the file; the same filters without a file pass.
TEST(VideoEncoding, OptionsAndFiltersThatTouchOtherFilesAreRefused) {
    // A file can be named by key or by position: drawtext=f.ttf:hallo passes, but a third value is
    // refused, and in metadata the path after print and five colons is the sixth value. Escapes
    // are resolved before keys are compared, so text\file counts as textfile.
    const std::string head = "ffmpeg -i {input} ";
    const std::string tail = " {output}";
    // Filters are found anywhere in a graph: after a comma, a semicolon, a link label or a blank,
    // and with an instance name as in amovie@x. What only looks like a file key passes: 'file=1'
    // is quoted text inside drawtext, and -metadata takes no filter.
    struct Case {
        std::string options;
        std::string refused_word;  // empty: the template passes
    } cases[] = {
        {"-af ametadata=mode=print:file=/tmp/x", "ametadata=mode=print:file=/tmp/x"},
        {"-vf metadata=print:file=/tmp/x", "metadata=print:file=/tmp/x"},
        {"-vf 'scale=640:-2,metadata=print::::: /tmp/x'", "scale=640:-2,metadata=print::::: /tmp/x"},
        {"-vf \"drawtext=textfile=/etc/passwd\"", "drawtext=textfile=/etc/passwd"},
        {"-vf drawtext=f.ttf:hallo:/etc/passwd", "drawtext=f.ttf:hallo:/etc/passwd"},
        {"-vf 'drawtext=text\\\\=x:text\\file=/etc/passwd'", "drawtext=text\\\\=x:text\\file=/etc/passwd"},
        {"-vf \"movie=/etc/passwd[m];[in][m]overlay\"", "movie=/etc/passwd[m];[in][m]overlay"},
        {"-filter_complex '[0:a]amovie@x=/tmp/a.wav[b]'", "[0:a]amovie@x=/tmp/a.wav[b]"},
        {"-filter:v 'null, sendcmd=f=cmds.txt'", "null, sendcmd=f=cmds.txt"},
        {"-af ladspa=file=lib.so", "ladspa=file=lib.so"},
        {"-f mp4 -segment_list /tmp/list.txt", "-segment_list"},
        {"-hls_segment_filename /tmp/s%d.ts", "-hls_segment_filename"},
        {"-/vf filter.txt", "-/vf"},
        {"-vf metadata=print:key=lavfi.x", ""},
        {"-af ametadata=mode=print", ""},
        {"-vf \"drawtext=text='file=1':fontsize=20\"", ""},
        {"-vf \"drawtext=f.ttf:hallo\"", ""},
        {"-metadata file=x.txt -c copy", ""},
    };
    for (const Case& c : cases) {
        auto parsed = parse_video_encoding_command(head + c.options + tail);
        if (c.refused_word.empty()) {
            EXPECT_TRUE(parsed) << c.options << ": " << parsed.error();
        } else {
            ASSERT_FALSE(parsed) << c.options;
            // For a filter the refusal names the whole value, for an option such as -segment_list
            // the option itself and not its path.
            EXPECT_EQ(parsed.error(), refused(c.refused_word)) << c.options;
        }
    }
}

TEST(VideoEncoding, TheLengthLimitIsSixteenKibibytes) {
    std::string text = "ffmpeg -i {input} -c copy {output}";
    // Nine characters from the end is the place before the blank in front of {output}. The text
    // has 34 characters, so 16350 blanks are added; they only widen a gap between words, and the
    // words stay the same.
    text.insert(text.size() - 9, 16'384 - text.size(), ' ');
    ASSERT_EQ(text.size(), 16'384u);
    EXPECT_TRUE(parse_video_encoding_command(text));
    // One more blank makes 16385 bytes, the first length that is refused.
    text.insert(text.size() - 9, 1, ' ');
    EXPECT_EQ(parse_video_encoding_command(text).error(), "FFmpeg-Befehl ist zu lang oder enthält ungültige Zeichen");
}

TEST(VideoEncoding, TheCheckCommandAnswersNullOrTheTextAndRunsNothing) {
    testing::TempFolder dir;
    const auto old = std::filesystem::current_path();
    // If the template were run by a shell, touch would create pwned in the working directory. With
    // that set to the temporary folder, the check further down would find it.
    std::filesystem::current_path(dir.path());
    testing::Harness h;
    auto ok = h.call("validate_video_encoding_command", {{"command", "ffmpeg -i {input} -c:v libx264 -crf 20 {output}"}});
    EXPECT_TRUE(ok.ok);
    // A valid template is answered with null, not with its split words.
    EXPECT_EQ(ok.text, "null");
    auto plain = h.call("validate_video_encoding_command", {{"command", "ffmpeg -i {input} -vf \"$(touch pwned)\" {output}"}});
    EXPECT_EQ(plain.text, "null");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));
    auto extra = h.call("validate_video_encoding_command", {{"command", "ffmpeg -i {input} -c copy extra.mp4 {output}"}});
    EXPECT_FALSE(extra.ok);
    EXPECT_EQ(extra.reply, refused("extra.mp4"));
    auto missing = h.call("validate_video_encoding_command", {});
    EXPECT_FALSE(missing.ok);
    // With no argument at all, the error must name the missing field.
    EXPECT_NE(missing.text.find("command"), std::string::npos) << missing.text;
    // The working directory belongs to the whole process, so later tests would inherit it. The
    // checks above are EXPECTs, which do not leave the test when they fail; an ASSERT would skip
    // this line.
    std::filesystem::current_path(old);
}

}  // namespace
}  // namespace lumarko
