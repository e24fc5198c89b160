#include "tests/support/TemporaryFolder.hpp"
#include "tests/tools/fetch/FetchProgram.hpp"
#include "tools/scripted-server/TestCertificate.hpp"

#include <gmock/gmock.h>

namespace fetch
{
namespace
{

using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

TEST(Fetch, SavesADownloadWholeOrNotAtAll)
{
    const struct
    {
        const char* name;
        std::string answer;
        Arguments more;
        int exitCode;
        const char* said;
    } cases[] = {
        {"whole", answer("200 OK", "the new one"), {}, 0, "Saved 11 B to"},
        {"cut", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\nthe new", {}, 4, "broke off"},
        {"partial", answer("206 Partial Content", "the"), {}, 5, "status 206: \"the\""},
        {"elsewhere", answer("302 Found", ""), {}, 5, "Redirects are not followed"},
        {"too large", answer("200 OK", "the new one"), {"--body-limit", "10"}, 4, "--body-limit"},
        {"not HTTP", "220 mail.example.org\r\n\r\n", {}, 4, "not valid HTTP"},
    };
    for (const auto& [name, answer, more, exitCode, said] : cases)
    {
        SCOPED_TRACE(name);
        const TemporaryFolder folder;
        folder.write("kept", "the old one");
        std::filesystem::permissions(folder.path() / "kept", std::filesystem::perms(0640));
        std::filesystem::create_symlink("kept", folder.path() / "link");
        const ScriptedServer server(
            [&](ScriptedServer::Connection& connection)
            {
                connection.readRequest();
                connection.send(answer);
            });
        Arguments arguments{"get", server.address(), "--output", folder.path() / "link"};
        arguments.insert(arguments.end(), more.begin(), more.end());

        const auto ended = run(arguments);

        EXPECT_EQ(ended.exitCode, exitCode) << ended.errors;
        EXPECT_THAT(ended.errors, HasSubstr(said));
        EXPECT_EQ(contentOf(folder.path() / "kept"), exitCode == 0 ? "the new one" : "the old one");
        EXPECT_EQ(namesIn(folder.path()), "kept link");
        EXPECT_TRUE(std::filesystem::is_symlink(folder.path() / "link"));
        EXPECT_EQ(std::filesystem::status(folder.path() / "kept").permissions(),
                  std::filesystem::perms(0640));
    }
}

TEST(Fetch, TellsOfAPlaceThatTakesNoOutput)
{
    const TemporaryFolder folder;
    folder.write("kept", "old");
    const ScriptedServer server(
        ScriptedServer::answering(ScriptedServer::ok(std::string(100'000, 'x'))));
    const auto file = (folder.path() / "kept").string();
    const auto missing = (folder.path() / "none" / "file").string();
    const struct
    {
        const char* script;
        Arguments output;
        bool asked;
    } cases[] = {
        {"exec \"$@\"", {"--output", missing}, false},
        {"exec \"$@\"", {"--output", folder.path()}, false},
        {"exec \"$@\"", {"--output", "/dev/full"}, true},
        {"ulimit -f 8; exec \"$@\"", {"--output", file}, true},
        {"exec \"$@\" >/dev/full", {}, true},
        {"exec \"$@\" >/dev/full", {"--json"}, true},
        {"exec \"$@\" >&-", {}, true},
        {"exec 3>&1; { \"$@\"; echo $? >&3; } | true; exit 1", {}, true},
    };
    for (const auto& [script, output, asked] : cases)
    {
        SCOPED_TRACE(std::string(script) + testing::PrintToString(output));
        const auto before = server.requests().size();
        Arguments arguments{"get", server.address()};
        arguments.insert(arguments.end(), output.begin(), output.end());

        const auto ended = runInShell(script, arguments);

        EXPECT_EQ(ended.exitCode, 1) << ended.errors;
        EXPECT_THAT(ended.errors, HasSubstr("could not be written"));
        EXPECT_EQ(server.requests().size() - before, asked ? 1U : 0U);
        EXPECT_EQ(namesIn(folder.path()), "kept");
        EXPECT_EQ(contentOf(file), "old");
    }
}

TEST(Fetch, TriesAgainWhatABusyServerDidNotTake)
{
    const auto busy = answer("503 Service Unavailable", "busy");
    const auto taken = answer("201 Created", "taken");
    const struct
    {
        std::vector<std::string> answers;
        const char* retries;
        int exitCode;
        std::size_t attempts;
        bool fileStays;
    } cases[] = {
        {{busy, answer("429 Too Many Requests", ""), taken}, "3", 0, 3, false},
        {{busy, busy, taken}, "1", 5, 2, true},
        {{busy, taken}, "0", 5, 1, true},
        {{answer("500 Internal Server Error", ""), taken}, "3", 5, 1, true},
    };
    for (const auto& [answers, retries, exitCode, attempts, fileStays] : cases)
    {
        const TemporaryFolder folder;
        folder.write("sent", "content");
        const ScriptedServer server(answeringInTurn(answers));

        const auto ended = run({"put", folder.path() / "sent", server.address("/inbox"), "--method",
                                "POST", "--delete-after", "--retries", retries, "--base-delay",
                                "0.02", "--header", "X-Kind: log:1", "--header", "X-Empty:"});

        EXPECT_EQ(ended.exitCode, exitCode) << ended.errors;
        EXPECT_EQ(std::filesystem::exists(folder.path() / "sent"), fileStays);
        ASSERT_EQ(server.requests().size(), attempts);
        for (const auto& request : server.requests())
            EXPECT_THAT(request, AllOf(HasSubstr("POST /inbox"), HasSubstr("X-Kind: log:1\r\n"),
                                       HasSubstr("X-Empty:"), HasSubstr("\r\n\r\ncontent")));
        if (attempts == 3)
        {
            // A slow machine tells of the progress in between.
            EXPECT_THAT(
                ended.errors,
                AllOf(HasSubstr("The server answered 503; waiting 0.01 s before attempt 2.\n"),
                      HasSubstr("The server answered 429; waiting 0.02 s before attempt 3.\n"),
                      HasSubstr("Sent 7 B")));
        }
    }
}

TEST(Fetch, KeepsAFileThatWasNotSentAsItIs)
{
    const TemporaryFolder folder;
    const auto file = folder.path() / "sent";
    const struct
    {
        const char* name;
        std::uintmax_t size;
        bool whole;
        Arguments more;
        int exitCode;
        const char* said;
    } cases[] = {
        {"cut short", 64U << 20, false, {"--delete-after"}, 1, " of 64.0 MiB were sent"},
        {"cut short", 64U << 20, false, {"--quiet"}, 0, "did not wait for the rest"},
        {"grown", 7, true, {"--delete-after"}, 1, "it was changed meanwhile"},
    };
    for (const auto& [name, size, whole, more, exitCode, said] : cases)
    {
        SCOPED_TRACE(name);
        folder.write("sent", "");
        std::filesystem::resize_file(file, size);
        const ScriptedServer server(
            [&](ScriptedServer::Connection& connection)
            {
                if (whole)
                {
                    connection.readRequest();
                    std::filesystem::resize_file(file, size + 1);
                }
                else
                    connection.readHead();
                connection.send(
                    "HTTP/1.1 200 OK\r\nConnection: close\r\n"
                    "Content-Length: 5\r\n\r\ntaken");
                connection.hold();
            });
        Arguments put{"put", file, server.address()};
        put.insert(put.end(), more.begin(), more.end());

        const auto told = run(put);
        put.push_back("--json");
        const auto json = run(put);

        EXPECT_EQ(told.exitCode, exitCode) << told.errors;
        EXPECT_EQ(json.exitCode, exitCode) << json.output;
        EXPECT_TRUE(std::filesystem::exists(file));
        EXPECT_EQ(told.output, "taken");
        EXPECT_THAT(told.errors, HasSubstr(said));
        EXPECT_EQ(json.json().at("text"), "taken");
        EXPECT_EQ(json.json().at("whole"), whole);
        EXPECT_EQ(json.json().at("deleted"), false);
        EXPECT_EQ(json.json().as_object().contains("error"), exitCode != 0);
    }
}

TEST(Fetch, TellsScriptsInJSON)
{
    const TemporaryFolder folder;
    const TestCertificate certificate;
    folder.write("ca.pem", certificate.pem());
    const ScriptedServer server(answeringInTurn({answer("200 OK", "\x1B[1m\xC2\x9B\x7F"),
                                                 answer("200 OK", std::string("\0\xFF", 2)),
                                                 answer("404 Not Found", "\xC2\x9Bnone")}),
                                certificate);
    const Arguments get{"get",    server.address(), "--authority", folder.path() / "ca.pem",
                        "--json", "--quiet"};

    const auto text = run(get), bytes = run(get), refused = run(get);
    const auto untrusted = run({"get", server.address(), "--json"});

    EXPECT_EQ(text.json().at("text"), "\x1B[1m\xC2\x9B\x7F");
    EXPECT_THAT(text.output, AllOf(Not(HasSubstr("\x1B")), Not(HasSubstr("\xC2\x9B"))));
    EXPECT_EQ(bytes.json().at("base64"), "AP8=");
    EXPECT_EQ(refused.json().at("error").at("name"), "status.404");
    EXPECT_THAT(refused.output, Not(HasSubstr("\xC2\x9B")));
    EXPECT_EQ(untrusted.json().at("error").at("class"), "network");
    EXPECT_EQ(untrusted.exitCode, 4);
    EXPECT_EQ(text.errors + bytes.errors + refused.errors, "");
}

TEST(Fetch, NamesTheProxyWhereNoConnectionIsMadeAndNotItsPassword)
{
    const auto behindProxy =
        program({"https_proxy=http://anna:secret@127.0.0.1:1", "no_proxy=", "NO_PROXY="});

    const auto ended = commandline::run({"get", "https://example.net/"}, "", behindProxy);

    EXPECT_EQ(ended.exitCode, 4);
    EXPECT_THAT(ended.errors, AllOf(HasSubstr("https_proxy"), Not(HasSubstr("secret"))));
}

TEST(Fetch, RefusesWhatCannotBeMeantBeforeItAsksAnybody)
{
    const TemporaryFolder folder;
    folder.write("file", "content");
    const ScriptedServer server(ScriptedServer::answering(ScriptedServer::ok("")));
    const auto url = server.address();
    const auto file = (folder.path() / "file").string();
    const struct
    {
        Arguments arguments;
        int exitCode;
    } cases[] = {
        {{}, 2},
        {{"get"}, 2},
        {{"get", "example.net"}, 2},
        {{"get", "ftp://example.net/"}, 2},
        {{"get", "http://example.net/"}, 2},
        {{"get", url, "--header", "secret"}, 2},
        {{"get", url, "--header", "se cret: 1"}, 2},
        {{"get", url, "--header", "A: b\r\nC: d"}, 2},
        {{"get", url, "--header", "Content-Length: 5"}, 2},
        {{"get", url, "--body-limit", "0"}, 2},
        {{"get", url, "--body-limit", "1T"}, 2},
        {{"get", url, "--body-limit", "99999999999G"}, 2},
        {{"get", url, "--retries", "-1"}, 2},
        {{"get", url, "--base-delay", "nan"}, 2},
        {{"get", url, "--time-limit", "0"}, 2},
        {{"get", url, "--time-limit", "nan"}, 2},
        {{"get", url, "--delete-after"}, 2},
        {{"put", file, url, "--method", "HEAD"}, 2},
        {{"put", file, url, "--output", folder.path() / "." / "file"}, 2},
        {{"put", file + ".none", url}, 3},
        {{"put", folder.path(), url}, 3},
        {{"get", url, "--authority", file}, 3},
        {{"get", url, "--authority", folder.path()}, 3},
    };
    for (const auto& [arguments, exitCode] : cases)
    {
        const auto ended = run(arguments);

        EXPECT_EQ(ended.exitCode, exitCode) << testing::PrintToString(arguments) << ended.errors;
        EXPECT_THAT(ended.errors, Not(HasSubstr("secret")));
    }
    EXPECT_EQ(server.requests().size(), 0U);
    EXPECT_EQ(namesIn(folder.path()), "file");
}

}  // namespace
}  // namespace fetch
