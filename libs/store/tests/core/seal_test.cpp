// Sealing secrets under the key file: what opens, what does not, and a key file made once even
// when several callers need it at the same moment.

#include "core/seal.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "core/error.hpp"

namespace tarvenel::store {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh directory with a key path inside it but no key file; the first seal()
// makes the file.
class SealTest : public ::testing::Test {
  protected:
    fs::path dir;
    StoreConfig config;

    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the string must be writable and holds the
        // real path only after the call.
        std::string pattern = (fs::temp_directory_path() / "tarvenel-seal-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        config.seal_key_file = dir / SEAL_KEY_FILE_NAME;
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(SealTest, OnlyTheSameKeyAndOwnerOpenAnUntouchedValue) {
    const std::string plain = "gateway-k\xc3\xa9y";
    const std::string sealed = seal(config, "store-1", plain);
    ASSERT_TRUE(sealed.starts_with("v1:"));
    EXPECT_EQ(sealed.find("gateway"), std::string::npos);
    EXPECT_NE(seal(config, "store-1", plain), sealed) << "a fresh nonce every time";

    std::string flipped = sealed;
    // The first three characters are the prefix, so index 8 lies in the sealed part. Choosing
    // between A and B guarantees a change whatever letter was there.
    flipped[8] = flipped[8] == 'A' ? 'B' : 'A';
    // This config gets a key file of its own, so the "another key" case meets a wrong key and not
    // a missing one.
    StoreConfig elsewhere;
    elsewhere.seal_key_file = dir / "other.key";
    seal(elsewhere, "store-1", "x");  // makes another machine's key

    struct Case {
        const char* what;
        const StoreConfig* config;
        std::string aad;
        std::string value;
        std::optional<std::string> opened;
    };
    const Case cases[] = {
        {"as sealed", &config, "store-1", sealed, plain},
        {"another owner", &config, "store-2", sealed, std::nullopt},
        {"tampered", &config, "store-1", flipped, std::nullopt},
        {"cut short", &config, "store-1", sealed.substr(0, 20), std::nullopt},
        {"not sealed", &config, "store-1", "gateway-key", std::nullopt},
        {"no prefix", &config, "store-1", sealed.substr(3), std::nullopt},
        {"another key", &elsewhere, "store-1", sealed, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(unseal(*c.config, c.aad, c.value), c.opened) << c.what;

    // Comes last because the cases above need the key. Only sealing may make a key file: one made
    // while opening could never open older values.
    fs::remove(config.seal_key_file);
    EXPECT_EQ(unseal(config, "store-1", sealed), std::nullopt) << "no key file: nothing opens, nothing is made";
    EXPECT_FALSE(fs::exists(config.seal_key_file));
}

TEST_F(SealTest, TheKeyFileIsPrivateAndMadeOnceUnderARace) {
    // Sized before the threads start, so each writes its own element and needs no lock; i is
    // captured by value because the loop moves on.
    std::vector<std::string> sealed(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        threads.emplace_back([&, i] { sealed[i] = seal(config, "drive_credential", "secret-" + std::to_string(i)); });
    }
    for (auto& t : threads) t.join();
    // Had two threads kept different keys, the values sealed under the one not on disk would fail
    // to open here.
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        EXPECT_EQ(unseal(config, "drive_credential", sealed[i]), "secret-" + std::to_string(i)) << i;
    }
    struct stat st {};
    ASSERT_EQ(::stat(config.seal_key_file.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
}

TEST_F(SealTest, ALinkInPlaceOfTheKeyFileIsNotFollowed) {
    const fs::path target = dir / "elsewhere";
    // The target has the 32 bytes of a real key file, so the refusal is owed to the link and not
    // to a wrong length.
    std::ofstream(target) << std::string(32, 'k');
    fs::create_symlink(target, config.seal_key_file);
    // Sealing reports an unusable key file by throwing, while opening answers with no value, as it
    // does for a wrong key.
    EXPECT_THROW(seal(config, "store-1", "x"), ApiError);
    EXPECT_EQ(unseal(config, "store-1", "v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"), std::nullopt);
}

}  // namespace
}  // namespace tarvenel::store
