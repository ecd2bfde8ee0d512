/*
 * Holds the id type to its promises: version 7 ids that increase, stay unique across threads and
 * differ after a fork, version 5 ids that depend on their input alone, and a parser that takes two
 * text forms. The version 7 tests make ids in bulk, because order and uniqueness are only put to
 * the test when many ids share a millisecond.
 */
#include "tarvenel/base/uuid.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>
#include <unordered_set>
#include <vector>

namespace tarvenel {
namespace {

TEST(Uuid, V7IdsStrictlyIncreaseAndCarryVersionAndVariant) {
    std::vector<Uuid> ids;
    ids.reserve(10000);
    for (int i = 0; i < 10000; ++i) ids.push_back(Uuid::v7());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(ids[i].version(), 7);
        // The top two bits of byte 8 are the variant and must be binary 10, so the byte lies
        // between 0x80 and 0xBF.
        EXPECT_EQ(ids[i].bytes[8] & 0xC0, 0x80);
        if (i > 0) {
            ASSERT_LT(ids[i - 1], ids[i]) << i;
        }
    }
    // Text order is byte order, so the database sorts them the same way.
    EXPECT_LT(ids.front().str(), ids.back().str());
}

TEST(Uuid, V7StaysOrderedAcrossThreads) {
    constexpr int threads = 4;
    constexpr int per_thread = 5000;
    // All four slots exist before a thread starts, and each thread appends to its own slot alone,
    // so no lock is needed.
    std::vector<std::vector<Uuid>> made(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&made, t] {
            for (int i = 0; i < per_thread; ++i) made[t].push_back(Uuid::v7());
        });
    }
    for (auto& w : workers) w.join();
    std::unordered_set<Uuid> all;
    for (const auto& ids : made) {
        // Order is asked for within one thread only. `is_sorted` lets equal neighbours pass; the
        // set catches those, since it must end up with 4 * 5000 = 20000 ids.
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        all.insert(ids.begin(), ids.end());
    }
    EXPECT_EQ(all.size(), std::size_t{threads * per_thread});
}

// Ids draw their random bits from a stock kept per thread: a forked child must not make the ids
// its parent makes next, as it would with the parent's stock and counter.
TEST(Uuid, AForkedChildMakesIdsOfItsOwn) {
    (void)Uuid::v7();  // the stock is filled
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child is a full copy of the test process, so it must leave through `_exit`: returning
    // from here would run the remaining tests a second time.
    if (child == 0) {
        std::array<Uuid, 8> made;
        for (auto& id : made) id = Uuid::v7();
        const ssize_t written = ::write(pipe_fds[1], made.data(), sizeof made);
        ::_exit(written == static_cast<ssize_t>(sizeof made) ? 0 : 1);
    }
    std::array<Uuid, 8> theirs;
    std::array<Uuid, 8> ours;
    for (auto& id : ours) id = Uuid::v7();
    // Blocks until the child has written. Eight ids are few enough for the pipe to take in one
    // piece, so a single read can expect them all.
    ASSERT_EQ(::read(pipe_fds[0], theirs.data(), sizeof theirs), static_cast<ssize_t>(sizeof theirs));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    for (const auto& id : theirs) {
        for (const auto& mine : ours) {
            // Only the last four bytes are compared: whole ids could differ by their timestamp
            // alone and hide repeated random bits.
            EXPECT_NE(0, std::memcmp(id.bytes.data() + 12, mine.bytes.data() + 12, 4)) << id.str() << " " << mine.str();
        }
    }
}

TEST(Uuid, V7StartsWithTheUnixMilliseconds) {
    const auto before =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const Uuid u = Uuid::v7();
    std::int64_t ms = 0;
    // The first six bytes hold the time with the highest byte first, so each step shifts the
    // earlier ones up by eight bits.
    for (int i = 0; i < 6; ++i) ms = ms << 8 | u.bytes[i];
    // Only a lower bound, because the clock may tick between the two readings.
    EXPECT_GE(ms, before);
}

TEST(Uuid, V5MatchesTheKnownVector) {
    const auto dns = Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    ASSERT_TRUE(dns);
    EXPECT_EQ(Uuid::v5(*dns, "www.example.com").str(), "2ed6657d-e927-568b-95e1-2665a8aea6a2");
}

TEST(Uuid, ParsesBothFormsInEitherCase) {
    const std::string canonical = "0190f5d2-8a6e-7c3b-9f00-1a2b3c4d5e6f";
    for (const char* text : {"0190f5d2-8a6e-7c3b-9f00-1a2b3c4d5e6f", "0190F5D2-8A6E-7C3B-9F00-1A2B3C4D5E6F",
                             "0190f5d28a6e7c3b9f001a2b3c4d5e6f"}) {
        const auto u = Uuid::parse(text);
        ASSERT_TRUE(u) << text;
        EXPECT_EQ(u->str(), canonical);
        EXPECT_EQ(fmt::format("{}", *u), canonical);
    }
    // The last text has the full 36 characters but misplaced hyphens, so a check of length alone
    // would let it in.
    for (const char* text : {"", "0190f5d2-8a6e-7c3b-9f00-1a2b3c4d5e6", "0190f5d2-8a6e-7c3b-9f00-1a2b3c4d5e6f0",
                             "0190f5d2+8a6e-7c3b-9f00-1a2b3c4d5e6f", "0190f5d2-8a6e-7c3b-9f00-1a2b3c4d5e6g",
                             "{0190f5d2-8a6e-7c3b-9f00-1a2b3c4d5e6}", "0190f5d28a6e-7c3b-9f00-1a2b3c4d5e6f0"}) {
        EXPECT_FALSE(Uuid::parse(text)) << text;
    }
    EXPECT_TRUE(Uuid::nil().is_nil());
    EXPECT_EQ(Uuid::nil().str(), "00000000-0000-0000-0000-000000000000");
}

}  // namespace
}  // namespace tarvenel
