#pragma once
// A private network for the tests that probe printer ports. The test program runs inside a
// network namespace that CTest made for it (run-in-netns.sh); before anything else it checks that
// it sees nothing but a loopback interface that is down, and aborts otherwise, so that it never
// probes the machine's own network. It then builds the network with `ip`: `lo` up, and an
// interface "d0" holding 10.77.0.1/24 with the default route, which drops whatever it is sent,
// so that a host of the /24 that no address of ours answers for stays silent.

#include <string>
#include <vector>

namespace tarvenel::test::netns {

// Registers the isolation check with GoogleTest; call once, from a static initialiser.
bool register_isolation_check();

// Runs `ip` with these arguments; throws std::runtime_error with its output when it fails.
void ip(const std::vector<std::string>& args);

// Brings up the network described above; the printer addresses come as /32s on "d0".
void bring_up();
// Removes "d0" with its addresses and routes; `lo` stays up.
void tear_down();
void add_host(const std::string& address);

// The number of threads of this process.
int thread_count();

}  // namespace tarvenel::test::netns
