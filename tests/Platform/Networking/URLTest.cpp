#include "Platform/Networking/URL.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using platform::URL;

namespace
{

std::optional<std::string> resolved(std::string_view base, std::string_view relative)
{
    const auto url = URL::resolve(base, relative);
    return url ? std::optional(url->string()) : std::nullopt;
}

}  // namespace

TEST(URL, ResolvesAReferenceAgainstABase)
{
    struct Case
    {
        std::string_view base;
        std::string_view relative;
        std::string_view expected;
    };
    const Case cases[] = {
        {"https://api.example.net", "/v2/auth", "https://api.example.net/v2/auth"},
        {"https://api.example.net/base/deep", "/v2/auth", "https://api.example.net/v2/auth"},
        {"https://api.example.net:8443/x?y=z#f", "/v2", "https://api.example.net:8443/v2"},
        {"https://api.example.net/a/b", "c", "https://api.example.net/a/c"},
        {"https://api.example.net/", "/v2/../auth", "https://api.example.net/auth"},
        {"https://api.example.net/", "/v 2/\xC3\xA9", "https://api.example.net/v%202/%c3%a9"},
        {"https://[::1]:8443/", "/v2", "https://[::1]:8443/v2"},
        {"https://api.example.net/", "https://other.example.net/x", "https://other.example.net/x"},
        {"https://name:word@api.example.net/", "/v2", "https://name:word@api.example.net/v2"},
    };
    for (const Case& each : cases)
        EXPECT_EQ(resolved(each.base, each.relative), each.expected) << each.base;
}

TEST(URL, RefusesWhatNamesNoHost)
{
    const std::string_view bases[] = {"",
                                      "about:blank",
                                      "/v2/account",
                                      "https://",
                                      "file:///etc/passwd",
                                      "https://user:word@/",
                                      "https://host:-80/",
                                      "https://ho st/",
                                      "https://ho%00st/",
                                      "https://[0::0::0]",
                                      "https://ex\xC3\xA4mple.net/",
                                      "https://ex%C3%A4mple.net/",
                                      "https://host/\n",
                                      std::string_view("https://host/\0x", 15)};
    for (const std::string_view base : bases)
        EXPECT_EQ(resolved(base, "/v2"), std::nullopt) << base;
    EXPECT_EQ(resolved("https://ex\xC3\xA4mple.net/", "https://host/"), std::nullopt);
    EXPECT_EQ(resolved("https://host/", std::string_view("/v2\0x", 5)), std::nullopt);
    EXPECT_EQ(resolved("https://host/", "/v2\r\nHost: other"), std::nullopt);
}

TEST(URL, ReadsItsOwnSpellingAsTheSameAddress)
{
    const auto url = URL::parse("http://192.0x00A80001:8080/././a?b#c").value();
    const auto again = URL::parse(url.string()).value();

    EXPECT_EQ(url.string(), "http://192.168.0.1:8080/a?b#c");
    EXPECT_EQ(url, again);
    EXPECT_EQ(again.scheme(), "http");
    EXPECT_EQ(again.host(), "192.168.0.1");
    EXPECT_EQ(again.port(), 8080);
    EXPECT_EQ(again.path(), "/a");
    EXPECT_EQ(URL::parse("https://host")->port(), 443);
    EXPECT_NE(url, URL::parse("http://192.168.0.1:8080/a?b#d"));
}

TEST(URL, KnowsThisMachineByItsSpellingAlone)
{
    for (const auto* address :
         {"http://127.0.0.1/", "http://127.255.0.1", "http://127.1", "http://127%2E1/",
          "http://0x7f000001/", "http://[::1]:80/", "http://localhost/", "http://LocalHost:81/"})
        EXPECT_TRUE(URL::parse(address)->isLoopback()) << address;
    for (const auto* address :
         {"http://127.0.0.1.example.net/", "http://localhost.example.net/", "http://localhost./",
          "http://[::2]/", "http://[::ffff:127.0.0.1]/", "http://128.0.0.1/", "http://0.0.0.0/",
          "http://127.0.0.1@example.net/"})
        EXPECT_FALSE(URL::parse(address)->isLoopback()) << address;
}
