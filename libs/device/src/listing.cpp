#include <cups/cups.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string_view>

#include "cups_wait.hpp"
#include "tarvenel/device/discovery.hpp"

namespace tarvenel::device {

namespace {

// The settings screen waits for this list: a silent scheduler must not hold it.
constexpr std::chrono::milliseconds LISTING_DEADLINE{5000};
std::atomic<std::int64_t> listing_override_ms{0};

using Response = std::unique_ptr<ipp_t, decltype(&ippDelete)>;

// One request on our own connection, so that the deadline covers every read; the scheduler's
// refusal gives no response.
Response ask(http_t* http, ipp_op_t op) {
    ipp_t* request = ippNewRequest(op);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
    Response response(cupsDoRequest(http, request, "/"), &ippDelete);  // takes the request
    if (response && cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) response.reset();
    return response;
}

}  // namespace

void set_listing_deadline_for_tests(std::optional<std::chrono::milliseconds> deadline) {
    listing_override_ms = deadline ? deadline->count() : 0;
}

// The scheduler is asked for its queues directly: the library's destination enumeration would
// also browse the network for shared printers and wait on whatever answers there. Instances are
// options kept on the client, never queues of their own, so none can appear in this list.
std::vector<InstalledQueue> list_installed_printers() {
    const auto override_ms = listing_override_ms.load();
    cups::Deadline deadline{std::chrono::steady_clock::now() +
                            (override_ms > 0 ? std::chrono::milliseconds(override_ms) : LISTING_DEADLINE)};
    cupsSetServer(nullptr);  // read CUPS_SERVER and client.conf afresh on this pool thread
    std::unique_ptr<http_t, cups::CloseHttp> http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC,
                                                               cupsEncryption(), 1, cups::CONNECT_TIMEOUT_MS, nullptr));
    if (!http) return {};
    httpSetTimeout(http.get(), cups::WAIT_SLICE_SECONDS, cups::keep_waiting, &deadline);

    const Response queues = ask(http.get(), IPP_OP_CUPS_GET_PRINTERS);
    if (!queues || deadline.passed) return {};
    std::vector<InstalledQueue> out;
    for (ipp_attribute_t* a = ippFirstAttribute(queues.get()); a; a = ippNextAttribute(queues.get())) {
        const char* name = ippGetName(a);
        if (ippGetGroupTag(a) != IPP_TAG_PRINTER || !name || std::string_view(name) != "printer-name") continue;
        if (const char* value = ippGetString(a, 0, nullptr)) out.push_back({value, false});
    }
    // No default is an answer too (the scheduler says "not found").
    if (const Response fallback = ask(http.get(), IPP_OP_CUPS_GET_DEFAULT)) {
        if (ipp_attribute_t* a = ippFindAttribute(fallback.get(), "printer-name", IPP_TAG_NAME))
            if (const char* value = ippGetString(a, 0, nullptr))
                for (auto& q : out) q.is_default = q.name == value;
    }
    if (deadline.passed) return {};
    return out;
}

}  // namespace tarvenel::device
