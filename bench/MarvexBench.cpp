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
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The sizes of mailbox page that the check is measured at, beside libcurl fetching the same.
constexpr int kPageSizes[] = {10 << 10, 100 << 10, 1 << 20, 10 << 20};

std::string loginAnswer()
{
    return bench::htmlAnswer("<html><body>Добро пожаловать</body></html>",
                             "Set-Cookie: .AspNetCore.Session=CfDJ8abc; path=/; httponly\r\n");
}

// A site that serves a mailbox page of about pageSize bytes (one site per size, made once).
test::ScriptedServer &mailboxSite(int pageSize = 100 << 10)
{
    static std::map<int, std::unique_ptr<test::ScriptedServer>> sites;
    auto &site = sites[pageSize];
    if (!site) {
        site = std::make_unique<test::ScriptedServer>(siteOptions(
            bench::htmlAnswer(bench::mailboxPage(static_cast<std::size_t>(pageSize), 3)),
            loginAnswer()));
    }
    return *site;
}

QString siteUrlFor(const char *path, int pageSize = 100 << 10)
{
    return QStringLiteral("http://") + mailboxSite(pageSize).hostPort() + QLatin1String(path);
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

// The decoding of a whole 100 KB body (meta charset scan included), as HttpSession::Get does it.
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

// The yardstick: libcurl in this process, one handle reused so that it keeps its one connection
// as HttpSession does, its cookie engine on; the page is fetched into memory (a string kept
// across fetches), neither decoded nor cut.
std::size_t appendTo(char *data, std::size_t size, std::size_t count, void *into)
{
    static_cast<std::string *>(into)->append(data, size * count);
    return size * count;
}

struct CurlLoop {
    CURL *curl = curl_easy_init();
    std::string page;
    CurlLoop()
    {
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendTo);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &page);
        curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    }
    ~CurlLoop() { curl_easy_cleanup(curl); }
    CurlLoop(const CurlLoop &) = delete;
    CurlLoop &operator=(const CurlLoop &) = delete;
    bool get(const std::string &url)
    {
        page.clear();
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 0L);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        return curl_easy_perform(curl) == CURLE_OK;
    }
    // A form on a connection of its own, as the sign-in sends it.
    bool post(const std::string &url, const std::string &form)
    {
        page.clear();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form.c_str());
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
        return curl_easy_perform(curl) == CURLE_OK;
    }
};

void BM_MailboxFetch_Curl(benchmark::State &state)
{
    const int size = static_cast<int>(state.range(0));
    const std::string url = siteUrlFor("/marvex/Main.aspx", size).toStdString();
    CurlLoop loop;
    for (auto _ : state) {
        if (!loop.get(url)) {
            state.SkipWithError("libcurl failed");
            break;
        }
    }
    state.counters["page_bytes"] = static_cast<double>(loop.page.size());
}
BENCHMARK(BM_MailboxFetch_Curl)
    ->Arg(kPageSizes[0])
    ->Arg(kPageSizes[1])
    ->Arg(kPageSizes[2])
    ->Arg(kPageSizes[3])
    ->Unit(benchmark::kMicrosecond);

// The monitor against a mailbox site, on a session of its own.
struct MonitorOnSite {
    explicit MonitorOnSite(const QString &hostPort)
        : monitor(state, http, fields, hostPort, ports(window))
    {
        window.recording = false;  // thousands of checks: only the longest text
    }
    HttpSession http;
    QStringList fields;
    MonitorState state;
    test::FakeWindow window;
    SiteMonitor monitor;
};

// One cycle of the monitor per iteration: a whole mailbox check (GET, decoding, cut, count,
// state), or the sign-in (POST on a fresh connection, HTTP/1.0) and the mailbox check it leads to.
void monitorCycle(benchmark::State &state, MonitorOnSite &site, bool signIn)
{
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

void BM_CheckMailClick(benchmark::State &state)
{
    MonitorOnSite site(mailboxSite(static_cast<int>(state.range(0))).hostPort());
    monitorCycle(state, site, false);
}
BENCHMARK(BM_CheckMailClick)
    ->Arg(kPageSizes[0])
    ->Arg(kPageSizes[1])
    ->Arg(kPageSizes[2])
    ->Arg(kPageSizes[3])
    ->Unit(benchmark::kMicrosecond);

void BM_SignInAndCheck(benchmark::State &state)
{
    MonitorOnSite site(mailboxSite().hostPort());
    monitorCycle(state, site, true);
}
BENCHMARK(BM_SignInAndCheck)->Unit(benchmark::kMicrosecond);

void BM_SignInAndCheck_Curl(benchmark::State &state)
{
    const std::string login =
        siteUrlFor("/marvex/CoreHost/Auth/Login?handler=SignIn").toStdString();
    const std::string mailbox = siteUrlFor("/marvex/Main.aspx").toStdString();
    CurlLoop loop;
    for (auto _ : state) {
        if (!loop.post(login, "UserName=user1&Password=secret&ReturnUrl=&ErrorMessage=")
            || !loop.get(mailbox)) {
            state.SkipWithError("libcurl failed");
            break;
        }
    }
}
BENCHMARK(BM_SignInAndCheck_Curl)->Unit(benchmark::kMicrosecond);

// N stored cookies: 50 (the most one site keeps) of the mailbox site, all sent with each request,
// and the rest over other sites, 50 each. The check is of the 10 KB page, so that the cookies'
// share shows.
constexpr int kCookieCounts[] = {10, 100, 1000, 3000};
constexpr int kCookiePage = 10 << 10;

void BM_CheckWithCookies(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    MonitorOnSite site(mailboxSite(kCookiePage).hostPort());
    for (int first = 0; first < count; first += 50) {
        QList<QByteArray> values;
        for (int i = first; i < std::min(count, first + 50); ++i) {
            values.append("c" + QByteArray::number(i) + "=value" + QByteArray::number(i)
                          + "; Path=/");
        }
        const QString from = first == 0 ? siteUrlFor("/", kCookiePage)
                                        : QStringLiteral("http://site%1.example/").arg(first);
        site.http.cookies().storeFromResponse(values, *Url::parse(from));
    }
    if (static_cast<int>(site.http.cookies().all().size()) != count) {
        state.SkipWithError("the store did not keep every cookie");
        return;
    }
    monitorCycle(state, site, false);
}
BENCHMARK(BM_CheckWithCookies)
    ->Arg(kCookieCounts[0])
    ->Arg(kCookieCounts[1])
    ->Arg(kCookieCounts[2])
    ->Arg(kCookieCounts[3])
    ->Unit(benchmark::kMicrosecond);

void BM_FetchWithCookies_Curl(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    const std::string url = siteUrlFor("/marvex/Main.aspx", kCookiePage).toStdString();
    CurlLoop loop;
    for (int i = 0; i < count; ++i) {
        // Netscape cookie-file lines: domain, subdomains, path, secure, expiry, name, value.
        const std::string domain =
            i < 50 ? std::string("127.0.0.1") : "site" + std::to_string(i / 50 * 50) + ".example";
        const std::string line =
            domain + "\tFALSE\t/\tFALSE\t0\tc" + std::to_string(i) + "\tvalue" + std::to_string(i);
        curl_easy_setopt(loop.curl, CURLOPT_COOKIELIST, line.c_str());
    }
    curl_slist *stored = nullptr;
    curl_easy_getinfo(loop.curl, CURLINFO_COOKIELIST, &stored);
    int kept = 0;
    for (const curl_slist *line = stored; line; line = line->next) {
        ++kept;
    }
    curl_slist_free_all(stored);
    if (kept != count) {
        state.SkipWithError("libcurl did not keep every cookie");
        return;
    }
    for (auto _ : state) {
        if (!loop.get(url)) {
            state.SkipWithError("libcurl failed");
            break;
        }
    }
}
BENCHMARK(BM_FetchWithCookies_Curl)
    ->Arg(kCookieCounts[0])
    ->Arg(kCookieCounts[1])
    ->Arg(kCookieCounts[2])
    ->Arg(kCookieCounts[3])
    ->Unit(benchmark::kMicrosecond);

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
    MonitorOnSite site(mailboxSite().hostPort());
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

double cpuPerIterationUs(const benchmark::BenchmarkReporter::Run &run)
{
    return run.GetAdjustedCPUTime() * (run.time_unit == benchmark::kMillisecond ? 1000.0 : 1.0);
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
    // CPU time is the benchmark thread's own: the site answers on a thread of its own, which
    // wall time includes, so the ratio to read is the CPU one.
    std::printf("\n%-36s %10s %10s %7s   %10s %10s %7s\n", "against libcurl (median)", "CPU us",
                "curl CPU", "ratio", "wall us", "curl wall", "ratio");
    auto compare = [&](const std::string &label, const std::string &ours,
                       const std::string &theirs) {
        const auto *a = find(ours);
        const auto *b = find(theirs);
        if (!a || !b) {
            return;
        }
        std::printf("%-36s %10.1f %10.1f %7.2f   %10.1f %10.1f %7.2f\n", label.c_str(),
                    cpuPerIterationUs(*a), cpuPerIterationUs(*b),
                    cpuPerIterationUs(*a) / cpuPerIterationUs(*b), perIterationUs(*a),
                    perIterationUs(*b), perIterationUs(*a) / perIterationUs(*b));
    };
    for (const int size : kPageSizes) {
        const std::string arg = "/" + std::to_string(size);
        compare("check, page of " + std::to_string(size >> 10) + " KiB", "BM_CheckMailClick" + arg,
                "BM_MailboxFetch_Curl" + arg);
    }
    // The cost of each further MiB: the difference to the 10 KiB page, per MiB.
    const auto *small = find("BM_CheckMailClick/" + std::to_string(kPageSizes[0]));
    const auto *smallCurl = find("BM_MailboxFetch_Curl/" + std::to_string(kPageSizes[0]));
    for (const int size : {kPageSizes[2], kPageSizes[3]}) {
        const auto *a = find("BM_CheckMailClick/" + std::to_string(size));
        const auto *b = find("BM_MailboxFetch_Curl/" + std::to_string(size));
        if (!a || !b || !small || !smallCurl) {
            continue;
        }
        const double mib = static_cast<double>(size - kPageSizes[0]) / (1 << 20);
        const double ours = (cpuPerIterationUs(*a) - cpuPerIterationUs(*small)) / mib;
        const double curl = (cpuPerIterationUs(*b) - cpuPerIterationUs(*smallCurl)) / mib;
        const double oursWall = (perIterationUs(*a) - perIterationUs(*small)) / mib;
        const double curlWall = (perIterationUs(*b) - perIterationUs(*smallCurl)) / mib;
        std::printf("%-36s %10.1f %10.1f %7.2f   %10.1f %10.1f %7.2f\n",
                    ("each MiB, up to " + std::to_string(size >> 20) + " MiB").c_str(), ours, curl,
                    ours / curl, oursWall, curlWall, oursWall / curlWall);
    }
    compare("sign-in + check, 100 KiB page", "BM_SignInAndCheck", "BM_SignInAndCheck_Curl");
    for (const int count : kCookieCounts) {
        const std::string arg = "/" + std::to_string(count);
        compare("check, 10 KiB, " + std::to_string(count) + " cookies stored",
                "BM_CheckWithCookies" + arg, "BM_FetchWithCookies_Curl" + arg);
    }

    std::printf("\n%-44s %14s\n", "summary (median)", "value");
    for (const int size : kPageSizes) {
        if (const auto *run = find("BM_CutMailCount/" + std::to_string(size))) {
            const double bytesPerSecond = run->counters.at("bytes_per_second");
            std::printf("%-44s %9.2f GB/s  %8.1f us  %6.2f ns/KiB\n",
                        ("cut of a decoded page of " + std::to_string(size) + " B").c_str(),
                        bytesPerSecond / 1e9, perIterationUs(*run), 1024.0 * 1e9 / bytesPerSecond);
        }
    }
    if (const auto *run = find("BM_DecodeBody")) {
        std::printf("%-44s %11.1f us\n", "decoding a whole 100 KB body", perIterationUs(*run));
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
            std::printf("%-44s %8.1f ms CPU %8.1f ms wall  longest text %4.0f chars\n", label,
                        cpuPerIterationUs(*run) / 1000.0, perIterationUs(*run) / 1000.0,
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

long statusKiB(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
        }
    }
    return -1;
}

// --peak-rss: one mailbox check of a page at the body limit (64 MiB), in a process that does
// nothing else, the site in a child process so that its copy of the page is not counted: the
// peak resident memory (VmHWM) beside the body's size.
int peakRss()
{
    const std::size_t limit = HttpLimits{}.maxBody;
    int ready[2];
    int done[2];
    if (::pipe(ready) != 0 || ::pipe(done) != 0) {
        std::perror("pipe");
        return 1;
    }
    // Made in the child: its making would set the parent's peak.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        ::close(done[1]);
        std::string page = bench::mailboxPage(limit - 1024, 3);
        const std::uint64_t size = page.size();
        test::ScriptedServer site(siteOptions(bench::htmlAnswer(page), loginAnswer()));
        std::string().swap(page);
        const std::uint16_t port = site.port();
        if (::write(ready[1], &port, sizeof port) != sizeof port
            || ::write(ready[1], &size, sizeof size) != sizeof size) {
            std::_Exit(1);
        }
        char end = 0;
        (void)!::read(done[0], &end, 1);  // until the parent is done
        std::_Exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    std::uint16_t port = 0;
    std::uint64_t size = 0;
    if (::read(ready[0], &port, sizeof port) != sizeof port
        || ::read(ready[0], &size, sizeof size) != sizeof size) {
        std::fprintf(stderr, "the site did not start\n");
        return 1;
    }
    const long before = statusKiB("VmRSS:");
    long peak = 0;
    bool parsed = false;
    {
        MonitorOnSite site(QStringLiteral("127.0.0.1:%1").arg(port));
        site.state.LoggedIn = 1;
        site.monitor.CheckMailClick();
        parsed = site.state.LoggedIn == 1 && site.state.LastMailCount == 3;
        peak = statusKiB("VmHWM:");
    }
    ::close(done[1]);
    ::waitpid(child, nullptr, 0);
    const double bodyMiB = static_cast<double>(size) / (1 << 20);
    std::printf("%-44s %11.1f MiB\n", "body of the mailbox page", bodyMiB);
    std::printf("%-44s %11.1f MiB\n", "RSS before the check", before / 1024.0);
    std::printf("%-44s %11.1f MiB  (%.2fx the body; %.2fx above the start)\n",
                "peak RSS of the check", peak / 1024.0, peak / 1024.0 / bodyMiB,
                (peak - before) / 1024.0 / bodyMiB);
    if (!parsed) {
        std::printf("the check did not read the count\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--peak-rss") == 0) {
        return peakRss();
    }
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
