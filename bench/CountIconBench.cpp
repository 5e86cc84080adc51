// The tray's share of a count change: the count icon of a count not shown lately (its badge drawn
// at the size the tray asks for) and of one shown a moment ago. Runs on the offscreen platform.

#include "app/EnvelopeImages.h"

#include <QGuiApplication>
#include <QIcon>

#include <benchmark/benchmark.h>

namespace {

// What a tray does with the icon it is given: a panel of 22 px at 150 %.
qint64 shown(const QIcon &icon)
{
    return icon.pixmap(QSize(22, 22), 1.5).cacheKey();
}

// Each iteration another count of 1 to 99, more than the icons kept: drawn every time.
void BM_CountIconOfAnotherCount(benchmark::State &state)
{
    int count = 0;
    for (auto _ : state) {
        count = count % 99 + 1;
        benchmark::DoNotOptimize(shown(marvex::countIcon(count)));
    }
}
BENCHMARK(BM_CountIconOfAnotherCount)->Unit(benchmark::kMicrosecond);

// Two counts in turn, as the mail is read and comes again.
void BM_CountIconOfARecentCount(benchmark::State &state)
{
    int count = 3;
    for (auto _ : state) {
        count = count == 3 ? 4 : 3;
        benchmark::DoNotOptimize(shown(marvex::countIcon(count)));
    }
}
BENCHMARK(BM_CountIconOfARecentCount)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
