// Reading a huge options.ini at start: time, and the peak resident memory while reading.

#include "settings/OptionsFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

constexpr qint64 kFiller = qint64(256) << 20;

long peakRssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

// Lets VmHWM start again from the present resident size.
void resetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Six short lines and 256 MiB after them, or a line 1 of 256 MiB and five short lines after it.
QString makeFile(const QTemporaryDir &dir, bool longFirstLine)
{
    const QString path = dir.filePath(QStringLiteral("options.ini"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        return {};
    }
    const QByteArray six("1\r\nuser\r\npw\r\n3\r\n1\r\n0\r\n");
    const QByteArray filler(1 << 20, 'x');
    if (!longFirstLine) {
        f.write(six);
    }
    for (qint64 done = 0; done < kFiller; done += filler.size()) {
        f.write(filler);
    }
    if (longFirstLine) {
        f.write("\r\n" + six);
    }
    f.close();
    ::chmod(QFile::encodeName(path).constData(), 0600);
    return path;
}

void BM_ReadHugeOptionsFile(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = makeFile(dir, state.range(0) != 0);
    long peakGrowth = 0;
    for (auto _ : state) {
        resetPeakRss();
        const long before = peakRssKiB();
        const marvex::OptionsFileRead read = marvex::readOptionsFile(path, "UTF-8");
        peakGrowth = peakRssKiB() - before;
        if (read.lines.size() != 6) {
            state.SkipWithError("not the six lines");
        }
        benchmark::DoNotOptimize(read);
    }
    state.counters["peak_rss_growth_KiB"] = static_cast<double>(peakGrowth);
    state.SetLabel(state.range(0) ? "256 MiB line 1, then five lines" : "six lines, then 256 MiB");
}
BENCHMARK(BM_ReadHugeOptionsFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
