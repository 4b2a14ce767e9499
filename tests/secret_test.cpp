/*
 * Runs passwords through protectSecret and unprotectSecret against a key file in a temporary
 * folder. XDG_CONFIG_HOME decides where that key file lies, so the fixture points it into the
 * folder before each test, and some tests point it elsewhere to lose the key or make it impossible
 * to create. Protecting creates the key when there is none; unprotecting only reads it, and gives
 * no value when the text cannot be decrypted.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/secret.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

class SecretTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = makeTempDir("secret");
        ASSERT_FALSE(dir.empty());
        useConfig(dir / "config");
    }
    void TearDown() override {
        unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(dir);
    }
    void useConfig(const fs::path& config) { setenv("XDG_CONFIG_HOME", config.c_str(), 1); }
    // Stays at the place SetUp chose, even after a test has moved the configuration elsewhere with
    // useConfig.
    fs::path keyFile() const { return dir / "config" / "quillomat" / "secret.key"; }

    fs::path dir;
};

TEST_F(SecretTest, AProtectedPasswordIsMarkedNulFreeAndDecryptsBack) {
    // The text has nine characters, so a length of 10 also takes in the literal's closing NUL. The
    // password thus holds a NUL itself, which must come back from decryption but must not show in
    // the stored form.
    const std::string clear = std::string("p\xe4ss w:rd", 10);
    std::optional<std::string> stored = protectSecret(clear);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(isProtectedSecret(*stored));
    EXPECT_EQ(stored->rfind("{sb1}", 0), 0u);
    EXPECT_EQ(stored->find('\0'), std::string::npos);
    EXPECT_EQ(stored->find("ss w"), std::string::npos);
    EXPECT_EQ(unprotectSecret(*stored), clear);
    EXPECT_NE(protectSecret(clear), stored) << "every value gets its own nonce";
    EXPECT_EQ(unprotectSecret(*protectSecret("")), "");
}

TEST_F(SecretTest, TheKeyFileIsCreatedPrivateWhenFirstNeeded) {
    EXPECT_EQ(secretKeyPath(), keyFile().string());
    EXPECT_FALSE(unprotectSecret("{sb1}AAAA"));
    EXPECT_FALSE(fs::exists(keyFile())) << "reading never creates a key";

    ASSERT_TRUE(protectSecret("x"));
    struct stat info {};
    ASSERT_EQ(stat(keyFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 32);
    ASSERT_EQ(stat(keyFile().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(SecretTest, AValueWithoutTheMarkingIsClearText) {
    for (const char* clear : {"secret", "", "sb1}x", " {sb1}"}) {
        SCOPED_TRACE(clear);
        EXPECT_FALSE(isProtectedSecret(clear));
        EXPECT_EQ(unprotectSecret(clear), clear);
    }
}

TEST_F(SecretTest, AValueThatCannotBeDecryptedGivesNone) {
    std::string stored = *protectSecret("secret");
    std::string tampered = stored;
    // Puts in A, or B where an A already stands, so the character is sure to differ.
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
    for (const std::string& bad :
         {tampered, std::string("{sb1}"), std::string("{sb1}!!not base64!!"),
          std::string("{sb1}AAAA"), stored.substr(0, 20)}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(unprotectSecret(bad));
    }
    // Nothing has been stored under this folder, so the key that protected the value is out of
    // reach.
    useConfig(dir / "other");
    EXPECT_FALSE(unprotectSecret(stored)) << "another key file";
}

TEST_F(SecretTest, AKeyFileThatIsNotAKeyIsNeitherUsedNorReplaced) {
    fs::create_directories(keyFile().parent_path());
    // Five bytes instead of the 32 of a key; the size check below shows that the file was left
    // alone.
    writeFile(keyFile(), "short");
    EXPECT_FALSE(protectSecret("x"));
    EXPECT_EQ(fs::file_size(keyFile()), 5u);

    // A regular file stands where the configuration folder should be, so no folder can be made
    // below it.
    writeFile(dir / "plainfile", "x");
    useConfig(dir / "plainfile");
    EXPECT_FALSE(protectSecret("x")) << "the configuration folder cannot be made";
}

TEST_F(SecretTest, ARelativeConfigHomeIsIgnoredForTheHomeFolder) {
    const char* oldHome = std::getenv("HOME");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv
    // changes HOME.
    std::string savedHome = oldHome != nullptr ? oldHome : "";
    setenv("HOME", dir.c_str(), 1);
    useConfig("relative/config");
    std::string path = secretKeyPath();
    setenv("HOME", savedHome.c_str(), 1);
    EXPECT_EQ(path, (dir / ".config" / "quillomat" / "secret.key").string());
}

} // namespace
