// HTTP exchanges on libcurl's easy interface, one handle per exchange; redirects are followed
// here rather than by libcurl, so that every target passes the same address check.
#include "platform/http.h"
#include "base/failure_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/text.h"
#include "platform/process.h"

namespace lumarko::platform {

namespace {

constexpr std::string_view kClientSetupFailed = "HTTP-Client konnte nicht angelegt werden";
constexpr std::string_view kBadAddress = "Ungültige Dienstadresse: {}";
constexpr std::string_view kPlainHttp = "Unverschlüsselte Verbindungen sind nur zu diesem Rechner erlaubt: {}";
constexpr std::string_view kCancelled = "Anfrage abgebrochen";
constexpr std::string_view kTooLarge = "Antwort ist größer als {}";
constexpr std::string_view kRedirectLoop = "Zu viele Weiterleitungen: {}";
constexpr std::string_view kFileChanged = "Die Datei wurde während des Sendens verändert: {}";

// curl_global_init has to run before other libcurl calls, and call_once keeps two threads from
// running it together. exchange, check_service_url and same_service_host each call this first.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns one handle of libcurl's URL parser. Do not copy it: both copies would clean up the same
// handle.
struct UrlHandle {
    CURLU* h = curl_url();
    ~UrlHandle() { curl_url_cleanup(h); }
    std::optional<std::string> part(CURLUPart what) const {
        char* out = nullptr;
        if (curl_url_get(h, what, &out, 0) != CURLUE_OK || !out) return std::nullopt;
        std::string s(out);
        curl_free(out);
        return s;
    }
};

bool is_loopback_host(std::string host) {
    host = ascii_lower(host);
    if (host == "localhost" || host == "[::1]" || host == "::1") return true;
    if (!host.starts_with("127.")) return false;
    return std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

// Never rounds: 4194304 gives "4 MiB", while 1572864 stays "1572864 Bytes".
std::string size_text(std::size_t bytes) {
    constexpr std::size_t mib = 1024 * 1024;
    if (bytes >= mib && bytes % mib == 0) return fmt::format("{} MiB", bytes / mib);
    return fmt::format("{} Bytes", bytes);
}

// For a length of 0 curl_easy_escape measures the text with strlen, so even an empty `text` must
// end in a NUL. The callers here pass std::string, which does.
std::string escaped(CURL* curl, std::string_view text) {
    char* out = curl_easy_escape(curl, text.data(), static_cast<int>(text.size()));
    if (!out) return {};
    std::string s(out);
    curl_free(out);
    return s;
}

// Each secret is replaced as it is and then URL-encoded, because full_url writes query values in
// encoded form and addresses appear in error texts.
std::string redact(std::string text, const std::vector<std::string>& secrets, CURL* curl) {
    auto replace_all = [&](const std::string& needle) {
        // An empty needle would be found at every position, and the growing text would keep the
        // loop running for ever.
        if (needle.empty()) return;
        // The search resumes behind the three stars just written; from `at` itself, a secret such
        // as "*" would be found again in its own replacement.
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 3))
            text.replace(at, needle.size(), "***");
    };
    for (const auto& s : secrets) {
        replace_all(s);
        if (curl) replace_all(escaped(curl, s));
    }
    return text;
}

// One exchange's state as libcurl's callbacks see it.
struct Exchange {
    const HttpRequest* request = nullptr;
    HttpResponse response;
    bool head_done = false;
    bool too_large = false;
    std::size_t sunk = 0;  // bytes written to the request's body_fd
    int sink_error = 0;    // errno of a failed write there
    // Valid only once on_header has read the status. Redirects and error answers stay in memory
    // even when body_fd is set, so the descriptor receives nothing but the body of a 2xx answer.
    bool to_sink() const { return request->body_fd >= 0 && response.status >= 200 && response.status <= 299; }
};

// All of the piece, or the errno that stopped it.
int write_all(int fd, const char* data, std::size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes written for a non-empty piece count as EIO, since retrying might never end.
        if (n <= 0) return n < 0 ? errno : EIO;
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return 0;
}

// libcurl calls this once per header line, including the blank line that ends a head. Any return
// other than size * n would abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* x = static_cast<Exchange*>(user);
    std::string_view line(data, size * n);
    std::string_view trimmed = trim_ascii(line);
    if (line.starts_with("HTTP/")) {
        // One transfer can bring several heads, such as "100 Continue" before the real one. Each
        // status line starts afresh, so fields of an interim head do not mix with the final
        // answer's.
        x->response = HttpResponse{};
        x->head_done = false;
        auto space = trimmed.find(' ');
        if (space != std::string_view::npos) {
            std::string_view rest = trimmed.substr(space + 1);
            auto code_end = rest.find(' ');
            // HTTP/2 has no reason phrase: code_end is then npos, the whole rest is the code, and
            // `reason` stays empty.
            std::string_view code = rest.substr(0, code_end);
            int status = 0;
            // 1000 marks an unreadable code and sticks, because no later digit passes `status <
            // 1000`. "2x0" runs 2, 1000, 1000 and "1000" runs 1, 10, 100, 1000; both end as status
            // 0.
            for (char c : code) status = (c >= '0' && c <= '9' && status < 1000) ? status * 10 + (c - '0') : 1000;
            x->response.status = status < 1000 ? status : 0;
            if (code_end != std::string_view::npos) x->response.reason = std::string(trim_ascii(rest.substr(code_end + 1)));
        }
    } else if (trimmed.empty()) {
        // The end of an interim 1xx head does not count, so a connection lost before the final
        // head is still reported as no_answer.
        if (x->response.status >= 200) x->head_done = true;
    } else if (auto colon = trimmed.find(':'); colon != std::string_view::npos) {
        std::string name = ascii_lower(trim_ascii(trimmed.substr(0, colon)));
        std::string value(trim_ascii(trimmed.substr(colon + 1)));
        // A large answer is read into one allocation instead of growing by copies.
        if (name == "content-length" && x->response.status >= 200 && x->response.status <= 299 && !x->to_sink()) {
            std::size_t length = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
            // The length is only a hint: unless it is a number to its last character and within
            // max_body, nothing is reserved. on_body counts what really arrives.
            if (ec == std::errc() && end == value.data() + value.size() && length <= x->request->max_body)
                x->response.body.reserve(length);
        }
        x->response.headers.emplace_back(std::move(name), std::move(value));
    }
    return size * n;
}

// The limit is inclusive and checked before a piece is stored: with a limit of 10 and 8 bytes
// held, 2 more pass and 3 are refused whole. Returning 0 for a non-empty piece makes libcurl fail
// the transfer; `too_large` and `sink_error` tell exchange why.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const std::size_t len = size * n;
    const std::size_t held = x->to_sink() ? x->sunk : x->response.body.size();
    if (held + len > x->request->max_body) {
        x->too_large = true;
        return 0;
    }
    if (x->to_sink()) {
        x->sink_error = write_all(x->request->body_fd, data, len);
        if (x->sink_error) return 0;
        x->sunk += len;
        return len;
    }
    x->response.body.append(data, len);
    return len;
}

// A non-zero return ends the transfer with CURLE_ABORTED_BY_CALLBACK, which exchange reports as
// cancelled. The flag is atomic so that another thread can set it meanwhile.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* x = static_cast<Exchange*>(user);
    const std::atomic<bool>* cancel = x->request->cancel;
    return cancel && cancel->load() ? 1 : 0;
}

// A form part's bytes handed to libcurl piece by piece, straight from the request or from its
// file, whose size was taken when it was opened.
struct PartReader {
    // Points into the request's form, so the request must outlive the reader.
    const std::string* data = nullptr;
    Fd file;
    std::string path;
    curl_off_t size = 0;
    // The next byte to send, for files too: pread leaves the descriptor's own offset alone, so
    // seeking only means setting this.
    curl_off_t at = 0;
    int error = 0;         // errno of a failed read
    bool changed = false;  // the file's size is no longer the one sent
};

// Gives no more than the announced size: for 10 bytes and a buffer of 4 the pieces are 4, 4 and 2,
// and then 0 ends the part.
std::size_t read_part(char* buf, std::size_t size, std::size_t n, void* user) {
    auto* r = static_cast<PartReader*>(user);
    const std::size_t len = std::min(size * n, static_cast<std::size_t>(r->size - r->at));
    if (!r->file) {
        std::copy_n(r->data->data() + r->at, len, buf);
        r->at += static_cast<curl_off_t>(len);
        return len;
    }
    // Must come before the read: pread would also return 0 here, which is taken for a shortened
    // file below.
    if (len == 0) return 0;
    ssize_t got;
    do got = ::pread(r->file.get(), buf, len, r->at);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        r->error = errno;
        return CURL_READFUNC_ABORT;
    }
    r->at += got;
    struct stat st {};
    // Zero bytes before the announced end mean that the file shrank. Growth would go unnoticed, as
    // reading stops at the announced size, so the size is compared once more when the last byte
    // has been read.
    if (got == 0 || (r->at == r->size && (::fstat(r->file.get(), &st) != 0 || st.st_size != r->size))) {
        r->changed = true;
        return CURL_READFUNC_ABORT;
    }
    return static_cast<std::size_t>(got);
}

// Lets libcurl rewind a part when it has to send it again. The end itself, offset == size, is a
// valid position.
int seek_part(void* user, curl_off_t offset, int origin) {
    auto* r = static_cast<PartReader*>(user);
    if (origin != SEEK_SET || offset < 0 || offset > r->size) return CURL_SEEKFUNC_CANTSEEK;
    r->at = offset;
    return CURL_SEEKFUNC_OK;
}

// Opens the form's files once, for all hops of the exchange.
std::expected<std::vector<PartReader>, std::string> open_form(const HttpRequest& r) {
    std::vector<PartReader> readers(r.form.size());
    for (std::size_t i = 0; i < r.form.size(); ++i) {
        const HttpFormPart& part = r.form[i];
        PartReader& reader = readers[i];
        reader.data = &part.data;
        reader.size = static_cast<curl_off_t>(part.data.size());
        if (part.source_file.empty()) continue;
        reader.path = part.source_file;
        reader.file = Fd(::open(part.source_file.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        if (!reader.file || ::fstat(reader.file.get(), &st) != 0) return std::unexpected(os_error_text(errno));
        // st_size is a reliable byte count for regular files, and the form announces each part's
        // size in advance. A folder or a device therefore fails with the text for EINVAL.
        if (!S_ISREG(st.st_mode)) return std::unexpected(os_error_text(EINVAL));
        reader.size = st.st_size;
    }
    return readers;
}

// Why a form could not be sent because of one of its files, if that was the reason.
std::optional<std::string> form_failure(const std::vector<PartReader>& readers) {
    for (const PartReader& r : readers) {
        if (r.error) return os_error_text(r.error);
        if (r.changed) return fmt::format(kFileChanged, r.path);
    }
    return std::nullopt;
}

struct MimeDeleter {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};

// The form as libcurl's mime structure; the readers must outlive the exchange.
std::expected<std::unique_ptr<curl_mime, MimeDeleter>, std::string> build_form(CURL* c, const HttpRequest& r,
                                                                              std::vector<PartReader>& readers) {
    std::unique_ptr<curl_mime, MimeDeleter> mime(curl_mime_init(c));
    if (!mime) return std::unexpected(std::string(kClientSetupFailed));
    for (std::size_t i = 0; i < r.form.size(); ++i) {
        const HttpFormPart& part = r.form[i];
        // An earlier hop may have read the part to its end; a redirect that keeps the body, such
        // as 307, sends it again from the start.
        readers[i].at = 0;
        curl_mimepart* p = curl_mime_addpart(mime.get());
        if (!p) return std::unexpected(std::string(kClientSetupFailed));
        CURLcode code = curl_mime_name(p, part.name.c_str());
        // libcurl receives only the reader's address and no function to free it, so `readers`
        // stays the owner and must not be resized while the form is in use.
        if (code == CURLE_OK) code = curl_mime_data_cb(p, readers[i].size, read_part, seek_part, nullptr, &readers[i]);
        if (code == CURLE_OK && part.filename) code = curl_mime_filename(p, part.filename->c_str());
        if (code == CURLE_OK && !part.content_type.empty()) code = curl_mime_type(p, part.content_type.c_str());
        if (code != CURLE_OK) return std::unexpected(curl_cause_text(code, curl_easy_strerror(code)));
    }
    return mime;
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::string full_url(CURL* curl, const HttpRequest& r) {
    std::string url = r.url;
    char sep = url.find('?') == std::string::npos ? '?' : '&';
    for (const auto& [name, value] : r.query) {
        url += sep;
        url += escaped(curl, name);
        url += '=';
        url += escaped(curl, value);
        sep = '&';
    }
    return url;
}

// nullopt means that there is nothing to follow: another status, or no usable Location.
std::optional<std::string> redirect_target(const std::string& from, const HttpResponse& r) {
    if (r.status != 301 && r.status != 302 && r.status != 303 && r.status != 307 && r.status != 308)
        return std::nullopt;
    auto location = r.header("location");
    if (!location || location->empty()) return std::nullopt;
    UrlHandle u;
    if (curl_url_set(u.h, CURLUPART_URL, from.c_str(), 0) != CURLUE_OK) return std::nullopt;
    if (curl_url_set(u.h, CURLUPART_URL, location->c_str(), 0) != CURLUE_OK) return *location;
    return u.part(CURLUPART_URL).value_or(*location);
}

// Each turn of the loop is one hop: check the address, set the handle up afresh, perform, then
// return, fail, or go round again with `url`, `method` and `send_body` adjusted. The handle and
// the opened files last for all hops; `x`, `headers` and `errbuf` belong to one.
std::expected<HttpResponse, HttpError> exchange(const HttpRequest& request) {
    global_init();
    // Declared before the handle, so the form outlives it.
    std::vector<PartReader> readers;
    std::unique_ptr<curl_mime, MimeDeleter> mime;
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl) return std::unexpected(HttpError{HttpFailure::invalid, std::string(kClientSetupFailed)});
    CURL* c = curl.get();
    // Later failures leave through here, because their texts may quote an address or a libcurl
    // message containing a secret.
    auto fail = [&](HttpFailure f, std::string text) {
        return std::unexpected(HttpError{f, redact(std::move(text), request.secrets, c)});
    };

    std::string url = full_url(c, request);
    std::string method = request.method;
    // POST, PUT and PATCH send a body even if it is empty, announcing a length of 0. A body or
    // form given with another method is sent too, except with HEAD.
    bool send_body = !request.body.empty() || !request.form.empty() || method == "POST" || method == "PUT" ||
                     method == "PATCH";
    for (int hop = 0;; ++hop) {
        if (auto ok = check_service_url(url); !ok) return fail(HttpFailure::invalid, ok.error());
        // Files are opened only after the first address has passed, so a refused address is
        // reported before any file trouble.
        if (hop == 0) {
            auto opened = open_form(request);
            if (!opened) return fail(HttpFailure::local, opened.error());
            readers = std::move(*opened);
        }
        // Clears every option, among them pointers to the previous hop's `x`, `errbuf` and
        // `headers`, which no longer exist. Open connections survive and can be reused.
        curl_easy_reset(c);
        Exchange x;
        x.request = &request;
        char errbuf[CURL_ERROR_SIZE] = {0};
        std::unique_ptr<curl_slist, ListDeleter> headers;
        auto add_header = [&](const std::string& line) {
            curl_slist* next = curl_slist_append(headers.get(), line.c_str());
            // On failure the old list is unchanged and still owned by `headers`. On success `next`
            // is normally the same head, so ownership is given up first; reset alone would free
            // the list it is about to hold.
            if (!next) return false;
            (void)headers.release();
            headers.reset(next);
            return true;
        };
        // libcurl takes "Name:" as an order to leave the header out; "Name;" sends it with an
        // empty value.
        for (const auto& [name, value] : request.headers)
            if (!add_header(value.empty() ? name + ";" : name + ": " + value))
                return fail(HttpFailure::invalid, std::string(kClientSetupFailed));
        const bool send_form = send_body && !request.form.empty();
        if (send_form) {
            auto built = build_form(c, request, readers);
            if (!built) return fail(HttpFailure::invalid, built.error());
            // Frees the previous hop's form, which the handle has forgotten since the reset above.
            mime = std::move(*built);
            // No wait for "100 Continue" before a large upload.
            if (!add_header("Expect:")) return fail(HttpFailure::invalid, std::string(kClientSetupFailed));
        }
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        if (request.no_proxy) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
        // Fewer than 1 byte per second over this time ends the transfer. The time is rounded up,
        // as 0 seconds would switch the limit off: 1 ms gives 1 s, and 1500 ms gives (1500 + 999)
        // / 1000 = 2 s.
        if (request.idle_timeout.count() > 0) {
            curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                             static_cast<long>(std::max<long long>(1, (request.idle_timeout.count() + 999) / 1000)));
        }
        if (!request.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
        if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
        // HEAD needs NOBODY: as a mere custom method, libcurl would wait for a body that does not
        // come.
        if (method == "HEAD") {
            curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
        } else if (send_form) {
            curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
            if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
        } else if (send_body) {
            // The explicit size lets the body contain NUL bytes, where libcurl would otherwise use
            // strlen. POSTFIELDS is not copied, so the request must keep its body unchanged during
            // the transfer.
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
            // POSTFIELDS, like MIMEPOST above, implies POST; this changes only the method's name.
            if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
        } else if (method != "GET") {
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
        // Large transfers move in large pieces, as the curl program's own do.
        curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024);
        if (send_form) curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);
        // Despite its name this turns on_progress on; without it `cancel` would go unread.
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &x);

        CURLcode code = curl_easy_perform(c);
        if (code != CURLE_OK) {
            // A file that failed aborts like a cancel, so it is asked first.
            if (auto file = form_failure(readers)) return fail(HttpFailure::local, *file);
            // A failed write and an answer over the limit both end in the same libcurl error, so
            // the marks left by on_body tell them apart.
            if (x.sink_error) return fail(HttpFailure::local, os_error_text(x.sink_error));
            if (code == CURLE_ABORTED_BY_CALLBACK) return fail(HttpFailure::cancelled, std::string(kCancelled));
            if (x.too_large) return fail(HttpFailure::body, fmt::format(kTooLarge, size_text(request.max_body)));
            std::string raw = errbuf[0] ? std::string(trim_ascii(errbuf)) : std::string(curl_easy_strerror(code));
            log_raw_failure("HTTP", redact(raw, request.secrets, c));
            // With the final head complete, the failure belongs to the body; before that, there
            // was no answer.
            auto failed = fail(x.head_done ? HttpFailure::body : HttpFailure::no_answer, curl_cause_text(code, raw));
            // libcurl uses this one code for the total, the connect and the idle limit.
            failed.error().timed_out = code == CURLE_OPERATION_TIMEDOUT;
            return failed;
        }
        // With max_redirects 2, hops 0 and 1 may be followed, and a redirect on hop 2 is the loop
        // error below. With 0 the redirect itself is returned as the answer.
        if (hop < request.max_redirects)
            if (auto next = redirect_target(url, x.response)) {
                url = *next;
                // A 303, or a POST answered by 301 or 302, continues as GET without body or form.
                // 307 and 308, or a PUT answered by 301, repeat method and body.
                if (x.response.status == 303 || ((x.response.status == 301 || x.response.status == 302) && method == "POST")) {
                    method = "GET";
                    send_body = false;
                }
                continue;
            }
        if (request.max_redirects > 0 && hop >= request.max_redirects && redirect_target(url, x.response))
            return fail(HttpFailure::no_answer, fmt::format(kRedirectLoop, url));
        // A member of a local object is not moved implicitly; without std::move the body would be
        // copied.
        return std::move(x.response);
    }
}

}  // namespace

// on_header stores names in lower case, so lowering `name` is enough to ignore case. Of a repeated
// header the first value is returned.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
    const std::string key = ascii_lower(name);
    for (const auto& [n, v] : headers)
        if (n == key) return v;
    return std::nullopt;
}

std::expected<void, std::string> check_service_url(std::string_view url) {
    global_init();
    UrlHandle u;
    const std::string text(url);
    // With flags 0 the parser refuses an address without a scheme instead of guessing one.
    if (!u.h || curl_url_set(u.h, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return std::unexpected(fmt::format(kBadAddress, text));
    auto scheme = u.part(CURLUPART_SCHEME);
    auto host = u.part(CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return std::unexpected(fmt::format(kBadAddress, text));
    const std::string s = ascii_lower(*scheme);
    if (s == "https") return {};
    if (s != "http") return std::unexpected(fmt::format(kBadAddress, text));
    if (!is_loopback_host(*host)) return std::unexpected(fmt::format(kPlainHttp, text));
    return {};
}

// An address that cannot be parsed matches nothing, not even itself.
bool same_service_host(std::string_view url, std::string_view other) {
    global_init();
    auto host_and_port = [](std::string_view text) -> std::optional<std::pair<std::string, std::string>> {
        UrlHandle u;
        const std::string s(text);
        if (!u.h || curl_url_set(u.h, CURLUPART_URL, s.c_str(), 0) != CURLUE_OK) return std::nullopt;
        auto host = u.part(CURLUPART_HOST);
        char* port = nullptr;
        if (!host || host->empty() || curl_url_get(u.h, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK || !port)
            return std::nullopt;
        std::pair<std::string, std::string> out{ascii_lower(*host), port};
        curl_free(port);
        return out;
    };
    auto a = host_and_port(url), b = host_and_port(other);
    return a && b && *a == *b;
}

std::expected<HttpResponse, HttpError> http_send(const HttpRequest& request) { return exchange(request); }

// Status 0, left by on_header for an unreadable code, is not an error status here.
bool is_http_error_status(int status) { return status >= 400 && status <= 599; }

// Without a phrase, as with HTTP/2, the text ends at the number: "HTTP-Status 503".
std::string http_status_text(const HttpResponse& response) {
    if (response.reason.empty()) return fmt::format("HTTP-Status {}", response.status);
    return fmt::format("HTTP-Status {} {}", response.status, response.reason);
}

}  // namespace lumarko::platform
