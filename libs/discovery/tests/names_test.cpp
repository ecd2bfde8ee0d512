/*
 * Runs tables of names through strip_local_suffix and instance_name, then runs real shell scripts
 * through run_hostname. In the tables, lambdas stand in for the environment and the program, so
 * the name of the machine that runs the tests has no influence. The HostnameProgram fixture writes
 * its scripts into a folder that lives for one test. The last test joins both halves by handing
 * run_hostname to instance_name as its program.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tarvenel/discovery/announce.hpp"

namespace tarvenel::discovery {
namespace {

struct SuffixCase {
    std::string name;
    std::string expected;
};

class StripLocalSuffix : public ::testing::TestWithParam<SuffixCase> {};

TEST_P(StripLocalSuffix, RemovesEveryTrailingLocal) {
    EXPECT_EQ(strip_local_suffix(GetParam().name), GetParam().expected);
}

// The match is case-sensitive and needs the text to end in exactly ".local", so "shop.LOCAL" and
// "shop.local." stay whole. "a.local.local" loses both endings, and ".local" leaves an empty text.
INSTANTIATE_TEST_SUITE_P(Names, StripLocalSuffix,
                         ::testing::Values(SuffixCase{"TILL-PC.local", "TILL-PC"}, SuffixCase{"a.local.local", "a"},
                                           SuffixCase{"shop.LOCAL", "shop.LOCAL"},
                                           SuffixCase{"shop.local.", "shop.local."}, SuffixCase{".local", ""},
                                           SuffixCase{"local", "local"}, SuffixCase{"shop.localx", "shop.localx"},
                                           SuffixCase{"", ""}));

struct InstanceCase {
    const char* label;
    // None means the variable is unset, which differs from set but empty: "" gives the default
    // name without running the program, none runs it.
    std::optional<std::string> hostname_env;
    std::optional<std::string> hostname_output;  // none: the program is missing
    std::string expected;
    bool runs_hostname;
};

class InstanceName : public ::testing::TestWithParam<InstanceCase> {};

TEST_P(InstanceName, FollowsEnvironmentThenProgram) {
    const auto& c = GetParam();
    int runs = 0;
    auto env = [&](const char* name) -> std::optional<std::string> {
        EXPECT_STREQ(name, "HOSTNAME");
        return c.hostname_env;
    };
    // Counts its calls, so the test also sees a program that was run although its output did not
    // matter.
    auto hostname = [&]() {
        ++runs;
        return c.hostname_output;
    };
    EXPECT_EQ(instance_name(env, hostname), c.expected);
    EXPECT_EQ(runs, c.runs_hostname ? 1 : 0);
}

// Where the variable decides, "unused" would show up as the name if the program's output were
// taken. The bytes ff fe are not UTF-8 and count like an unset variable, so the program runs;
// output that is not UTF-8 has no further fallback and gives "Tarvenel".
INSTANTIATE_TEST_SUITE_P(
    Names, InstanceName,
    ::testing::Values(InstanceCase{"blanks", " Shop-1.local ", "unused", "Shop-1", false},
                      InstanceCase{"two_suffixes", "a.local.local", "unused", "a", false},
                      InstanceCase{"upper_case_suffix", "shop.LOCAL", "unused", "shop.LOCAL", false},
                      InstanceCase{"final_dot", "shop.local.", "unused", "shop.local.", false},
                      InstanceCase{"set_empty", "", "unused", "Tarvenel", false},
                      InstanceCase{"set_blank_non_ascii", "\u00a0\u3000", "unused", "Tarvenel", false},
                      InstanceCase{"only_suffix", ".local", "unused", "Tarvenel", false},
                      InstanceCase{"unset", std::nullopt, "TILL-PC\n", "TILL-PC", true},
                      InstanceCase{"program_silent", std::nullopt, "", "Tarvenel", true},
                      InstanceCase{"program_missing", std::nullopt, std::nullopt, "Tarvenel", true},
                      InstanceCase{"env_not_utf8", "\xff\xfe", "TILL-PC\n", "TILL-PC", true},
                      InstanceCase{"output_not_utf8", std::nullopt, "\xc3(\n", "Tarvenel", true}),
    [](const auto& info) { return std::string(info.param.label); });

class HostnameProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        folder_ = std::filesystem::temp_directory_path() / ("hostname-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string script(const std::string& name, const std::string& body) {
        auto path = folder_ / name;
        // The temporary stream closes the file at the end of this statement. A script still open
        // for writing could not be executed.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path.string();
    }
    std::filesystem::path folder_;
};

TEST_F(HostnameProgram, OutputIsTakenAndCappedAtFourKiB) {
    EXPECT_EQ(run_hostname(script("plain", "echo TILL-PC")), "TILL-PC\n");
    auto big = run_hostname(script("big", "head -c 100000 /dev/zero | tr '\\0' a"));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->size(), 4096u);
    // A program that cannot be started gives none, not an empty text.
    EXPECT_EQ(run_hostname((folder_ / "absent").string()), std::nullopt);
}

TEST_F(HostnameProgram, OneThatHangsGivesTheDefaultNameAfterTwoSeconds) {
    // The name is printed before the hang, so the default name below shows that output of a
    // timed-out program is dropped. With exec the started process itself becomes the sleep, and no
    // child of the shell is left holding the output open.
    const auto hanging = script("hang", "echo TILL-PC; exec sleep 30");
    const auto started = std::chrono::steady_clock::now();
    const auto name = instance_name([](const char*) { return std::nullopt; }, [&] { return run_hostname(hanging); });
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(name, "Tarvenel");
    // Far below the 30 seconds of the sleep, yet with room for a slow machine above the two-second
    // limit.
    EXPECT_LT(took, std::chrono::seconds(10));
}

}  // namespace
}  // namespace tarvenel::discovery
