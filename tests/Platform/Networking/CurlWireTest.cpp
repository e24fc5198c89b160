#include "Platform/Networking/CurlURLSession.hpp"
#include "Platform/Networking/URLError.hpp"
#include "tests/Platform/Networking/Call.hpp"
#include "tools/scripted-server/ScriptedServer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <locale>
#include <optional>
#include <string>
#include <vector>

using namespace platform;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::Pair;

namespace
{

/// What the server received, without the line that names its port.
std::string sent(const ScriptedServer& server)
{
    const auto requests = server.requests();
    if (requests.size() != 1)
        return std::to_string(requests.size()) + " requests";
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
    std::string request = requests.front();
    const auto found = request.find(host);
    return found == std::string::npos ? "no host" : request.erase(found, host.size());
}

std::string sent(URLRequest request)
{
    ScriptedServer server(ScriptedServer::answering("HTTP/1.1 204 None\r\n\r\n"));
    CurlURLSession session;
    request.url = request.url.resolved(server.address("/p?q")).value();
    const auto completion = call(session, std::move(request));
    return completion.error ? errorOf(completion) : sent(server);
}

URLRequest plain(std::string method)
{
    return requestTo("https://host/", std::move(method));
}

/// Groups digits as a German or Indian user's locale would.
struct Grouping : std::numpunct<char>
{
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

}  // namespace

TEST(CurlWire, SendsTheRequestAndNothingOfItsOwn)
{
    struct Case
    {
        std::string method;
        std::optional<std::string> body;
        std::string expected;
    };
    const Case cases[] = {
        {"GET", {}, "GET /p?q HTTP/1.1\r\n\r\n"},
        {"DELETE", {}, "DELETE /p?q HTTP/1.1\r\n\r\n"},
        {"HEAD", {}, "HEAD /p?q HTTP/1.1\r\n\r\n"},
        {"QUERY", "q", "QUERY /p?q HTTP/1.1\r\nContent-Length: 1\r\n\r\nq"},
        {"POST", {}, "POST /p?q HTTP/1.1\r\nContent-Length: 0\r\n\r\n"},
        {"POST", "", "POST /p?q HTTP/1.1\r\nContent-Length: 0\r\n\r\n"},
        {"POST", "a=b", "POST /p?q HTTP/1.1\r\nContent-Length: 3\r\n\r\na=b"},
        {"PUT", {}, "PUT /p?q HTTP/1.1\r\nContent-Length: 0\r\n\r\n"},
        {"PATCH", "{}", "PATCH /p?q HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}"},
    };
    for (const Case& each : cases)
    {
        URLRequest request = plain(each.method);
        if (each.body)
            request.body = bytesOf(*each.body);
        EXPECT_EQ(sent(request), each.expected);
    }
}

TEST(CurlWire, SendsHeadersAsTheyStandEmptyOnesToo)
{
    URLRequest request = plain("POST");
    request.addHeader("Accept-Language", SecretString(""));
    request.addHeader("X-Blank", SecretString("  "));
    request.addHeader("Content-Type", SecretString("application/json"));
    request.addHeader("Accept", SecretString("application/jwt"));
    request.addHeader("X-Twice", SecretString("one; \"two\": three"));
    request.addHeader("X-Twice", SecretString("\xC3\xA9 "));
    request.addHeader("Authorization", SecretString("Bearer token"));

    EXPECT_EQ(sent(request),
              "POST /p?q HTTP/1.1\r\nAccept-Language:\r\nX-Blank:\r\n"
              "Content-Type: application/json\r\nAccept: application/jwt\r\n"
              "X-Twice: one; \"two\": three\r\nX-Twice: \xC3\xA9\r\n"
              "Authorization: Bearer token\r\nContent-Length: 0\r\n\r\n");
}

TEST(CurlWire, WritesNumbersWithoutTheLocale)
{
    const std::locale before =
        std::locale::global(std::locale(std::locale::classic(), new Grouping));
    URLRequest request = plain("POST");
    request.body = bytesOf(std::string(1234567, 'x'));
    const std::string bytes = sent(request);
    std::locale::global(before);

    EXPECT_THAT(bytes, HasSubstr("\r\nContent-Length: 1234567\r\n"));
    EXPECT_THAT(bytes, Not(HasSubstr("Expect")));
}

TEST(CurlWire, RefusesHeadersThatCouldMeanSomethingElseToTheServer)
{
    ScriptedServer server(ScriptedServer::answering(ScriptedServer::ok("")));
    CurlURLSession session;
    const std::pair<std::string, std::string> headers[] = {
        {"X", "a\rb"},
        {"X", "a\nb"},
        {"X", "a\r\nHost: other"},
        {"X", std::string("a\0b", 3)},
        {"X", "\tb"},
        {"X", "a\x7F"},
        {"Authorization", "Bearer secret\x1F"},
        {"", "a"},
        {"X Y", "a"},
        {"X:", "a"},
        {"X;", ""},
        {"X\r\nY", "a"},
        {"Content-Length", "5"},
        {"transfer-encoding", "chunked"},
        {"Host", "other"},
        {"Connection", "close"},
        {"Expect", "100-continue"},
    };
    for (const auto& [name, value] : headers)
    {
        URLRequest request = requestTo(server.address());
        request.addHeader(name, SecretString(value));
        const auto completion = call(session, request);
        ASSERT_EQ(errorOf(completion), "URLError.invalidHeader") << name;
        try
        {
            std::rethrow_exception(completion.error);
        }
        catch (const URLError& error)
        {
            EXPECT_EQ(error.header().size(), name.size());
            EXPECT_THAT(error.errorDescription(), Not(HasSubstr("secret")));
        }
    }
    for (const auto* method : {"", "GE T", "GET\r\n", "GET /other HTTP/1.1\r\n\r\nPOST"})
        EXPECT_EQ(errorOf(call(session, requestTo(server.address(), method))),
                  "URLError.invalidMethod");
    EXPECT_EQ(server.accepted(), 0);
}

TEST(CurlWire, SpeaksPlainHTTPToThisMachineAlone)
{
    CurlURLSession::Configuration configuration;
    ScriptedServer server(ScriptedServer::answering(ScriptedServer::ok("")));
    configuration.hostAddresses["example.net"] = "127.0.0.1:" + std::to_string(server.port());
    CurlURLSession session(configuration);
    for (const auto* address : {"http://example.net/", "http://127.0.0.1.example.net/",
                                "ftp://127.0.0.1/", "http://localhost@example.net/"})
        EXPECT_EQ(errorOf(call(session, requestTo(address))), "URLError.insecureURL") << address;
    EXPECT_EQ(server.accepted(), 0);

    const std::string port = std::to_string(server.port());
    EXPECT_EQ(errorOf(call(session, requestTo("http://localhost:" + port + "/"))), "");
    EXPECT_EQ(errorOf(call(session, requestTo("http://127.0.0.1:" + port + "/"))), "");
}

TEST(CurlWire, SendsNoCredentialOfTheAddressAndNoCookie)
{
    ScriptedServer server(ScriptedServer::answering(
        "HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"x\"\r\nSet-Cookie: track=1; Path=/\r\n"
        "Content-Length: 0\r\n\r\n"));
    CurlURLSession session;
    const std::string address =
        "http://name:word@127.0.0.1:" + std::to_string(server.port()) + "/v2";
    for (int round = 1; round <= 2; ++round)
        EXPECT_EQ(httpStatusCode(*call(session, requestTo(address)).response), 401);

    EXPECT_EQ(server.requests().size(), 2U);
    for (const std::string& request : server.requests())
    {
        EXPECT_THAT(request, Not(HasSubstr("Authorization")));
        EXPECT_THAT(request, Not(HasSubstr("Cookie")));
    }
}

TEST(CurlWire, HandsOnStatusHeadersAndBody)
{
    ScriptedServer server(ScriptedServer::answering(
        "HTTP/1.1 103 Early Hints\r\nLink: no\r\n\r\nHTTP/1.1 301 Moved\r\nLocation: /other\r\n"
        "Empty:\r\nX:  a: b \r\nTransfer-Encoding: chunked\r\n\r\n"
        "3\r\nabc\r\n2\r\nde\r\n0\r\nTrailer: no\r\n\r\n"));
    CurlURLSession session;

    Call transfer(session, requestTo(server.address()));
    const auto completion = transfer.wait();

    ASSERT_EQ(errorOf(completion), "");
    EXPECT_EQ(completion.response->url.string(), server.address());
    EXPECT_EQ(httpStatusCode(*completion.response), 301);
    EXPECT_THAT(completion.response->headers.all(),
                ElementsAre(Pair("Location", "/other"), Pair("Empty", ""), Pair("X", "a: b"),
                            Pair("Transfer-Encoding", "chunked")));
    EXPECT_EQ(textOf(*completion.body), "abcde");
    EXPECT_EQ(transfer.task->countOfBytesReceived(), 5);
    EXPECT_EQ(transfer.task->countOfBytesExpectedToReceive(), -1);
    EXPECT_EQ(transfer.task->progress().totalUnitCount(), -1);
    EXPECT_EQ(server.requests().size(), 1U);
}

TEST(CurlWire, CountsTheBytesOfBothBodies)
{
    ScriptedServer server(ScriptedServer::answering(ScriptedServer::ok(std::string(5000, 'r'))));
    CurlURLSession session;
    for (const std::size_t size : {std::size_t{0}, std::size_t{10}, std::size_t{3} << 20})
    {
        URLRequest request = requestTo(server.address(), "POST");
        request.body = bytesOf(std::string(size, 's'));
        Call transfer(session, request);
        std::vector<std::int64_t> completed;
        const auto subscription = transfer.task->progress().observe(
            [&completed](std::int64_t, std::int64_t count) { completed.push_back(count); });
        EXPECT_EQ(textOf(*transfer.wait().body).size(), 5000U);

        const auto whole = static_cast<std::int64_t>(size);
        EXPECT_EQ(transfer.task->countOfBytesExpectedToSend(), whole);
        EXPECT_EQ(transfer.task->countOfBytesSent(), whole);
        EXPECT_EQ(transfer.task->countOfBytesExpectedToReceive(), 5000);
        EXPECT_EQ(transfer.task->countOfBytesReceived(), 5000);
        EXPECT_EQ(transfer.task->progress().totalUnitCount(), whole + 5000);
        EXPECT_EQ(completed.back(), whole + 5000);
        EXPECT_TRUE(std::ranges::is_sorted(completed));
    }
}
