#include "config/ssh_config.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_home.h"

using namespace wrenfield;
using wrenfield::testing::TemporaryHome;

namespace {

class SshConfigTest : public ::testing::Test {
  protected:
    // Writes ~/.ssh/config and reads it back through the public entry point.
    std::vector<SshConfigHost> load(std::string_view text) {
        home.write(".ssh/config", text);
        return load_ssh_config();
    }

    std::vector<std::string> names(const std::vector<SshConfigHost>& hosts) {
        std::vector<std::string> result;
        for (const SshConfigHost& host : hosts)
            result.push_back(host.name);
        return result;
    }

    TemporaryHome home;
};

using Names = std::vector<std::string>;

TEST_F(SshConfigTest, HostLineStartsOneEntryPerWordSharingTheBlockSettings) {
    const auto hosts = load("Host web db\n  HostName srv1\n  HostName srv2\n");
    ASSERT_EQ(names(hosts), (Names{"web", "db"}));
    EXPECT_EQ(hosts[0].hostname, "srv1");
    EXPECT_EQ(hosts[1].hostname, "srv1");
}

TEST_F(SshConfigTest, PatternBlocksAreDroppedAndTheirSettingsApplyToNothing) {
    const auto hosts = load("User early\nHost *\n User star\nHost web !bad we?b\nHost db\n");
    ASSERT_EQ(names(hosts), (Names{"web", "!bad", "db"}));
    EXPECT_EQ(hosts[0].user, std::nullopt);
}

TEST_F(SshConfigTest, RepeatedNameIsDroppedWholeIgnoringAsciiCase) {
    const auto hosts = load("Host web\n User a\nHost WEB\n User b\n Port 22\n");
    ASSERT_EQ(names(hosts), (Names{"web"}));
    EXPECT_EQ(hosts[0].user, "a");
    EXPECT_EQ(hosts[0].port, std::nullopt);
}

TEST_F(SshConfigTest, PortAcceptsOnlyUnsigned16BitDecimal) {
    auto port_of = [&](std::string_view lines) {
        return load("Host a\n" + std::string(lines))[0].port;
    };
    EXPECT_EQ(port_of("Port abc\nPort 2222\n"), 2222);
    EXPECT_EQ(port_of("Port 0\n"), 0);
    EXPECT_EQ(port_of("Port +0022\n"), 22);
    EXPECT_EQ(port_of("Port 65535\n"), 65535);
    EXPECT_EQ(port_of("Port 000000000000000080\n"), 80);
    EXPECT_EQ(port_of("Port 65536\n"), std::nullopt);
    EXPECT_EQ(port_of("Port 99999999999999999999\n"), std::nullopt);
    EXPECT_EQ(port_of("Port -1\n"), std::nullopt);
    EXPECT_EQ(port_of("Port +\n"), std::nullopt);
    EXPECT_EQ(port_of("Port \"\"\n"), std::nullopt);
    EXPECT_EQ(port_of("Port 22 # remark\n"), std::nullopt);
}

TEST_F(SshConfigTest, KeywordsAndSeparators) {
    const auto hosts = load(
        "HOST a\n"
        "hostname=h # not a comment\n"
        "  USER \t = \t u  \r\n"
        "Port==22\n"
        "=User x\n"
        "# Port 1\n"
        "Identityfile\n"
        "Host\n"
        "Match all\n"
        "User later\n");
    ASSERT_EQ(names(hosts), (Names{"a"}));
    EXPECT_EQ(hosts[0].hostname, "h # not a comment");
    EXPECT_EQ(hosts[0].user, "u");
    // "==" leaves "=22", which is no port.
    EXPECT_EQ(hosts[0].port, std::nullopt);
    EXPECT_EQ(hosts[0].identity_file, std::nullopt);
}

TEST_F(SshConfigTest, KeywordsLowerCaseByUnicodeButOnlyAsciiResultsMatch) {
    // U+0130 lower-cases to "i" plus a combining dot, so this is not IdentitiesOnly.
    // U+00A0 and U+3000 are white space and separate keyword from value.
    const auto hosts = load(
        "Host a\n"
        "\u0130dentitiesOnly yes\n"
        "\u212Aeepalive yes\n"
        "User\u00a0u\n"
        "HostName\u3000h\n");
    ASSERT_EQ(names(hosts), (Names{"a"}));
    EXPECT_EQ(hosts[0].identities_only, std::nullopt);
    EXPECT_EQ(hosts[0].user, "u");
    EXPECT_EQ(hosts[0].hostname, "h");
}

TEST_F(SshConfigTest, ByteOrderMarkJoinsTheFirstKeyword) {
    EXPECT_TRUE(load("\ufeffHost a\n").empty());
    EXPECT_EQ(names(load("\ufeffHost a\nHost b\n")), (Names{"b"}));
}

TEST_F(SshConfigTest, FileThatIsNotUtf8ContributesNothing) {
    EXPECT_TRUE(load("Host a\nUser caf\xe9\n").empty());
}

TEST_F(SshConfigTest, IdentitiesOnlyIsTrueOnlyForYes) {
    const auto hosts = load(
        "Host a\nIdentitiesOnly YES\nHost b\nIdentitiesOnly no\nHost c\nIdentitiesOnly true\n"
        "Host d\nIdentitiesOnly 'yes'\nHost e\n");
    ASSERT_EQ(hosts.size(), 5u);
    EXPECT_EQ(hosts[0].identities_only, true);
    EXPECT_EQ(hosts[1].identities_only, false);
    EXPECT_EQ(hosts[2].identities_only, false);
    EXPECT_EQ(hosts[3].identities_only, true);
    EXPECT_EQ(hosts[4].identities_only, std::nullopt);
}

TEST_F(SshConfigTest, ValuesAreUnquotedAndIdentityFilesExpanded) {
    const auto hosts = load(
        "Host a\n User 'me'\n HostName \"\"\n IdentityFile \"~/.ssh/id_work\"\n"
        "Host \"\"\n User nobody\n");
    ASSERT_EQ(names(hosts), (Names{"a"}));
    EXPECT_EQ(hosts[0].user, "me");
    EXPECT_EQ(hosts[0].hostname, "");
    EXPECT_EQ(hosts[0].identity_file, (home.path() / ".ssh/id_work").string());
}

TEST(SshConfigJson, KeysInOrderWithNullsForAbsentFields) {
    SshConfigHost host;
    host.name = "web";
    host.hostname = "";
    host.port = 22;
    host.identities_only = false;
    EXPECT_EQ(to_json(host).dump(),
              R"({"name":"web","hostname":"","user":null,"port":22,"identity_file":null,)"
              R"("identities_only":false})");
    host.user = "a\"\u00e9";
    EXPECT_EQ(to_json(host)["user"].dump(), "\"a\\\"\u00e9\"");
}

TEST(SshConfigWords, SplitWordsHonoursQuotesWithoutEscapes) {
    EXPECT_EQ(split_words(" a  b\u2003c "), (Names{"a", "b", "c"}));
    EXPECT_EQ(split_words("\"two words\" x'y z'w"), (Names{"two words", "xy zw"}));
    EXPECT_EQ(split_words("'it\"s' \"a\\\" b"), (Names{"it\"s", "a\\", "b"}));
    EXPECT_EQ(split_words("\"\" ''"), Names{});
    EXPECT_EQ(split_words("'open ended"), (Names{"open ended"}));
}

TEST(SshConfigWords, UnquoteValueStripsOneMatchingPair) {
    EXPECT_EQ(unquote_value("  \" x \"  "), " x ");
    EXPECT_EQ(unquote_value("'x\""), "'x\"");
    EXPECT_EQ(unquote_value("\""), "\"");
    EXPECT_EQ(unquote_value("''"), "");
    EXPECT_EQ(unquote_value("\u00a0plain\u2028"), "plain");
}

TEST(SshConfigWords, ExpandHomePath) {
    EXPECT_EQ(expand_home_path("~", "/home/u"), "/home/u");
    EXPECT_EQ(expand_home_path("~/.ssh/k", "/home/u"), "/home/u/.ssh/k");
    EXPECT_EQ(expand_home_path("~/.ssh/k", "/home/u/"), "/home/u/.ssh/k");
    EXPECT_EQ(expand_home_path("'~/k'", "/home/u"), "/home/u/k");
    EXPECT_EQ(expand_home_path("~//etc/k", "/home/u"), "/etc/k");
    EXPECT_EQ(expand_home_path("~/k", ""), "k");
    EXPECT_EQ(expand_home_path("~other/k", "/home/u"), "~other/k");
    EXPECT_EQ(expand_home_path("k", "/home/u"), "k");
}

TEST_F(SshConfigTest, IncludedEntriesComeFirstAndTheOpenBlockStaysOpen) {
    home.write(".ssh/extra", "Host inc\n User i\nHost web\n User from-include\n");
    const auto hosts = load("Host web\nInclude extra\nUser after\nHost other\nInclude extra\n");
    ASSERT_EQ(names(hosts), (Names{"inc", "web", "other"}));
    EXPECT_EQ(hosts[1].user, "from-include");
}

TEST_F(SshConfigTest, IncludedFileCannotReachTheIncludersBlock) {
    home.write(".ssh/extra", "User leaked\n");
    const auto hosts = load("Host web\nInclude ~/.ssh/extra\n");
    ASSERT_EQ(names(hosts), (Names{"web"}));
    EXPECT_EQ(hosts[0].user, std::nullopt);
}

TEST_F(SshConfigTest, IncludeDirectoryReadsRegularFilesInNameOrder) {
    home.write(".ssh/conf.d/b", "Host b\n");
    home.write(".ssh/conf.d/.hidden", "Host hidden\n");
    home.write(".ssh/conf.d/a", "Host a\n");
    home.write(".ssh/conf.d/sub/c", "Host c\n");
    home.write(".ssh/conf.d/bad", "Host bad\xff\n");
    std::filesystem::create_symlink(home.path() / "nowhere", home.path() / ".ssh/conf.d/dangling");
    std::filesystem::create_symlink(home.path() / "linked", home.path() / ".ssh/conf.d/link");
    home.write("linked", "Host linked\n");
    const auto hosts = load("Include conf.d/* missing conf.d/b*\nHost last\n");
    EXPECT_EQ(names(hosts), (Names{"hidden", "a", "b", "linked", "last"}));
}

TEST_F(SshConfigTest, AbsoluteIncludeAndLiteralStarNames) {
    home.write("elsewhere/x", "Host abs\n");
    home.write(".ssh/lit*", "Host literal\n");
    const std::string absolute = (home.path() / "elsewhere/x").string();
    EXPECT_EQ(names(load("Include " + absolute + " lit*\n")), (Names{"abs", "literal"}));
}

TEST_F(SshConfigTest, SelfIncludeEndsAndContributesOnlyOnce) {
    // "*" in the top-level file names the configuration file itself.
    home.write(".ssh/id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
    home.write(".ssh/other", "Host other\nInclude config other\n");
    const auto hosts = load("Host top\nInclude *\n");
    EXPECT_EQ(names(hosts), (Names{"other", "top"}));
}

TEST_F(SshConfigTest, MutualIncludesAndDeepChainsEnd) {
    home.write(".ssh/a", "Host a\nInclude b\n");
    home.write(".ssh/b", "Host b\nInclude a\n");
    // Each included list comes before the includer's still-open block.
    EXPECT_EQ(names(load("Include a\n")), (Names{"b", "a"}));

    // A chain of distinct files deeper than the bound: the far end contributes nothing,
    // but everything nearer the top is kept.
    for (int level = 0; level < 40; ++level) {
        home.write(".ssh/chain" + std::to_string(level), "Host level" + std::to_string(level) +
                                                             "\nInclude chain" +
                                                             std::to_string(level + 1) + "\n");
    }
    const auto hosts = load("Include chain0\n");
    ASSERT_FALSE(hosts.empty());
    EXPECT_LT(hosts.size(), 40u);
    EXPECT_EQ(hosts.back().name, "level0");
}

// Every file of ~/.ssh includes every other: each order of the chain would be a different
// path through the same files, far too many to read each one (this test would not end).
TEST_F(SshConfigTest, FilesThatAllIncludeEachOtherEndQuicklyWithEveryHostOnce) {
    for (int index = 1; index <= 12; ++index) {
        const std::string number = std::to_string(index);
        home.write(".ssh/f" + number, "Host f" + number + "\n User u" + number + "\nInclude *\n");
    }
    const auto hosts = load("Include *\n");
    // The first file read reaches all the others, the deepest of them first.
    EXPECT_EQ(names(hosts),
              (Names{"f9", "f8", "f7", "f6", "f5", "f4", "f3", "f2", "f12", "f11", "f10", "f1"}));
    for (const SshConfigHost& host : hosts)
        EXPECT_EQ(host.user, "u" + host.name.substr(1));
}

// A file first met deep in a chain, where the depth bound cuts off what it includes, and then
// again near the top gives there what it reaches from the top.
TEST_F(SshConfigTest, FileMetAgainHigherUpReachesFurther) {
    for (int level = 0; level < 30; ++level) {
        home.write(".ssh/chain" + std::to_string(level), "Host level" + std::to_string(level) +
                                                             "\nInclude chain" +
                                                             std::to_string(level + 1) + "\n");
    }
    const auto hosts = load("Include chain0\nInclude chain10\n");
    Names expected;
    for (int level = 14; level >= 0; --level)
        expected.push_back("level" + std::to_string(level));
    for (int level = 24; level >= 15; --level)
        expected.push_back("level" + std::to_string(level));
    EXPECT_EQ(names(hosts), expected);
}

TEST_F(SshConfigTest, ParseWithoutParentDirectoryResolvesIncludesAgainstHome) {
    home.write("inc", "Host from-home\n");
    home.write("work/inc", "Host from-working-directory\n");
    home.write("work/top", "Include inc\n");
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(home.path() / "work");
    const auto hosts = parse_ssh_config_file("top", home.path().string());
    std::filesystem::current_path(saved);
    EXPECT_EQ(names(hosts), (Names{"from-home"}));
}

TEST_F(SshConfigTest, FindConfigHostByNameThenHostName) {
    load("Host web\n HostName Srv\nHost other\nHost db\n HostName srv\nHost \u00e9\n");
    EXPECT_EQ(find_config_host("WEB")->name, "web");
    EXPECT_EQ(find_config_host("SRV")->name, "web");
    EXPECT_EQ(find_config_host("\u00e9")->name, "\u00e9");
    EXPECT_EQ(find_config_host("\u00c9"), std::nullopt);
    EXPECT_EQ(find_config_host("other")->name, "other");
    EXPECT_EQ(find_config_host("we"), std::nullopt);
    EXPECT_EQ(find_config_host(""), std::nullopt);
}

TEST_F(SshConfigTest, UnsetOrInvalidHomeGivesNothing) {
    home.write(".ssh/config", "Host web\n");
    unsetenv("HOME");
    EXPECT_TRUE(load_ssh_config().empty());
    EXPECT_EQ(find_config_host("web"), std::nullopt);
    setenv("HOME", "/tmp/\xff", 1);
    EXPECT_TRUE(load_ssh_config().empty());
}

}  // namespace
