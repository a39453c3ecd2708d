/*
 * Sends one HTTP POST per Post call through its own curl easy handle and collects the reply body
 * into the caller's HttpAnswer, up to request.maxResponseBytes. Collect is the write callback that
 * enforces that bound through a Sink, and OpenCloseOnExecSocket makes each connection's socket.
 * The constructor runs curl_global_init once per process, before any handle is made.
 */
#include "platform/linux/CurlHttpClient.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <memory>
#include <mutex>

namespace {

// Write-callback state: body grows toward limit, and truncated records that the bound cut the
// reply short.
struct Sink {
    std::string* body;
    size_t limit;
    bool truncated = false;
};

size_t Collect(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const size_t bytes = size * count;
    // This cannot underflow, because Collect never lets body pass limit. For example, with limit
    // 100, body 90 and a 25-byte chunk, room is 10, ten bytes are appended and truncated is set.
    const size_t room = sink->limit - sink->body->size();
    // Returning fewer bytes than curl delivered makes curl stop the transfer with
    // CURLE_WRITE_ERROR, which Post accepts when truncated is set.
    if (bytes > room) {
        sink->body->append(data, room);
        sink->truncated = true;
        return 0;  // one bounded read: the rest of the answer is not wanted
    }
    sink->body->append(data, bytes);
    return bytes;
}

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// curl makes its connection's socket without close-on-exec; this one has it, so that no program the
// bridge starts inherits a connection to the web service.
curl_socket_t OpenCloseOnExecSocket(void*, curlsocktype, curl_sockaddr* address)
{
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

CurlHttpClient::CurlHttpClient()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool CurlHttpClient::Post(const HttpPost& request, HttpAnswer& answer, std::string& error)
{
    answer = HttpAnswer();
    EasyHandle curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        error = "cannot create an HTTP request";
        return false;
    }
    HeaderList headers(nullptr, curl_slist_free_all);
    for (const auto& [name, value] : request.headers) {
        const std::string line = value.empty() ? name + ":" : name + ": " + value;
        curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
        if (extended == nullptr) {
            error = "out of memory for the header fields";
            return false;
        }
        // curl_slist_append returns the list head, which stays the same after the first append.
        // Releasing before the reset keeps reset from freeing that same list, and a failed append
        // still leaves the old list owned and freed.
        headers.release();
        headers.reset(extended);
    }
    Sink sink{&answer.body, request.maxResponseBytes};
    // A zero or negative timeout becomes 1 ms, since curl reads 0 as no time-out at all.
    const long timeout = static_cast<long>(request.timeout.count() > 0 ? request.timeout.count() : 1);
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for its time-outs, which matters when several threads post at
    // once.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // curl does not copy this body, so request.body must outlive curl_easy_perform, which returns
    // within this call.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.caFile.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, request.caFile.c_str());
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, OpenCloseOnExecSocket);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);

    const CURLcode result = curl_easy_perform(h);
    answer.truncated = sink.truncated;
    // A write error caused by Collect's bound counts as a truncated success; any other failure
    // reports curl's message.
    if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && sink.truncated)) {
        error = curl_easy_strerror(result);
        return false;
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
    // Status 0 means no HTTP response code was received; that is a failure with error left unset.
    return answer.status != 0;
}
