// Saving the role: the exact bytes of shop.json, the folder, and a failed write that must leave
// the old role in place.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "pg_fixture.hpp"
#include "tarvenel/till/shop.hpp"

namespace tarvenel::till {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode so that the bytes are compared as they are on disk. A file that can't be
// opened gives an empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The cases share one folder, so each save after the first also replaces an existing file. The
// form has no line break at its end, escapes the quote and writes the accented letter as it is.
TEST(SaveRole, WritesThePrettyFormAndReadsItBack) {
    struct Case {
        Role role;
        std::string bytes;
    } cases[] = {
        {Role::standalone(), "{\n  \"mode\": \"standalone\"\n}"},
        {Role::remote("http://10.0.0.5:8787"), "{\n  \"mode\": \"remote\",\n  \"url\": \"http://10.0.0.5:8787\"\n}"},
        {Role::remote(""), "{\n  \"mode\": \"remote\",\n  \"url\": \"\"\n}"},
        {Role::remote("http://caf\u00e9/\"q\""),
         "{\n  \"mode\": \"remote\",\n  \"url\": \"http://caf\u00e9/\\\"q\\\"\"\n}"},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        // No value means that the save succeeded; a failure comes back as an error code.
        ASSERT_EQ(save_role(dir.path(), c.role), std::nullopt);
        EXPECT_EQ(read_file(dir.path() / "shop.json"), c.bytes);
        EXPECT_EQ(load_role(dir.path()), c.role);
    }
    // Nothing but the file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Missing folders are made at every level. A plain file gives the same error whether it is the
// folder itself or a part of the path above it.
TEST(SaveRole, CreatesMissingFoldersAndReportsAFileInTheWay) {
    test::TempDir dir;
    const auto nested = dir.path() / "a" / "b";
    ASSERT_EQ(save_role(nested, Role::remote("u")), std::nullopt);
    EXPECT_EQ(load_role(nested), Role::remote("u"));

    std::ofstream(dir.path() / "file") << "not a folder";
    auto error = save_role(dir.path() / "file", Role::standalone());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message(), "Not a directory");
    error = save_role(dir.path() / "file" / "below", Role::standalone());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message(), "Not a directory");
}

// Files written by this process cannot grow past `bytes` while the guard lives.
class FileSizeLimit {
  public:
    // The signal is ignored before the limit is set: by default it ends the process, and only when
    // ignored does the write fail with EFBIG. Both settings hold for the whole process.
    explicit FileSizeLimit(rlim_t bytes) {
        old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        // Only the soft limit is lowered. It can be raised again up to the hard limit without
        // special rights, which the destructor relies on.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undone in reverse order, so that the signal is not live again while the small limit still
    // holds.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_signal_);
    }

  private:
    rlimit old_{};
    void (*old_signal_)(int) = nullptr;
};

TEST(SaveRole, AFailedWriteLeavesTheOldRole) {
    test::TempDir dir;
    ASSERT_EQ(save_role(dir.path(), Role::remote("http://10.0.0.5:8787")), std::nullopt);
    // The bytes are kept because an equal role alone would not show that the file was untouched.
    const std::string before = read_file(dir.path() / "shop.json");
    {
        // As a full disk would: the new file cannot be written whole.
        FileSizeLimit limit(16);
        auto error = save_role(dir.path(), Role::remote("http://a-much-longer-address.example:8787"));
        ASSERT_TRUE(error.has_value());
        // The new role's JSON is well over the 16 bytes allowed, so the write has to fail partway.
        EXPECT_EQ(error->value(), EFBIG);
    }
    EXPECT_EQ(read_file(dir.path() / "shop.json"), before);
    EXPECT_EQ(load_role(dir.path()), Role::remote("http://10.0.0.5:8787"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "the temporary file must go";
}

}  // namespace
}  // namespace tarvenel::till
