// The Topaz transfers, by hand: a 200 MB upload form streamed from its file and an 800 MB result
// written into a file as it arrives, through a loopback stand-in of the service (a child process,
// so its memory is not counted), against `curl -F` plus `curl -o` in the same run; and this
// process's peak memory against source + result.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

#include <httplib.h>

#include "bench_tools.h"
#include "platform/http.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace lumarko;
using Clock = std::chrono::steady_clock;

namespace {

// The program starts itself a second time as the loopback server and learns its port from the one
// line that the child prints. It then writes the source file once and runs five rounds, each
// sending the upload and fetching the result first through platform::http_send and then through
// curl. The medians and this process's peak memory are printed at the end, after which the server
// is stopped and the folder removed. A failed transfer is reported on stderr but its time still
// counts, so the ratio means something only when no such message appears.
constexpr std::size_t kSource = 200'000'000;
constexpr std::size_t kResult = 800'000'000;

// Fills eight bytes per draw; when n is not a multiple of 8, the last few bytes stay zero. The
// first three bytes become the start of a JPEG, which the check after the download looks for.
std::string random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937_64 gen(seed);
    std::string s(n, '\0');
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
        std::uint64_t v = gen();
        std::memcpy(s.data() + i, &v, 8);
    }
    s.replace(0, 3, "\xFF\xD8\xFF");
    return s;
}

// The stand-in: takes uploads without keeping them and streams the result from one buffer.
int serve() {
    // Held for the server's whole life, because the handler below captures it by reference and
    // sends straight from it.
    const std::string result = random_bytes(kResult, 7);
    httplib::Server server;
    server.Post("/image/v1/enhance/async", [](const httplib::Request&, httplib::Response& res,
                                              const httplib::ContentReader& reader) {
        // The body has to be read to its end for the upload to be measured in full; returning true
        // asks for the next piece.
        reader([](const httplib::MultipartFormData&) { return true; }, [](const char*, std::size_t) { return true; });
        res.set_content(R"({"process_id":"job-1","eta":1})", "application/json");
    });
    server.Get("/result", [&](const httplib::Request&, httplib::Response& res) {
        // Called again with a new offset until everything is sent. With at most 1,048,576 bytes
        // per call, 800 MB takes at least 763 calls.
        res.set_content_provider(result.size(), "image/jpeg",
                                 [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     return sink.write(result.data() + offset, std::min<std::size_t>(length, 1 << 20));
                                 });
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::printf("%d\n", port);
    // stdout is a pipe here and buffered in full. Without the flush the port would stay in the
    // buffer while the server listens, and the parent would wait for it without end.
    std::fflush(stdout);
    server.listen_after_bind();
    return 0;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double run_tool(std::vector<std::string> args) {
    platform::ProcessCommand c;
    c.program = "/usr/bin/curl";
    c.args = std::move(args);
    auto t = Clock::now();
    auto r = platform::run_command(c, {});
    if (r.end != platform::RunEnd::exited || r.exit_code != 0) std::fprintf(stderr, "curl failed: %s\n", r.err.c_str());
    return seconds_since(t);
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before everything else, so the child does none of the parent's set-up.
    if (argc > 1 && std::string(argv[1]) == "--serve") return serve();

    platform::ProcessCommand serve_command;
    // Resolved here in the parent, because /proc/self means whichever process looks at it.
    serve_command.program = fs::canonical("/proc/self/exe");
    serve_command.args = {"--serve"};
    serve_command.stderr_mode = platform::Stdio::null;
    auto server = platform::Child::spawn(serve_command);
    if (!server) {
        std::fprintf(stderr, "%s\n", server.error().c_str());
        return 1;
    }
    platform::Fd out = server->take_stdout();
    std::string line;
    // Reads single bytes so that nothing after the line break is taken. An error or the end of the
    // pipe also ends the loop, with whatever has arrived until then.
    char c = 0;
    while (platform::read_some(out.get(), &c, 1).value_or(0) == 1 && c != '\n') line += c;
    const std::string base = "http://127.0.0.1:" + line;

    const fs::path dir = fs::temp_directory_path() / ("lumarko-topaz-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path source = dir / "quelle.jpg";
    {
        // In pieces, so the fixture does not count in this process's peak memory.
        std::ofstream out(source, std::ios::binary);
        // 200 pieces of 1,000,000 bytes, each with its own seed, give exactly kSource. That size
        // must remain a multiple of the piece, or the file becomes larger than stated.
        for (std::size_t at = 0; at < kSource; at += 1'000'000) out << random_bytes(1'000'000, 3 + at);
    }

    const fs::path ours_result = dir / "lumarko.jpg";
    auto ours = [&] {
        auto t = Clock::now();
        platform::HttpRequest upload;
        upload.method = "POST";
        upload.url = base + "/image/v1/enhance/async";
        upload.headers = {{"X-API-Key", "bench"}};
        upload.timeout = std::chrono::milliseconds(0);
        upload.idle_timeout = std::chrono::seconds(60);
        upload.form = {platform::form_file("image", source.string(), "quelle.jpg", "image/jpeg"),
                       platform::form_field("model", "Wonder 3.5"), platform::form_field("output_width", "2000"),
                       platform::form_field("output_height", "2000"), platform::form_field("output_format", "jpeg")};
        auto sent = platform::http_send(upload);
        // Taken before the result file is prepared, so the figure for the result includes creating
        // the file and checking it.
        const double up = seconds_since(t);
        // Like the job: the result goes into a file created for it, then its head is checked.
        fs::remove(ours_result);
        // O_EXCL fails when the name exists, hence the removal just before. Reading must be
        // allowed as well, since the head is read back through the same descriptor.
        platform::Fd file(::open(ours_result.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        platform::HttpRequest fetch;
        fetch.url = base + "/result";
        fetch.timeout = std::chrono::milliseconds(0);
        fetch.idle_timeout = std::chrono::seconds(60);
        // 4 GiB, well above the 800 MB that the server sends.
        fetch.max_body = 4ull * 1024 * 1024 * 1024;
        fetch.body_fd = file.get();
        auto got = platform::http_send(fetch);
        char head[3] = {};
        // pread takes its own offset, so it reads the start of the file wherever the writing left
        // the position.
        const bool good = ::pread(file.get(), head, 3, 0) == 3 && std::memcmp(head, "\xFF\xD8\xFF", 3) == 0;
        file.reset();
        if (!sent || !got || !good || fs::file_size(ours_result) != kResult) std::fprintf(stderr, "transfer failed\n");
        const double total = seconds_since(t);
        std::printf("  lumarko: upload %.3f s, result %.3f s\n", up, total - up);
        return total;
    };
    auto curl = [&] {
        // The empty Expect header stops curl from asking for permission before a large body, a
        // pause that would count in its time.
        double up = run_tool({"-s", "-o", "/dev/null", "-H", "X-API-Key: bench", "-H", "Expect:", "-F",
                              "image=@" + source.string() + ";type=image/jpeg", "-F", "model=Wonder 3.5", "-F",
                              "output_width=2000", "-F", "output_height=2000", "-F", "output_format=jpeg",
                              base + "/image/v1/enhance/async"});
        fs::remove(dir / "ergebnis.jpg");
        double down = run_tool({"-s", "-o", (dir / "ergebnis.jpg").string(), base + "/result"});
        std::printf("  curl: upload %.3f s, result %.3f s\n", up, down);
        return up + down;
    };
    // Alternating rounds, so a change of the machine's load meets both alike.
    std::vector<double> ours_times, curl_times;
    for (int round = 0; round < 5; ++round) {
        ours_times.push_back(ours());
        curl_times.push_back(curl());
    }
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in units of 1024 bytes. It is the highest value since the start and
    // covers this process alone, not the server or curl.
    const double peak = static_cast<double>(usage.ru_maxrss) * 1024.0;
    const double mine = bench::median(ours_times), theirs = bench::median(curl_times);
    std::printf("200 MB upload + 800 MB result   lumarko %.3f s   curl -F + curl -o %.3f s   ratio %.2f (target <= 1.30), "
                "medians of 5\n",
                mine, theirs, mine / theirs);
    std::printf("peak memory %.0f MB = %.2f x (source + result) (target <= 1.20)\n", peak / 1e6,
                peak / static_cast<double>(kSource + kResult));
    // The child would not end by itself, as its listening call does not return while the server
    // runs.
    server->stop();
    fs::remove_all(dir);
    return 0;
}
