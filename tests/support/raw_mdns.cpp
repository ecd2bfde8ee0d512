/*
 * Speaks multicast DNS directly over UDP, packing and unpacking messages byte by byte. A querier
 * sends its question through Socket and feeds each datagram it hears to decode, whose Reader walks
 * the bytes and throws on anything cut short. A responder goes the other way: the small builder
 * functions make Answers holding wire bytes, which are packed once into a response and sent again
 * for each query heard. Record's text form holds one record per line, and its writer and parser
 * must keep the same field order.
 */
#include "raw_mdns.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace tarvenel::test::mdns {

namespace {

// Used as source and destination port alike. Under RFC 6762 a query sent from 5353 comes from a
// full multicast DNS peer, so answers go to the group; from another port it would count as a
// one-shot query and be answered by unicast.
constexpr uint16_t MDNS_PORT = 5353;
constexpr const char* GROUP = "224.0.0.251";
constexpr const char* SERVICE = "_tarvenel._tcp.local";

// Owns one descriptor bound to the multicast DNS port and joined to the group on a single
// interface. Packets leave through that same interface.
class Socket {
  public:
    explicit Socket(in_addr local) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
        // Both options are set before bind, since they let this socket share port 5353 with other
        // sockets that set them too, such as a responder on the same machine.
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        // The zeroed address means any local address. Bound to the interface's own address
        // instead, the socket would miss datagrams addressed to the group on Linux.
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(MDNS_PORT);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
            throw std::runtime_error("bind 5353: " + std::string(std::strerror(errno)));
        }
        ip_mreq join{};
        ::inet_pton(AF_INET, GROUP, &join.imr_multiaddr);
        // Names the interface by its address; left at zero, the kernel would pick one from its
        // routes.
        join.imr_interface = local;
        if (::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0) {
            throw std::runtime_error("join group: " + std::string(std::strerror(errno)));
        }
        ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local);
        // RFC 6762 asks for an IP TTL of 255. With loop off, what is sent here is not delivered
        // back on this host, so a querier does not read its own questions.
        unsigned char ttl = 255, loop = 0;
        ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    }
    ~Socket() { ::close(fd_); }

    void send(const std::string& packet) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(MDNS_PORT);
        ::inet_pton(AF_INET, GROUP, &to.sin_addr);
        ::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

    // One datagram within `limit`, or false.
    bool receive(std::string& packet, std::string& source, int limit_ms) {
        // A timeout and a poll error both give false, so callers simply try again until their own
        // deadline or stop signal.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, limit_ms) <= 0) return false;
        // 9000 bytes is the largest multicast DNS packet that RFC 6762 allows, headers included; a
        // longer datagram would be cut here.
        char buffer[9000];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) return false;
        packet.assign(buffer, static_cast<std::size_t>(n));
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        source = text;
        return true;
    }

  private:
    int fd_ = -1;
};

// Most significant byte first, as DNS wants it: 0x8400 goes out as 84 00.
void put16(std::string& out, uint16_t v) {
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v & 0xff);
}

void put32(std::string& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v >> 16));
    put16(out, static_cast<uint16_t>(v & 0xffff));
}

// Uncompressed: each label with its length byte, then the root.
std::string wire_name(const std::string& dotted) {
    // "ab.local" becomes 2 'a' 'b' 5 'l' 'o' 'c' 'a' 'l' 0. A final dot changes nothing, because
    // the loop ends as soon as start reaches the end; an empty string gives the root alone.
    std::string out;
    std::size_t start = 0;
    while (start < dotted.size()) {
        std::size_t dot = dotted.find('.', start);
        if (dot == std::string::npos) dot = dotted.size();
        const std::string label = dotted.substr(start, dot - start);
        out += static_cast<char>(label.size());
        out += label;
        start = dot + 1;
    }
    out += '\0';
    return out;
}

std::string instance_name(const std::string& instance) { return instance + "." + SERVICE; }

// A cursor over a packet it only refers to, so the packet must outlive it. Reading past the end
// throws, which makes decode give up on the whole packet.
struct Reader {
    const std::string& packet;
    std::size_t at = 0;

    uint8_t u8() {
        if (at >= packet.size()) throw std::runtime_error("short packet");
        return static_cast<uint8_t>(packet[at++]);
    }
    uint16_t u16() {
        // Read in a statement of its own: within one expression C++ would not fix which of the two
        // bytes is taken first.
        uint16_t hi = u8();
        return static_cast<uint16_t>((hi << 8) | u8());
    }
    uint32_t u32() {
        uint32_t hi = u16();
        return (hi << 16) | u16();
    }
    // A name at `at`, following compression pointers (RFC 1035 4.1.4).
    std::string name() {
        std::string out;
        // Walks with a separate position, since a pointer may lead anywhere in the packet while
        // `at` has to end up just behind the name as it stands in the record.
        std::size_t position = at;
        bool jumped = false;
        // Labels and pointers both count as steps, so pointers that form a circle end in an
        // exception after 64 of them.
        for (int hops = 0; hops < 64; ++hops) {
            if (position >= packet.size()) throw std::runtime_error("name past the end");
            const uint8_t length = static_cast<uint8_t>(packet[position]);
            if (length == 0) {
                if (!jumped) at = position + 1;
                return out.empty() ? "." : out;
            }
            // Two set top bits mark a pointer; the other 14 bits are an offset from the start of
            // the packet. The bytes c0 0c give 12, the first byte after the header.
            if ((length & 0xc0) == 0xc0) {
                if (position + 1 >= packet.size()) throw std::runtime_error("bad pointer");
                const std::size_t target = ((length & 0x3f) << 8) | static_cast<uint8_t>(packet[position + 1]);
                // Only the first jump moves `at`, to just past the two pointer bytes. Later jumps
                // happen elsewhere in the packet and must not affect where reading resumes.
                if (!jumped) at = position + 2;
                jumped = true;
                position = target;
                continue;
            }
            if (position + 1 + length > packet.size()) throw std::runtime_error("label past the end");
            out += packet.substr(position + 1, length);
            out += '.';
            position += 1 + length;
        }
        throw std::runtime_error("pointer loop");
    }
};

// Gives the records of one response in packet order, or none for a query. An exception loses the
// records already read from that packet too.
std::vector<Record> decode(const std::string& packet, const std::string& source) {
    std::vector<Record> records;
    Reader r{packet};
    r.u16();  // id
    const uint16_t flags = r.u16();
    if (!(flags & 0x8000)) return records;  // a query, not an answer
    const uint16_t questions = r.u16();
    // Answer, authority and additional records share one layout and are read as one run. The order
    // in which the three counts are read does not matter to their sum.
    const uint16_t total = static_cast<uint16_t>(r.u16() + r.u16() + r.u16());
    for (int i = 0; i < questions; ++i) {
        r.name();
        // Skips the question's type and class, two bytes each.
        r.u32();
    }
    for (int i = 0; i < total; ++i) {
        Record record;
        record.source = source;
        record.name = r.name();
        record.type = r.u16();
        r.u16();  // class and cache-flush bit
        record.ttl = r.u32();
        const uint16_t length = r.u16();
        // Taken right after the length field, when `at` stands on the first data byte.
        const std::size_t end = r.at + length;
        if (end > packet.size()) throw std::runtime_error("record past the end");
        char text[INET6_ADDRSTRLEN];
        switch (record.type) {
            case TYPE_PTR:
                // Read from the whole packet rather than a slice of the data, because the name may
                // point back to earlier bytes.
                record.data = r.name();
                break;
            case TYPE_SRV:
                record.priority = r.u16();
                record.weight = r.u16();
                record.port = r.u16();
                record.data = r.name();
                break;
            case TYPE_A:
                // An address of the wrong length leaves the data empty, but the record is still
                // kept.
                if (length == 4 && ::inet_ntop(AF_INET, packet.data() + r.at, text, sizeof text)) record.data = text;
                break;
            case TYPE_AAAA:
                if (length == 16 && ::inet_ntop(AF_INET6, packet.data() + r.at, text, sizeof text)) record.data = text;
                break;
            case TYPE_TXT: {
                std::size_t at = r.at;
                std::vector<std::string> strings;
                while (at < end) {
                    const uint8_t n = static_cast<uint8_t>(packet[at]);
                    strings.push_back(packet.substr(at + 1, n));
                    at += 1 + n;
                }
                for (std::size_t s = 0; s < strings.size(); ++s) record.data += (s ? "|" : "") + strings[s];
                break;
            }
            default:
                break;
        }
        // Moves to the declared end whatever the case consumed, so unknown types and odd lengths
        // do not shift the records that follow.
        r.at = end;
        records.push_back(std::move(record));
    }
    return records;
}

std::string question_packet() {
    std::string packet;
    put16(packet, 0);  // id: 0 in multicast DNS
    put16(packet, 0);  // a standard query
    put16(packet, 1);
    put16(packet, 0);
    put16(packet, 0);
    put16(packet, 0);
    packet += wire_name(SERVICE);
    put16(packet, TYPE_PTR);
    put16(packet, 1);
    return packet;
}

std::string response_packet(const std::vector<Answer>& answers) {
    std::string packet;
    put16(packet, 0);
    put16(packet, 0x8400);  // a response, authoritative
    put16(packet, 0);
    put16(packet, static_cast<uint16_t>(answers.size()));
    put16(packet, 0);
    put16(packet, 0);
    for (const auto& answer : answers) {
        packet += wire_name(answer.name);
        put16(packet, answer.type);
        // Class IN is 1; the top bit asks caches to drop older records of that name and type,
        // giving 0x8001.
        put16(packet, answer.flush ? 0x8001 : 1);
        put32(packet, answer.ttl);
        put16(packet, static_cast<uint16_t>(answer.rdata.size()));
        packet += answer.rdata;
    }
    return packet;
}

}  // namespace

// The data comes last because parse reads it to the end of the line, so tabs inside it survive.
std::string Record::line() const {
    std::ostringstream out;
    out << source << '\t' << name << '\t' << type << '\t' << ttl << '\t' << priority << '\t' << weight << '\t' << port
        << '\t' << data;
    return out.str();
}

// Takes the fields in the order line() writes them. A numeric field that does not start with a
// number makes std::stoul throw.
Record Record::parse(const std::string& line) {
    Record r;
    std::istringstream in(line);
    std::string field;
    std::getline(in, r.source, '\t');
    std::getline(in, r.name, '\t');
    std::getline(in, field, '\t');
    r.type = static_cast<uint16_t>(std::stoul(field));
    std::getline(in, field, '\t');
    r.ttl = static_cast<uint32_t>(std::stoul(field));
    std::getline(in, field, '\t');
    r.priority = static_cast<uint16_t>(std::stoul(field));
    std::getline(in, field, '\t');
    r.weight = static_cast<uint16_t>(std::stoul(field));
    std::getline(in, field, '\t');
    r.port = static_cast<uint16_t>(std::stoul(field));
    std::getline(in, r.data);
    return r;
}

std::string lines(const std::vector<Record>& records) {
    std::string out;
    for (const auto& r : records) out += r.line() + "\n";
    return out;
}

std::vector<Record> parse_lines(const std::string& text) {
    std::vector<Record> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) out.push_back(Record::parse(line));
    }
    return out;
}

// Repeated questions can bring the same record several times, and duplicates are kept. A `listen`
// of zero returns at once without asking.
std::vector<Record> query_shops(in_addr local, std::chrono::milliseconds listen) {
    Socket socket(local);
    std::vector<Record> records;
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + listen;
    // Already due, so the first question goes out on the first pass.
    auto next_question = clock::now();
    while (true) {
        const auto now = clock::now();
        if (now >= end) break;
        if (now >= next_question) {
            socket.send(question_packet());
            next_question = now + std::chrono::seconds(1);
        }
        const auto wait = std::min(end, next_question) - now;
        std::string packet, source;
        // Waits for the deadline or the next question, whichever is sooner. The cast rounds down,
        // so 0.4 ms would become 0 and spin; adding one makes it 1 ms.
        if (!socket.receive(
                packet, source,
                static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()) + 1)) {
            continue;
        }
        try {
            for (auto& record : decode(packet, source)) records.push_back(std::move(record));
        } catch (const std::exception&) {
            // a packet we cannot read is someone else's problem
        }
    }
    return records;
}

// Leaves flush off: several shops may each hold a PTR under the same service name, and flushing
// would drop the others' entries.
Answer ptr(const std::string& instance) {
    return {std::string(SERVICE), TYPE_PTR, 4500, wire_name(instance_name(instance))};
}

Answer srv(const std::string& instance, const std::string& host, uint16_t port) {
    std::string data;
    // Priority and weight, both 0, stand before the port in SRV data.
    put16(data, 0);
    put16(data, 0);
    put16(data, port);
    data += wire_name(host);
    return {instance_name(instance), TYPE_SRV, 120, data, true};
}

Answer txt(const std::string& instance) {
    // One zero byte is a single empty string, the smallest data a TXT record may have.
    return {instance_name(instance), TYPE_TXT, 4500, std::string(1, '\0'), true};
}

Answer a(const std::string& host, const char* address) {
    in_addr v4{};
    ::inet_pton(AF_INET, address, &v4);
    // inet_pton already stores network byte order, so the four bytes are copied as they are.
    return {host, TYPE_A, 120, std::string(reinterpret_cast<const char*>(&v4), 4), true};
}

Answer aaaa(const std::string& host, const char* address) {
    in6_addr v6{};
    ::inet_pton(AF_INET6, address, &v6);
    return {host, TYPE_AAAA, 120, std::string(reinterpret_cast<const char*>(&v6), 16), true};
}

void respond(in_addr local, const std::vector<Answer>& answers, const netns::StopSignal& stop) {
    Socket socket(local);
    const std::string response = response_packet(answers);
    // The zero wait only checks the signal; the 50 ms receive below bounds how long a stop can go
    // unnoticed.
    while (!stop.wait(std::chrono::milliseconds(0))) {
        std::string packet, source;
        if (!socket.receive(packet, source, 50)) continue;
        // A DNS header takes 12 bytes, and the top bit of the third marks a response. Skipping
        // responses keeps two responders from answering each other endlessly.
        if (packet.size() < 12 || (static_cast<uint8_t>(packet[2]) & 0x80)) continue;  // answers are not asked
        socket.send(response);
    }
}

}  // namespace tarvenel::test::mdns
