// The retouch's transfers, by hand: four 40 MB sources sent as one multipart form to the fake
// service on loopback, against `curl -F` with the same form; and decoding 30 MB of returned
// base64 against `base64 -d`. Prints both times and the ratios.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

#include "base/text.h"
#include "bench_tools.h"
#include "fakes/fake_service.h"
#include "platform/http.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace lumarko;
using Clock = std::chrono::steady_clock;

namespace {

// Fills whole 8-byte words; if n is no multiple of 8, the last bytes stay zero. The same seed
// gives the same bytes on each run.
std::string random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937_64 gen(seed);
    std::string s(n, '\0');
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
        std::uint64_t v = gen();
        std::memcpy(s.data() + i, &v, 8);
    }
    return s;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Measures from before the start of the program until run_command returns, so process startup is
// included. A failure is only reported on stderr; its time still goes into the median.
double run_tool(const fs::path& program, std::vector<std::string> args) {
    platform::ProcessCommand c;
    c.program = program;
    c.args = std::move(args);
    auto t = Clock::now();
    auto r = platform::run_command(c, {});
    if (r.end != platform::RunEnd::exited || r.exit_code != 0)
        std::fprintf(stderr, "%s failed: %s %s\n", program.c_str(), r.error.c_str(), r.err.c_str());
    return seconds_since(t);
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("lumarko-retouch-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<fs::path> sources;
    for (int i = 0; i < 4; ++i) {
        sources.push_back(dir / ("quelle" + std::to_string(i) + ".jpg"));
        // The three bytes are the start of a JPEG, and the rest is random, with a different seed
        // for each file. The unnamed stream closes at the end of the statement, so the file is
        // complete before it is sent.
        std::ofstream(sources.back(), std::ios::binary) << "\xFF\xD8\xFF" << random_bytes(40'000'000, i);
    }
    fakes::FakeService fake;
    // The canned reply is tiny, so nearly all the measured time goes into the upload.
    fake.route("/v1/images/edits", fakes::FakeReply{200, R"({"data":[]})"});
    const std::string url = fake.base_url() + "/v1/images/edits";

    // The clock starts before the form is built, since curl's time also includes putting its form
    // together.
    auto ours = [&] {
        auto t = Clock::now();
        platform::HttpRequest post;
        post.method = "POST";
        post.url = url;
        post.timeout = std::chrono::seconds(600);
        post.headers = {{"Authorization", "Bearer sk-bench"}};
        post.form = {platform::form_field("model", "gpt-image-2"), platform::form_field("prompt", "Himmel blauer"),
                     platform::form_field("quality", "high"), platform::form_field("output_format", "jpeg"),
                     platform::form_field("size", "auto")};
        for (const auto& s : sources)
            post.form.push_back(platform::form_file("image[]", s.string(), s.filename().string(), "image/jpeg"));
        auto r = platform::http_send(post);
        if (!r || r->status != 200) std::fprintf(stderr, "upload failed\n");
        return seconds_since(t);
    };
    auto curl = [&] {
        // The empty "Expect:" header keeps curl from asking for a 100-continue and waiting for it
        // before it sends a large body. The arguments go in as a list, so the space in the prompt
        // needs no quotes.
        std::vector<std::string> args = {"-s", "-o", "/dev/null", "-H", "Authorization: Bearer sk-bench", "-H", "Expect:",
                                         "-F", "model=gpt-image-2", "-F", "prompt=Himmel blauer", "-F", "quality=high",
                                         "-F", "output_format=jpeg", "-F", "size=auto"};
        // The @ makes curl send the file's contents, and ;type= sets the same content type as the
        // form_file parts above.
        for (const auto& s : sources) {
            args.push_back("-F");
            args.push_back("image[]=@" + s.string() + ";type=image/jpeg");
        }
        args.push_back(url);
        return run_tool("/usr/bin/curl", args);
    };
    ours();  // warm the page cache and the fake
    // Alternating rounds, so a change of the machine's load meets both alike.
    std::vector<double> ours_times, curl_times;
    // Seven rounds give an odd number of times, so the median is one measured run.
    for (int round = 0; round < 7; ++round) {
        ours_times.push_back(ours());
        curl_times.push_back(curl());
    }
    const double upload_ours = bench::median(ours_times), upload_curl = bench::median(curl_times);
    // Here a smaller ratio is better: 0.26 s against curl's 0.20 s is 1.30, just at the target.
    std::printf("upload 4 x 40 MB form   lumarko %.3f s   curl -F %.3f s   ratio %.2f (target <= 1.30), medians of 7\n",
                upload_ours, upload_curl, upload_ours / upload_curl);

    const std::string image = random_bytes(30'000'000, 99);
    // Base64 turns 3 bytes into 4 characters, so 30,000,000 bytes become 40,000,000 and no padding
    // is needed.
    const std::string text = encode_base64(image);
    // The tool reads its input from this file, while decode_base64 works on the string in memory.
    // The tool's time therefore also holds its startup and the reading.
    const fs::path b64 = dir / "bild.b64";
    std::ofstream(b64, std::ios::binary) << text;
    std::vector<double> decode_times, tool_times;
    for (int round = 0; round < 5; ++round) {
        auto t = Clock::now();
        auto decoded = decode_base64(text, Base64Rules::strict);
        // Taken before the comparison below, so checking 30 MB for equality does not count as
        // decoding.
        decode_times.push_back(seconds_since(t));
        if (!decoded || *decoded != image) std::fprintf(stderr, "decode mismatch\n");
        tool_times.push_back(run_tool("/usr/bin/base64", {"-d", b64.string()}));
    }
    const double decode = bench::median(decode_times), tool = bench::median(tool_times);
    // Unlike the upload ratio this one is a speed, with the tool's time on top: 0.06 s for base64
    // and 0.03 s here give 2.00, and higher is better.
    std::printf("decode 30 MB of base64  lumarko %.3f s   base64 -d %.3f s   speed ratio %.2f (target >= 1.00), medians of 5\n",
                decode, tool, tool / decode);
    // The service is stopped only now because both kinds of upload share it; the sources go last,
    // when nothing sends them any more.
    fake.stop();
    fs::remove_all(dir);
    return 0;
}
