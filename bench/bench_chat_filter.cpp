// The chat filter with its built-in list on one 255-byte chat line. Every received room and
// server line, every LAN chat line and every name check runs it: it should stay under 20 µs.
// Two lines: ordinary text with nothing to mask (one pass), and a line with disguised words
// (the pass that finds them and the pass that rewrites the line).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "netplay/vnet_chat_filter.h"

namespace {

std::string line_of(const std::string& words) {
    std::string line;
    while (line.size() < 255) line += words;
    line.resize(255);
    while ((static_cast<unsigned char>(line.back()) & 0xC0) == 0x80) line.pop_back();
    return line;
}

void filter_line(benchmark::State& state, const std::string& line) {
    vnet_chat_filter_load_list(nullptr);
    char buffer[256];
    int matches = 0;
    for (auto _ : state) {
        std::memcpy(buffer, line.c_str(), line.size() + 1);
        matches = vnet_chat_filter_apply(buffer, sizeof buffer);
        benchmark::DoNotOptimize(buffer);
    }
    state.counters["words"] = vnet_chat_filter_word_count();
    state.counters["masked"] = matches;
}

void BM_ChatFilterCleanLine(benchmark::State& state) {
    filter_line(state, line_of("gg well played, that last round was close! Caf\xC3\xA9 at 8? "));
}
BENCHMARK(BM_ChatFilterCleanLine)->Unit(benchmark::kMicrosecond);

void BM_ChatFilterMaskedLine(benchmark::State& state) {
    filter_line(
        state,
        line_of("what the FUUUCK, s.h.i.t \xEF\xBD\x86\xEF\xBD\x95\xEF\xBD\x83\xEF\xBD\x8B you bitch ass "));
}
BENCHMARK(BM_ChatFilterMaskedLine)->Unit(benchmark::kMicrosecond);

}  // namespace
