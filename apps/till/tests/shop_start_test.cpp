// What the shop start reads before it starts anything: the environment, the role, the folder.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "tarvenel/store/config.hpp"
#include "tarvenel/till/shop.hpp"

namespace tarvenel::till {
using store::env_nonblank;
namespace {

namespace fs = std::filesystem;

// Sets (or, with no value, unsets) one variable for the life of the guard.
class EnvVar {
  public:
    // The old value is copied before the change, because the pointer from getenv may no longer
    // hold once the variable is set anew.
    EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    // An unset variable is removed again and not left behind as an empty one; the tests below tell
    // the two apart. Guards in one scope end in reverse order, so nested ones for the same name
    // also restore correctly.
    ~EnvVar() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    // Only the pointer is kept, so the name must outlive the guard. The tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

// White space here includes the no-break, ideographic and em spaces. It is taken off both ends
// only, so `a b` keeps its inner blank. Bytes that are not UTF-8 count as no value.
TEST(EnvNonblank, TrimsUnicodeWhiteSpaceAndDropsWhatIsBlankOrNotUnicode) {
    struct Case {
        std::optional<std::string> value;
        std::optional<std::string> expected;
    } cases[] = {
        {std::nullopt, std::nullopt},   {"", std::nullopt},
        {" \t\n ", std::nullopt},       {"\u00A0\u3000\u2003", std::nullopt},
        {"  client-id  ", "client-id"}, {"\u00A0a b\u3000", "a b"},
        {"\xff\xfe", std::nullopt},     {"value", "value"},
    };
    for (const auto& c : cases) {
        EnvVar var("TARVENEL_TEST_VARIABLE", c.value);
        EXPECT_EQ(env_nonblank("TARVENEL_TEST_VARIABLE"), c.expected) << c.value.value_or("(unset)");
    }
}

// Unlike `env_nonblank`, these settings are not trimmed, and an empty value is a value: it
// replaces the default instead of bringing it back. Only an unset variable or one that is not
// UTF-8 falls back.
TEST(StoreConfigFromEnv, TakesEachVariableUnchangedOrFallsBack) {
    // The default backup folder lies beside the running program, so the expected path is worked
    // out from the test's own executable.
    auto exe = fs::read_symlink("/proc/self/exe");
    struct Case {
        std::optional<std::string> backup_dir, database_url, pg_bin;
        fs::path want_backup_dir;
        std::string want_database_url;
        // Here an empty path and no path differ: the first comes from a variable set to nothing,
        // the second from an unset one.
        std::optional<fs::path> want_pg_bin;
    } cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, exe.parent_path() / "backups",
         "postgres://postgres@localhost:5432/tarvenel", std::nullopt},
        {"", "", "", "", "", fs::path()},
        {" /srv/backups ", " postgres://db/x ", "/usr/lib/postgresql/15/bin", " /srv/backups ", " postgres://db/x ",
         fs::path("/usr/lib/postgresql/15/bin")},
        {std::nullopt, "postgres://\xff", std::nullopt, exe.parent_path() / "backups",
         "postgres://postgres@localhost:5432/tarvenel", std::nullopt},
    };
    for (const auto& c : cases) {
        // All three are set or unset in each case, so the settings of whoever runs the tests have
        // no effect.
        EnvVar a("TARVENEL_BACKUP_DIR", c.backup_dir), b("DATABASE_URL", c.database_url),
            p("TARVENEL_PG_BIN", c.pg_bin);
        auto config = store::StoreConfig::from_env();
        EXPECT_EQ(config.backup_dir, c.want_backup_dir);
        EXPECT_EQ(config.database_url, c.want_database_url);
        EXPECT_EQ(config.pg_bin, c.want_pg_bin);
    }
}

// A repeated `mode` is refused even when both agree, while a repeated or wrong `url` matters only
// for a remote role. Keys inside nested objects don't count. White space around the object is
// fine, but other text after it or a byte-order mark before it is not. Values are matched and kept
// without trimming.
TEST(ParseRole, FollowsTheReadingRules) {
    struct Case {
        std::string text;
        std::optional<Role> expected;
    } cases[] = {
        {R"({"mode":"standalone"})", Role::standalone()},
        {R"({"mode":"remote","url":"http://10.0.0.5:8787/"})", Role::remote("http://10.0.0.5:8787/")},
        {" {\n  \"mode\": \"remote\",\n  \"url\": \" x \"\n} \n", Role::remote(" x ")},
        {R"({"mode":"remote","url":""})", Role::remote("")},
        {R"({"url":"y","extra":[1,{"mode":2}],"mode":"standalone"})", Role::standalone()},
        {R"({"mode":"standalone","url":5})", Role::standalone()},
        {R"({"mode":"standalone","url":"a","url":"b"})", Role::standalone()},
        {R"({"mode":"remote","url":"a","nested":{"mode":"x","url":1}})", Role::remote("a")},
        {"", std::nullopt},
        {"\xEF\xBB\xBF{\"mode\":\"standalone\"}", std::nullopt},
        {R"({"mode":"Standalone"})", std::nullopt},
        {R"({"mode":" standalone"})", std::nullopt},
        {R"({"mode":"remote"})", std::nullopt},
        {R"({"mode":"remote","url":5})", std::nullopt},
        {R"({"mode":"remote","url":null})", std::nullopt},
        {R"({"mode":"standalone","mode":"standalone"})", std::nullopt},
        {R"({"mode":"remote","url":"a","url":"b"})", std::nullopt},
        {R"({"mode":"standalone"} x)", std::nullopt},
        {R"({"mode":"standalone"}{})", std::nullopt},
        {R"(["standalone"])", std::nullopt},
        {R"({"mode":null})", std::nullopt},
        {R"({"url":"a"})", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_role(c.text), c.expected) << c.text;
}

// Each test gets a new, empty folder, so no shop.json carries over from one test to the next.
class DataFolder : public ::testing::Test {
  protected:
    fs::path dir = [] {
        // mkdtemp writes the chosen name over the six X's, so it needs a string it may change. The
        // path is copied from it before the string goes.
        std::string pattern = (fs::temp_directory_path() / "tarvenel-unit-XXXXXX").string();
        return fs::path(::mkdtemp(pattern.data()));
    }();
    ~DataFolder() override { fs::remove_all(dir); }
};

// Goes through the states in turn: no file, a folder by that name, a good file, and one cut off in
// the middle. Only the good one gives a remote role.
TEST_F(DataFolder, LoadRoleFallsBackToStandaloneWithoutTouchingTheFile) {
    EXPECT_EQ(load_role(dir), Role::standalone());
    fs::create_directory(dir / "shop.json");
    EXPECT_EQ(load_role(dir), Role::standalone());
    // The folder must go first, or the stream below could not create a file of the same name.
    fs::remove(dir / "shop.json");
    std::ofstream(dir / "shop.json") << "{\n  \"mode\": \"remote\",\n  \"url\": \"http://shop:8787\"\n}";
    EXPECT_EQ(load_role(dir), Role::remote("http://shop:8787"));
    std::ofstream(dir / "shop.json") << "{\"mode\":";
    EXPECT_EQ(load_role(dir), Role::standalone());
    // The broken text `{"mode":` is 8 bytes long. The same size after loading shows that the file
    // was neither repaired nor replaced.
    EXPECT_EQ(fs::file_size(dir / "shop.json"), 8u);
}

// A malformed shop.json keeps the standalone role, but says what is wrong with it; a missing one
// is no fault.
TEST_F(DataFolder, ReadRoleNamesTheFaultOfAMalformedFile) {
    // No fault is expected both for a missing file and for a good one; the role is standalone in
    // every case.
    const struct {
        std::optional<std::string> text;  // none: no file
        std::optional<std::string> fault;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {R"({"mode":"standalone"})", std::nullopt},
        {R"({"mode":)", "it is not well-formed JSON"},
        {R"(["remote"])", "it is not a JSON object"},
        {R"({"url":"http://shop:8787"})", "it has no \"mode\""},
        {R"({"mode":"remote","mode":"remote","url":"u"})", "it gives \"mode\" twice"},
        {R"({"mode":1})", "its \"mode\" is not a text"},
        {R"({"mode":"Remote","url":"u"})", "its \"mode\" is neither \"standalone\" nor \"remote\""},
        {R"({"mode":"remote"})", "its remote role has no single \"url\" text"},
        {"\xEF\xBB\xBF{\"mode\":\"standalone\"}", "it starts with a byte-order mark"},
    };
    for (const auto& c : cases) {
        // Takes away the file of the case before, so that a case without text really finds none.
        // Removing a missing file is not an error.
        fs::remove(dir / "shop.json");
        if (c.text) std::ofstream(dir / "shop.json") << *c.text;
        const RoleReading reading = read_role(dir);
        EXPECT_EQ(reading.role, Role::standalone()) << c.text.value_or("(none)");
        EXPECT_EQ(reading.fault, c.fault) << c.text.value_or("(none)");
    }
}

// The address comes back exactly as given, with its blanks and slash, and the data folder is not
// even created.
TEST_F(DataFolder, RemoteRoleStartsNothing) {
    auto folder = dir / "never-made";
    auto connection = start_shop(folder, Role::remote(" http://10.1.1.1:8787/ "));
    EXPECT_EQ(connection.url, " http://10.1.1.1:8787/ ");
    EXPECT_FALSE(connection.standalone);
    EXPECT_EQ(connection.error, std::nullopt);
    EXPECT_FALSE(fs::exists(folder));
}

// The value is compared as it stands: an empty one, or a zero with a blank in front, still
// announces the shop.
TEST(AnnounceFromEnv, OnlyZeroKeepsTheShopOffTheNetwork) {
    const struct {
        std::optional<std::string> value;
        bool announce;
    } cases[] = {{std::nullopt, true}, {"0", false}, {"1", true}, {"", true}, {" 0", true}};
    for (const auto& c : cases) {
        EnvVar var("TARVENEL_ANNOUNCE", c.value);
        EXPECT_EQ(announce_from_env(), c.announce) << c.value.value_or("(unset)");
    }
}

// The override is used whole, without the identifier added; the other folders get it as their last
// part.
TEST(AppDataDir, OverrideThenTheUsersDataFolder) {
    const std::string id(APP_IDENTIFIER);
    {
        EnvVar o("TARVENEL_DATA_DIR", "/srv/till two");
        EXPECT_EQ(app_data_dir(), fs::path("/srv/till two"));
    }
    // Stays unset to the end of the test, since an override from outside would hide everything
    // checked below.
    EnvVar o("TARVENEL_DATA_DIR", std::nullopt);
    EnvVar home("HOME", "/home/cashier");
    // For root the folder is a fixed one and both variables are passed over. The test ends here
    // then, because the expectations below hold for an ordinary user.
    if (::geteuid() == 0) {
        EnvVar x("XDG_DATA_HOME", "/home/cashier/.data");
        EXPECT_EQ(app_data_dir(), fs::path(ROOT_DATA_HOME) / id);
        return;
    }
    {
        EnvVar x("XDG_DATA_HOME", "/home/cashier/.data");
        EXPECT_EQ(app_data_dir(), fs::path("/home/cashier/.data") / id);
    }
    // A relative path is not accepted, so the folder falls back to the one under HOME.
    EnvVar x("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(app_data_dir(), fs::path("/home/cashier/.local/share") / id);
}

}  // namespace
}  // namespace tarvenel::till
