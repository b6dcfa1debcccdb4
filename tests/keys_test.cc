#include "config/keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "support/temp_home.h"

using namespace wrenfield;
using wrenfield::testing::TemporaryHome;

namespace {

using Keys = std::vector<std::string>;

constexpr std::string_view openssh_key =
    "-----BEGIN OPENSSH PRIVATE KEY-----\nb3Blbn==\n-----END OPENSSH PRIVATE KEY-----\n";

TEST(PrivateKeys, ScanKeepsPrivateKeyFilesAndSkipsTheKnownOthers) {
    TemporaryHome home;
    home.write(".ssh/id_ed25519", openssh_key);
    home.write(".ssh/id_ed25519.pub", "ssh-ed25519 AAAA PRIVATE KEY\n");
    home.write(".ssh/id_rsa", "-----BEGIN RSA PRIVATE KEY-----\n");
    home.write(".ssh/Zeta", openssh_key);
    home.write(".ssh/notes.txt", "nothing secret here\n");
    home.write(".ssh/binary", "PRIVATE KEY \xff\xfe");
    home.write(".ssh/lower", "private key\n");
    home.write(".ssh/id_old.old", openssh_key);
    home.write(".ssh/.hidden", openssh_key);
    home.write(".ssh/known_hosts2", openssh_key);
    home.write(".ssh/authorized_keys", openssh_key);
    home.write(".ssh/agent", openssh_key);
    home.write(".ssh/configured", openssh_key);  // only "config" itself is excluded
    home.write(".ssh/sub/id_nested", openssh_key);
    home.write("outside/real_key", openssh_key);
    std::filesystem::create_symlink(home.path() / "outside/real_key", home.path() / ".ssh/linked");
    std::filesystem::create_symlink(home.path() / "nowhere", home.path() / ".ssh/dangling");
    EXPECT_EQ(list_private_keys(), (Keys{"~/.ssh/Zeta", "~/.ssh/configured", "~/.ssh/id_ed25519",
                                         "~/.ssh/id_rsa", "~/.ssh/linked"}));
}

TEST(PrivateKeys, ConfiguredIdentityFilesAreShownHomeRelativeAndMerged) {
    TemporaryHome home;
    home.write(".ssh/id_work", openssh_key);
    const std::string home_text = home.path().string();
    home.write(".ssh/config",
               "Host a\n IdentityFile ~/.ssh/id_work\n"
               "Host b\n IdentityFile /etc/keys/shared\n"
               "Host c\n IdentityFile relative/key\n"
               "Host d\n IdentityFile " +
                   home_text +
                   "extra/k\n"  // shares only a text prefix with HOME
                   "Host *\n IdentityFile ~/.ssh/pattern_only\n"
                   "Host A\n IdentityFile ~/.ssh/repeated_name\n"
                   "Host e\n IdentityFile ~/.ssh/missing\n");
    EXPECT_EQ(list_private_keys(), (Keys{"/etc/keys/shared", home_text + "extra/k", "relative/key",
                                         "~/.ssh/id_work", "~/.ssh/missing"}));

    // A HOME with a trailing slash still turns configured paths back into "~/" form.
    setenv("HOME", (home_text + "/").c_str(), 1);
    const Keys with_slash = list_private_keys();
    EXPECT_NE(std::find(with_slash.begin(), with_slash.end(), "~/.ssh/missing"), with_slash.end());
}

TEST(PrivateKeys, UnsetHomeGivesAnEmptyList) {
    TemporaryHome home;
    home.write(".ssh/id_ed25519", openssh_key);
    unsetenv("HOME");
    EXPECT_EQ(list_private_keys(), Keys{});
}

}  // namespace
