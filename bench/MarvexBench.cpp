// Speed and memory of the page cutting, the HTTP client on loopback (beside libcurl), the sign-in
// cycle, the cookie store, and the memory of many mailbox checks. Prints Google Benchmark's
// table, then a short summary.

#include "bench/SitePages.h"
#include "http/CharsetDecoding.h"
#include "http/CookieStore.h"
#include "http/HttpSession.h"
#include "monitor/MonitorState.h"
#include "monitor/PageCut.h"
#include "monitor/SiteMonitor.h"
#include "core/TextOps.h"
#include "http/Url.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/ScriptedServer.h"

#include <QDateTime>
#include <QString>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>

using namespace marvex;

namespace {

constexpr int kFetches = 200;  // requests per side in the HttpSession-versus-curl comparison

SiteMonitorPorts ports(test::FakeWindow &w) { return SiteMonitorPorts{w, w, w, w, w, w}; }

long rssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

// The tests' scripted server as a site: a POST gets the login answer, any other request the
// mailbox answer, on a kept-alive connection; nothing is recorded, so the harness does not grow.
test::ScriptedServer::Options siteOptions(std::string mailboxAnswer, std::string loginAnswer)
{
    test::ScriptedServer::Options options;
    options.record = false;
    options.standing = [mailbox = std::move(mailboxAnswer),
                        login = std::move(loginAnswer)](const std::string &request) {
        return test::Reply{request.rfind("POST ", 0) == 0 ? login : mailbox};
    };
    return options;
}

test::ScriptedServer &mailboxSite()
{
    static test::ScriptedServer site(siteOptions(
        bench::htmlAnswer(bench::mailboxPage(100 * 1024, 3)),
        bench::htmlAnswer("<html><body>Добро пожаловать</body></html>",
                          "Set-Cookie: .AspNetCore.Session=CfDJ8abc; path=/; httponly\r\n")));
    return site;
}

QString siteUrlFor(const char *path)
{
    return QStringLiteral("http://") + mailboxSite().hostPort() + QLatin1String(path);
}

void BM_CutMailCount(benchmark::State &state)
{
    const std::string bytes = bench::mailboxPage(static_cast<std::size_t>(state.range(0)), 3);
    const QString page = QString::fromStdString(bytes);
    for (auto _ : state) {
        QString text = page;
        const QString count = cutMailCount(text);
        benchmark::DoNotOptimize(lenientToInt(count));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations())
                            * static_cast<std::int64_t>(bytes.size()));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CutMailCount)
    ->Arg(10 << 10)
    ->Arg(100 << 10)
    ->Arg(1 << 20)
    ->Arg(10 << 20)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);

// The decoding share of a check: the 100 KB page's bytes to text (meta charset scan included).
void BM_DecodeBody(benchmark::State &state)
{
    const QByteArray body = QByteArray::fromStdString(bench::mailboxPage(100 * 1024, 3));
    const QByteArray type("text/html; charset=utf-8");
    for (auto _ : state) {
        benchmark::DoNotOptimize(decodeBody(body, type));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * body.size());
}
BENCHMARK(BM_DecodeBody)->Unit(benchmark::kMicrosecond);

void BM_MailboxCheck_HttpSession(benchmark::State &state)
{
    HttpSession http;
    const QString url = siteUrlFor("/marvex/Main.aspx");
    std::int64_t bytes = 0;
    for (auto _ : state) {
        QString page = http.Get(url);
        bytes += page.size();
        benchmark::DoNotOptimize(lenientToInt(cutMailCount(page)));
    }
    state.counters["page_chars"] =
        static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MailboxCheck_HttpSession)->Iterations(kFetches)->Unit(benchmark::kMicrosecond);

// A GET on a new connection, to the address and to the name localhost (from /etc/hosts): the
// difference is the cost of a name lookup, which runs on a thread of its own.
void BM_NewConnection(benchmark::State &state)
{
    static test::ScriptedServer site(
        siteOptions(bench::htmlAnswer("<html><body>0</body></html>"), {}));
    const QString host = state.range(0) ? QStringLiteral("localhost") : QStringLiteral("127.0.0.1");
    const QString url = QStringLiteral("http://%1:%2/").arg(host).arg(site.port());
    for (auto _ : state) {
        HttpSession http;
        benchmark::DoNotOptimize(http.Get(url));
    }
}
BENCHMARK(BM_NewConnection)
    ->ArgName("by_name")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(kFetches)
    ->Unit(benchmark::kMicrosecond);

// The same fetches by libcurl in this process, one handle reused so that it keeps its one
// connection, as HttpSession does: the page is fetched into memory, not decoded or cut.
std::size_t appendTo(char *data, std::size_t size, std::size_t count, void *into)
{
    static_cast<std::string *>(into)->append(data, size * count);
    return size * count;
}

void BM_MailboxCheck_Curl(benchmark::State &state)
{
    const std::string url = siteUrlFor("/marvex/Main.aspx").toStdString();
    CURL *curl = curl_easy_init();
    std::string page;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendTo);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &page);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        page.clear();
        if (curl_easy_perform(curl) != CURLE_OK) {
            state.SkipWithError("libcurl failed");
            break;
        }
        bytes += static_cast<std::int64_t>(page.size());
    }
    curl_easy_cleanup(curl);
    state.counters["page_bytes"] =
        static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MailboxCheck_Curl)->Iterations(kFetches)->Unit(benchmark::kMicrosecond);

// The monitor against the mailbox site, on a session of its own.
struct MonitorOnSite {
    MonitorOnSite() { window.recording = false; }  // thousands of checks: only the longest text
    HttpSession http;
    QStringList fields;
    MonitorState state;
    test::FakeWindow window;
    SiteMonitor monitor{state, http, fields, mailboxSite().hostPort(), ports(window)};
};

// One cycle of the monitor per iteration: a whole mailbox check (GET, decoding, cut, count,
// state), or the sign-in (POST on a fresh connection, HTTP/1.0) and the mailbox check it leads to.
void monitorCycle(benchmark::State &state, bool signIn)
{
    MonitorOnSite site;
    for (auto _ : state) {
        site.state.LastMailCount = 0;
        if (signIn) {
            site.state.LoggedIn = 0;
            site.monitor.Connect1Click();
        } else {
            site.monitor.CheckMailClick();
        }
    }
    if (site.state.LoggedIn != 1) {
        state.SkipWithError(signIn ? "the sign-in cycle did not reach a parsed page"
                                   : "the page did not parse");
    }
}

void BM_CheckMailClick(benchmark::State &state) { monitorCycle(state, false); }
BENCHMARK(BM_CheckMailClick)->Unit(benchmark::kMicrosecond);

void BM_SignInAndCheck(benchmark::State &state) { monitorCycle(state, true); }
BENCHMARK(BM_SignInAndCheck)->Unit(benchmark::kMicrosecond);

// A store of N cookies over N / 50 sites (the most one site keeps), asked for one site's header.
void BM_CookieHeader(benchmark::State &state)
{
    const QDateTime now(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
    CookieStore store([now] { return now; });
    const Url url = *Url::parse(QStringLiteral("http://marvex.corp.local/marvex/Main.aspx"));
    const int count = static_cast<int>(state.range(0));
    for (int first = 0; first < count; first += 50) {
        QList<QByteArray> values;
        for (int i = first; i < std::min(count, first + 50); ++i) {
            values.append("c" + QByteArray::number(i) + "=value" + QByteArray::number(i)
                          + "; Path=/marvex; HttpOnly");
        }
        const Url from =
            first == 0 ? url : *Url::parse(QStringLiteral("http://site%1.example/").arg(first));
        store.storeFromResponse(values, from);
    }
    if (static_cast<int>(store.all().size()) != count) {
        state.SkipWithError("the store did not keep every cookie");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.cookieHeader(url));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CookieHeader)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(3000)
    ->Complexity()
    ->Unit(benchmark::kMicrosecond);

QList<QByteArray> distinctCookies(int count, const QByteArray &prefix)
{
    QList<QByteArray> values;
    values.reserve(count);
    for (int i = 0; i < count; ++i) {
        values.append(prefix + QByteArray::number(i) + "=v; Path=/");
    }
    return values;
}

// One answer of N Set-Cookie values into a store that already holds 3000 cookies of other
// sites: every value beyond the site's 50 evicts one, so the time grows with N alone.
void BM_SetCookieFlood(benchmark::State &state)
{
    const QDateTime now(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
    const Url url = *Url::parse(QStringLiteral("http://marvex.corp.local/marvex/Main.aspx"));
    const QList<QByteArray> flood = distinctCookies(static_cast<int>(state.range(0)), "f");
    std::size_t kept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CookieStore store([now] { return now; });
        for (int site = 0; site < 60; ++site) {
            store.storeFromResponse(
                distinctCookies(50, "s"),
                *Url::parse(QStringLiteral("http://site%1.example/").arg(site)));
        }
        state.ResumeTiming();
        store.storeFromResponse(flood, url);
        kept = store.all().size();
    }
    state.counters["cookies_kept"] = static_cast<double>(kept);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SetCookieFlood)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(45000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

// The flood as it came: 45,000 Set-Cookie lines in one answer (under the 1 MiB head limit),
// fetched again and again by one client. Each answer costs the same: the store stays at its
// limits and so does the Cookie header of the next request.
void BM_SetCookieFloodOverHttp(benchmark::State &state)
{
    std::string headers;
    for (int i = 0; i < 45000; ++i) {
        headers += "Set-Cookie: c" + std::to_string(i) + "=v\r\n";
    }
    static test::ScriptedServer flooding(siteOptions(
        bench::htmlAnswer("<html>flood</html>", headers), bench::htmlAnswer("<html></html>")));
    HttpSession http;
    const QString url =
        QStringLiteral("http://") + flooding.hostPort() + QStringLiteral("/marvex/Main.aspx");
    int answer = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(http.Get(url));
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        state.counters["answer" + std::to_string(++answer) + "_ms"] = took.count();
    }
    state.counters["cookies_kept"] = static_cast<double>(http.cookies().all().size());
    state.counters["head_bytes"] = static_cast<double>(headers.size());
}
BENCHMARK(BM_SetCookieFloodOverHttp)->Iterations(4)->Unit(benchmark::kMillisecond);

// Resident memory of the monitoring logic: after the first check, and after 1000 more.
void BM_MemoryOver1000Checks(benchmark::State &state)
{
    MonitorOnSite site;
    site.state.LoggedIn = 1;
    site.monitor.CheckMailClick();
    const long before = rssKiB();
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            site.state.LastMailCount = i % 2;  // every other check notifies
            site.monitor.CheckMailClick();
        }
    }
    const long after = rssKiB();
    state.counters["rss_first_KiB"] = static_cast<double>(before);
    state.counters["rss_after_KiB"] = static_cast<double>(after);
    state.counters["growth_KiB"] = static_cast<double>(after - before);
}
BENCHMARK(BM_MemoryOver1000Checks)->Iterations(1)->Unit(benchmark::kMillisecond);

// One tick of the monitor with a server's text of any length: a count element of "1" and then
// 20 MiB of "Z" (the mailbox check; arg 0), or a 500 KB reason phrase in the status line of the
// login answer (the sign-in; arg 1). Reports the longest text that reached the log, the tray or
// Telegram, which must stay a few dozen characters whatever the server sent.
void BM_TickWithHugeServerText(benchmark::State &state)
{
    static test::ScriptedServer site(siteOptions(
        bench::htmlAnswer(bench::mailboxPage(1024, "1" + std::string(std::size_t{20} << 20, 'Z'))),
        "HTTP/1.1 500 " + std::string(500 * 1024, 'R') + "\r\nContent-Length: 0\r\n\r\n"));
    const bool signIn = state.range(0) == 1;
    HttpSession http;
    QStringList fields;
    MonitorState monitorState;
    test::FakeWindow window;
    window.recording = false;  // thousands of checks: only the longest text is kept
    SiteMonitor monitor{monitorState, http, fields, site.hostPort(), ports(window)};
    for (auto _ : state) {
        monitorState.LoggedIn = signIn ? 0 : 1;
        monitorState.LastMailCount = 0;
        monitor.Timer1Timer();
    }
    if (signIn ? monitorState.FailCount == 0 : monitorState.LastMailCount != 1) {
        state.SkipWithError(signIn ? "the sign-in did not fail" : "the count was not read");
    }
    state.counters["longest_text_chars"] = static_cast<double>(window.longest);
}
BENCHMARK(BM_TickWithHugeServerText)
    ->ArgName("reason")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// Keeps what the summary needs while the console reporter prints the usual table.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            results[run.benchmark_name()] = run;
        }
    }
    std::map<std::string, Run> results;
};

double perIterationUs(const benchmark::BenchmarkReporter::Run &run)
{
    return run.GetAdjustedRealTime() * (run.time_unit == benchmark::kMillisecond ? 1000.0 : 1.0);
}

void printSummary(const SummaryReporter &reporter)
{
    const auto &r = reporter.results;
    // With repetitions, the median of each; else the one run.
    auto find = [&](const std::string &name) -> const benchmark::BenchmarkReporter::Run * {
        if (const auto median = r.find(name + "_median"); median != r.end()) {
            return &median->second;
        }
        if (const auto exact = r.find(name); exact != r.end()) {
            return &exact->second;
        }
        for (const auto &[key, run] : r) {
            if (key.rfind(name + "/", 0) == 0 && key.find("_median") != std::string::npos) {
                return &run;
            }
        }
        for (const auto &[key, run] : r) {
            if (key.rfind(name + "/", 0) == 0) {
                return &run;
            }
        }
        return nullptr;
    };
    std::printf("\n%-44s %14s\n", "summary", "value");
    for (const char *size : {"10240", "102400", "1048576", "10485760"}) {
        if (const auto *run = find(std::string("BM_CutMailCount/") + size)) {
            const double bytesPerSecond = run->counters.at("bytes_per_second");
            std::printf("%-44s %9.2f GB/s  %8.1f us  %6.2f ns/KiB\n",
                        (std::string("cut + count, page of ") + size + " B").c_str(),
                        bytesPerSecond / 1e9, perIterationUs(*run), 1024.0 * 1e9 / bytesPerSecond);
        }
    }
    const auto *ours = find("BM_MailboxCheck_HttpSession");
    const auto *curl = find("BM_MailboxCheck_Curl");
    if (ours && curl) {
        std::printf("%-44s %11.1f us\n", "100 KB check, HttpSession::Get + cut",
                    perIterationUs(*ours));
        std::printf("%-44s %11.1f us\n", "100 KB fetch, libcurl (same process)",
                    perIterationUs(*curl));
        std::printf("%-44s %14.2f\n", "ratio HttpSession / libcurl (< 1 is faster)",
                    perIterationUs(*ours) / perIterationUs(*curl));
    }
    if (const auto *run = find("BM_DecodeBody")) {
        std::printf("%-44s %11.1f us\n", "  of which decoding the 100 KB body",
                    perIterationUs(*run));
    }
    if (const auto *run = find("BM_CheckMailClick")) {
        std::printf("%-44s %11.1f us\n", "CheckMailClick, 100 KB page", perIterationUs(*run));
    }
    if (const auto *run = find("BM_SignInAndCheck")) {
        std::printf("%-44s %11.1f us\n", "sign-in + mailbox check cycle", perIterationUs(*run));
    }
    for (const char *n : {"10", "100", "1000", "3000"}) {
        if (const auto *run = find(std::string("BM_CookieHeader/") + n)) {
            std::printf("%-44s %11.2f us\n",
                        (std::string("Cookie header, ") + n + " cookies").c_str(),
                        perIterationUs(*run));
        }
    }
    for (const auto &[arg, label] : {std::pair{"0", "tick, count \"1\" + 20 MiB of Z"},
                                     std::pair{"1", "tick, 500 KB reason phrase"}}) {
        if (const auto *run = find(std::string("BM_TickWithHugeServerText/reason:") + arg)) {
            std::printf("%-44s %11.1f ms  longest text %4.0f chars\n", label,
                        perIterationUs(*run) / 1000.0,
                        run->counters.at("longest_text_chars").value);
        }
    }
    for (const char *n : {"1000", "5000", "45000"}) {
        if (const auto *run = find(std::string("BM_SetCookieFlood/") + n)) {
            std::printf("%-44s %11.2f ms\n",
                        (std::string("Set-Cookie flood, ") + n + " values, full store").c_str(),
                        perIterationUs(*run) / 1000.0);
        }
    }
    if (const auto *run = find("BM_SetCookieFloodOverHttp")) {
        for (const char *n : {"1", "2", "3", "4"}) {
            std::printf("%-44s %11.1f ms\n",
                        (std::string("45,000 Set-Cookie over HTTP, answer ") + n).c_str(),
                        run->counters.at(std::string("answer") + n + "_ms").value);
        }
    }
    if (const auto *run = find("BM_MemoryOver1000Checks")) {
        std::printf("%-44s %11.0f KiB\n", "RSS after first check (harness)",
                    run->counters.at("rss_first_KiB").value);
        std::printf("%-44s %11.0f KiB\n", "RSS after 1000 more checks (harness)",
                    run->counters.at("rss_after_KiB").value);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(reporter);
    benchmark::Shutdown();
    return 0;
}
