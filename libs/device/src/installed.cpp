#include <cups/cups.h>
#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>

#include "cups_wait.hpp"
#include "tarvenel/device/transport.hpp"
#include "tarvenel/text/unicode.hpp"

namespace tarvenel::device {

namespace {

using cups::CloseHttp;
using cups::CONNECT_TIMEOUT_MS;
using cups::Deadline;
using cups::keep_waiting;
using cups::WAIT_SLICE_SECONDS;

// A stuck scheduler must not hold a receipt for ever: past this the job is given up.
constexpr std::chrono::milliseconds JOB_DEADLINE{15000};
std::atomic<std::int64_t> deadline_override_ms{0};

}  // namespace

void set_installed_deadline_for_tests(std::optional<std::chrono::milliseconds> deadline) {
    deadline_override_ms = deadline ? deadline->count() : 0;
}

std::optional<DeviceError> print_raw_installed(const std::optional<std::string>& name,
                                               std::span<const std::uint8_t> bytes) {
    if (!name)
        return DeviceError::reported("the default receipt printer",
                                     "choose a printer by name — the till does not print raw to the default one");
    const std::string device = fmt::format("receipt-printer {}", *name);
    const auto override_ms = deadline_override_ms.load();
    Deadline deadline{std::chrono::steady_clock::now() +
                      (override_ms > 0 ? std::chrono::milliseconds(override_ms) : JOB_DEADLINE)};

    // libcups keeps the server per thread once read; read it afresh so that the scheduler named
    // now (CUPS_SERVER, client.conf) is the one asked, whichever pool thread runs the job.
    cupsSetServer(nullptr);
    // Connected in a second step, so that a failure leaves its error with the connection.
    std::unique_ptr<http_t, CloseHttp> http(
        httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 0, nullptr));
    if (!http)
        return DeviceError::reported(
            device, fmt::format("could not reach the print system: {}", unicode::trim(cupsLastErrorString())));
    httpSetTimeout(http.get(), WAIT_SLICE_SECONDS, keep_waiting, &deadline);
    if (httpReconnect2(http.get(), CONNECT_TIMEOUT_MS, nullptr) != 0) {
        const int err = httpError(http.get());
        return DeviceError::reported(device, fmt::format("could not reach the print system: {}",
                                                         std::error_code(err, std::generic_category()).message()));
    }

    const auto refused = [&]() -> DeviceError {
        if (deadline.passed || std::chrono::steady_clock::now() >= deadline.at) return DeviceError::timed_out(device);
        return DeviceError::reported(
            device, fmt::format("the print system refused the job: {}", unicode::trim(cupsLastErrorString())));
    };
    // The job is created by hand rather than with cupsCreateJob, which first looks the queue up
    // over a connection of its own that knows nothing of the deadline and waits a minute per read.
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                     name->c_str());
    ipp_t* request = ippNewRequest(IPP_OP_CREATE_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "receipt");
    ipp_t* response = cupsDoRequest(http.get(), request, "/");  // takes the request
    int job = 0;
    if (response && cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE)
        if (ipp_attribute_t* id = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER)) job = ippGetInteger(id, 0);
    ippDelete(response);
    if (job <= 0) return refused();
    // The bytes stream straight into the job: nothing is staged in a file on the way.
    if (cupsStartDocument(http.get(), name->c_str(), job, "receipt", CUPS_FORMAT_RAW, 1) != HTTP_STATUS_CONTINUE)
        return refused();
    constexpr std::size_t CHUNK = 64 * 1024;
    for (std::size_t done = 0; done < bytes.size(); done += CHUNK) {
        const std::size_t n = std::min(CHUNK, bytes.size() - done);
        if (cupsWriteRequestData(http.get(), reinterpret_cast<const char*>(bytes.data() + done), n) !=
            HTTP_STATUS_CONTINUE)
            return refused();
        if (std::chrono::steady_clock::now() >= deadline.at) return DeviceError::timed_out(device);
    }
    if (cupsFinishDocument(http.get(), name->c_str()) > IPP_STATUS_OK_EVENTS_COMPLETE) return refused();
    if (deadline.passed) return DeviceError::timed_out(device);
    return std::nullopt;
}

}  // namespace tarvenel::device
