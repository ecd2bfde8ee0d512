#pragma once
// Multicast DNS peers written from RFC 1035 and RFC 6762, sharing no code with the program: a
// querier that asks for the shops and decodes every record of the answers, and a responder that
// answers every query with a scripted set of records, well-formed or not.

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "netns.hpp"

namespace tarvenel::test::mdns {

inline constexpr uint16_t TYPE_A = 1;
inline constexpr uint16_t TYPE_PTR = 12;
inline constexpr uint16_t TYPE_TXT = 16;
inline constexpr uint16_t TYPE_AAAA = 28;
inline constexpr uint16_t TYPE_SRV = 33;

// One decoded record of an answer.
struct Record {
    std::string source;  // the sender's address
    std::string name;    // labels joined by dots, with the final dot
    uint16_t type = 0;
    uint32_t ttl = 0;
    // PTR and SRV: the target name; A and AAAA: the address as text; TXT: the strings joined by
    // "|" (one empty string and no strings both give "").
    std::string data;
    uint16_t priority = 0, weight = 0, port = 0;  // SRV only

    std::string line() const;
    static Record parse(const std::string& line);
};

std::string lines(const std::vector<Record>& records);
std::vector<Record> parse_lines(const std::string& text);

// Sends the PTR question for "_tarvenel._tcp.local." from port 5353 on the interface that holds
// `local` (again every second) and collects the records of every response for `listen`.
std::vector<Record> query_shops(in_addr local, std::chrono::milliseconds listen);

// A record to answer with; the name and the data are given as wire labels (dots separate
// labels, so a label may hold any byte but a dot).
struct Answer {
    std::string name;
    uint16_t type;
    uint32_t ttl;
    std::string rdata;  // the record's data on the wire
    bool flush = false;
};

Answer ptr(const std::string& instance);  // _tarvenel._tcp.local. -> instance._tarvenel._tcp.local.
Answer srv(const std::string& instance, const std::string& host, uint16_t port);
Answer txt(const std::string& instance);  // empty
Answer a(const std::string& host, const char* address);
Answer aaaa(const std::string& host, const char* address);

// Answers every query that reaches the interface holding `local` with `answers` in one response,
// from port 5353 to the group, until `stop`.
void respond(in_addr local, const std::vector<Answer>& answers, const netns::StopSignal& stop);

}  // namespace tarvenel::test::mdns
